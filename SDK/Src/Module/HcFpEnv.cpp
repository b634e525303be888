#include "HcFpEnv.h"

#include "HcFpPrimitives.h"

namespace
{
constexpr uint32_t kFlags = 0x3F;
}  // namespace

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
