// Gaussian smoothing: a low-pass FIR whose taps are a sampled Gaussian bell normalised to a sum
// of 1, sigma = fs sqrt(ln 2) / (2 pi fc) samples, run as the numerator of the IIR core over
// the denominator {1.0}, 1 to 100 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrDesignAlgo.h"

namespace HcFilterHcCom
{

struct HcFtrGaussianConfig
{
    double fCutoffFrequency;   // fc in Hz, 0 < fc < fs/2
    double fSampleRate;        // fs in Hz, > 0
    int32_t nWindowLength;     // taps; 0 asks the configuration to compute 8 sigma + 1
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;   // none, v, N - 1 past inputs, or that per channel
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(void*) != 8 || sizeof(HcFtrGaussianConfig) == 48, "record layout");
static_assert(sizeof(void*) != 8 || offsetof(HcFtrGaussianConfig, pInitialValues) == 32, "record layout");

// The longest window: its taps' byte count must fit the core record's 32 bits.
constexpr int32_t FTR_GAUSSIAN_MAX_WINDOW = 0x1FFFFFFF;

// sigma in samples, the two products first, then the quotient.
double GaussianSigma(double fSampleRate, double fCutoffFrequency);
// 8 sigma + 1 truncated; false when that is not a window length (not finite, or longer than
// FTR_GAUSSIAN_MAX_WINDOW), n then unchanged.
bool GaussianWindowLength(double fSampleRate, double fCutoffFrequency, int32_t& n);
// n taps exp(-x^2 / (2 sigma^2)) about the centre (n - 1)/2, divided by their sum unless it
// is 0. Raises HC_EXC_OUT_OF_MEMORY when the array cannot be had.
CFtrArray<double> GaussianWindow(int32_t n, double sigma);

class CHcFtrGaussianAlgo : public CHcFtrDesignAlgo<HcFtrGaussianConfig>
{
public:
    // The test of a would-be parameter set; unlike the configuration it refuses a window length
    // of 0 (and below). Changes nothing.
    static HRESULT CheckParameters(double fSampleRate, double fCutoffFrequency, int32_t nWindowLength,
                                   uint32_t nSamples, uint32_t nChannels);

    // A window length of 0 is computed and written back into the record given. The design
    // data holds the taps as the numerator and {1.0} as the denominator, nothing else.
    HRESULT Configure(HcFtrGaussianConfig* config);
};

}  // namespace HcFilterHcCom
