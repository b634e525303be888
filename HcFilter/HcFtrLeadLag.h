// Lead-lag: (1 + s T1) / (1 + s T2) at the rate fs, each corner prewarped at its own frequency
// 1/(2 pi T), gain 1 at DC, on the IIR core over 1 to 100 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrDesignAlgo.h"

namespace HcFilterHcCom
{

struct HcFtrLeadLagConfig
{
    double fTimeConstant;    // lead T1 in s (the zero), > 0
    double fTimeConstant2;   // lag T2 in s (the pole), > 0
    double fSampleRate;      // fs in Hz, > 0
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;   // none, v, {past input, past output}, or that per channel
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(void*) != 8 || sizeof(HcFtrLeadLagConfig) == 56, "record layout");
static_assert(sizeof(void*) != 8 || offsetof(HcFtrLeadLagConfig, pInitialValues) == 40, "record layout");

class CHcFtrLeadLagAlgo : public CHcFtrDesignAlgo<HcFtrLeadLagConfig>
{
public:
    // The test of a would-be parameter set: unlike the configuration it refuses infinite time
    // constants, and answers FTR_E_TIME_CONSTANT for either. Changes nothing.
    static HRESULT CheckParameters(double fSampleRate, double fTimeConstant, double fTimeConstant2, uint32_t nChannels,
                                   uint32_t nSamples);
    // Rebuilds the design data for the lead corner f1 and the lag corner f2; true when the
    // pole lies inside the unit circle and the zero is a number.
    static bool Design(CHcFtrDesignData& data, double f1, double f2, double fs);

    HRESULT Configure(const HcFtrLeadLagConfig* config);
};

}  // namespace HcFilterHcCom
