// Configuration record of the second-order-section cascade. Callers outside the module hand it
// in as it is, so its layout is fixed: natural alignment, sizes in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcBase.h"

struct HcFtrIIRSosConfig
{
    const double* pSos;            // n rows of six: b0 b1 b2 a0 a1 a2
    uint32_t nSosBytes;            // a non-zero multiple of 48
    uint8_t bReinit;               // non-zero: recreate the sections and restart the filter state
    uint32_t nSamples;             // samples per channel and call
    uint32_t nChannels;            // 1..100
    const double* pInitialValues;  // initial histories, or null
    uint32_t nInitialValuesBytes;
};

static_assert(offsetof(HcFtrIIRSosConfig, pSos) == 0, "record layout");
static_assert(offsetof(HcFtrIIRSosConfig, nSosBytes) == HcLayout(8, 4), "record layout");
static_assert(offsetof(HcFtrIIRSosConfig, bReinit) == HcLayout(12, 8), "record layout");
static_assert(offsetof(HcFtrIIRSosConfig, nSamples) == HcLayout(16, 12), "record layout");
static_assert(offsetof(HcFtrIIRSosConfig, nChannels) == HcLayout(20, 16), "record layout");
static_assert(offsetof(HcFtrIIRSosConfig, pInitialValues) == HcLayout(24, 20), "record layout");
static_assert(offsetof(HcFtrIIRSosConfig, nInitialValuesBytes) == HcLayout(32, 24), "record layout");
static_assert(sizeof(HcFtrIIRSosConfig) == HcLayout(40, 28), "record layout");
