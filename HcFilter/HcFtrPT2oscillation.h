// Oscillating second-order lag: K / (1 + 2 D T s + T^2 s^2) at the rate fs, prewarped at its
// natural frequency fn = 1/(2 pi T), on the IIR core over 1 to 100 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrDesignAlgo.h"

namespace HcFilterHcCom
{

struct HcFtrPT2oscillationConfig
{
    double fGain;           // K, > 0
    double fTimeConstant;   // T = 1/(2 pi fn) in s, > 0
    double fDamping;        // D, > 0
    double fSampleRate;     // fs in Hz, > 0
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;   // none, v, {two past inputs, two past outputs}, or that per channel
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(void*) != 8 || sizeof(HcFtrPT2oscillationConfig) == 64, "record layout");
static_assert(sizeof(void*) != 8 || offsetof(HcFtrPT2oscillationConfig, pInitialValues) == 48, "record layout");

class CHcFtrPT2oscillationAlgo : public CHcFtrDesignAlgo<HcFtrPT2oscillationConfig>
{
public:
    // The test of a would-be parameter set: unlike the configuration it refuses infinite time
    // constants and dampings. Changes nothing.
    static HRESULT CheckParameters(double fSampleRate, double fGain, double fTimeConstant, double fDamping,
                                   uint32_t nChannels, uint32_t nSamples);
    // Rebuilds the design data; true when both poles lie inside the unit circle.
    static bool Design(CHcFtrDesignData& data, double K, double fn, double D, double fs);

    HRESULT Configure(const HcFtrPT2oscillationConfig* config);
};

}  // namespace HcFilterHcCom
