// Notch: (s^2 + w0^2) / ((s + w0/Q)^2 + w0^2) with w0 = 2 pi f0 at the rate fs, prewarped at
// f0: gain 0 at f0, 1/(1 + 1/Q^2) at DC and 1 at fs/2, on the IIR core over 1 to 100 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrDesignAlgo.h"

namespace HcFilterHcCom
{

struct HcFtrNotchConfig
{
    double fFrequency;    // f0 in Hz, 0 < f0 < fs/2
    double fQuality;      // Q, > 0
    double fSampleRate;   // fs in Hz, > 0
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;   // none, v, {two past inputs, two past outputs}, or that per channel
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(void*) != 8 || sizeof(HcFtrNotchConfig) == 56, "record layout");
static_assert(sizeof(void*) != 8 || offsetof(HcFtrNotchConfig, pInitialValues) == 40, "record layout");

class CHcFtrNotchAlgo : public CHcFtrDesignAlgo<HcFtrNotchConfig>
{
public:
    // The checks of a configuration, in its order; changes nothing.
    static HRESULT CheckParameters(double fFrequency, double fQuality, double fSampleRate, uint32_t nChannels,
                                   uint32_t nSamples);
    // Rebuilds the design data; true when both poles lie inside the unit circle.
    static bool Design(CHcFtrDesignData& data, double f0, double Q, double fs);

    HRESULT Configure(const HcFtrNotchConfig* config);
};

}  // namespace HcFilterHcCom
