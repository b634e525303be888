#include "HcFpEnv.h"

#include "HcFpPrimitives.h"

namespace
{
// MXCSR: exception masks in bits 7..12, rounding in bits 13..14, flags in bits 0..5.
constexpr uint32_t kMxcsrMasks = 0x3Fu << 7;
constexpr uint32_t kMxcsrRounding = 3u << 13;
constexpr uint32_t kFlags = 0x3F;
}  // namespace

uint32_t HcFpSseToCommon(uint32_t mxcsr)
{
    return ((mxcsr >> 7) & 0x3F) | (((mxcsr >> 13) & 3) << 10) | 0x200;
}

uint32_t HcFpCommonToSse(uint32_t mxcsr, uint32_t word)
{
    return (mxcsr & ~(kMxcsrMasks | kMxcsrRounding)) | ((word & 0x3F) << 7) | (((word >> 10) & 3) << 13);
}

uint32_t HcFpSetControl(uint32_t newWord, uint32_t mask)
{
    mask &= HC_FP_CW_ALL;
    uint32_t x87;
    FpuGetControlWord(&x87);
    x87 &= HC_FP_CW_ALL;
    uint32_t mxcsr;
    SseGetControl(&mxcsr);
    uint32_t sse = HcFpSseToCommon(mxcsr);
    if (mask != 0)
    {
        FpuLoadControlWord(static_cast<uint16_t>((x87 & ~mask) | (newWord & mask)));
        SseSetControl(HcFpCommonToSse(mxcsr, (sse & ~mask) | (newWord & mask)));
    }
    // One word cannot carry two sets of masks and rounding: the SSE unit's are answered, so a
    // restore from this answer is exact only when both units agreed in 0xC3F.
    uint32_t previous = (x87 & ~HC_FP_CW_MASKS_ROUNDING) | (sse & HC_FP_CW_MASKS_ROUNDING);
    if ((x87 & HC_FP_CW_MASKS_ROUNDING) != (sse & HC_FP_CW_MASKS_ROUNDING))
        previous |= HC_FP_UNITS_DIFFER;
    return previous;
}

uint32_t HcFpClearStatus()
{
    uint16_t status;
    FpuStoreStatus(&status);
    uint32_t mxcsr;
    SseGetControl(&mxcsr);
    FpuClearExceptions();
    SseClearExceptions();
    return ((status | mxcsr) & kFlags) | 0x80000000u;
}
