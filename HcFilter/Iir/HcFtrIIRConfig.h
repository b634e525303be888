// Configuration record of the IIR core. Callers outside the module hand it in as it is, so its
// layout is fixed: natural alignment, sizes in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcBase.h"

// Every filter block has 1 to 100 channels and at least one sample per channel.
constexpr uint32_t FTR_MAX_CHANNELS = 100;
inline HRESULT FtrCheckBlockShape(uint32_t nChannels, uint32_t nSamples)
{
    if (nChannels < 1 || nChannels > FTR_MAX_CHANNELS)
        return FTR_E_CHANNELS;
    if (nSamples == 0)
        return FTR_E_SAMPLES;
    return S_OK;
}

struct HcFtrIIRCoeffConfig
{
    const double* pDenominator;    // a0, a1, ..., aN
    uint32_t nDenominatorBytes;
    const double* pNumerator;      // b0, b1, ..., bM
    uint32_t nNumeratorBytes;
    uint8_t bReinit;               // non-zero: rebuild the buffers and restart the filter state
    uint32_t nSamples;             // samples per channel and call
    uint32_t nChannels;            // 1..100
    const double* pInitialValues;  // initial history, or null
    uint32_t nInitialValuesBytes;
};

static_assert(offsetof(HcFtrIIRCoeffConfig, pDenominator) == 0, "record layout");
static_assert(offsetof(HcFtrIIRCoeffConfig, nDenominatorBytes) == HcLayout(8, 4), "record layout");
static_assert(offsetof(HcFtrIIRCoeffConfig, pNumerator) == HcLayout(16, 8), "record layout");
static_assert(offsetof(HcFtrIIRCoeffConfig, nNumeratorBytes) == HcLayout(24, 12), "record layout");
static_assert(offsetof(HcFtrIIRCoeffConfig, bReinit) == HcLayout(28, 16), "record layout");
static_assert(offsetof(HcFtrIIRCoeffConfig, nSamples) == HcLayout(32, 20), "record layout");
static_assert(offsetof(HcFtrIIRCoeffConfig, nChannels) == HcLayout(36, 24), "record layout");
static_assert(offsetof(HcFtrIIRCoeffConfig, pInitialValues) == HcLayout(40, 28), "record layout");
static_assert(offsetof(HcFtrIIRCoeffConfig, nInitialValuesBytes) == HcLayout(48, 32), "record layout");
static_assert(sizeof(HcFtrIIRCoeffConfig) == HcLayout(56, 36), "record layout");
