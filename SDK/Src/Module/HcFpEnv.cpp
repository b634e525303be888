#include "SDK/Src/Module/HcFpEnv.h"

namespace
{
// MXCSR: exception masks in bits 7..12, rounding in bits 13..14, flags in bits 0..5.
constexpr uint32_t kMxcsrMasks = 0x3Fu << 7;
constexpr uint32_t kMxcsrRounding = 3u << 13;
constexpr uint32_t kFlags = 0x3F;

uint32_t SseToCommon(uint32_t mxcsr)
{
    return ((mxcsr >> 7) & 0x3F) | (((mxcsr >> 13) & 3) << 10) | 0x200;
}

uint32_t CommonToSse(uint32_t mxcsr, uint32_t word)
{
    return (mxcsr & ~(kMxcsrMasks | kMxcsrRounding)) | ((word & 0x3F) << 7) | (((word >> 10) & 3) << 13);
}
}  // namespace

void FpuClearExceptions() { __asm__ __volatile__("fnclex" ::: "memory"); }

void FpuStoreStatus(uint16_t* status) { __asm__ __volatile__("fnstsw %0" : "=m"(*status)::"memory"); }

void FpuGetControlWord(uint32_t* word)
{
    *word = 0;
    uint16_t control;
    __asm__ __volatile__("fnstcw %0" : "=m"(control)::"memory");
    *word = control;
}

void FpuLoadControlWord(uint16_t word) { __asm__ __volatile__("fldcw %0\n\tfwait" ::"m"(word) : "memory"); }

void SseGetControl(uint32_t* word) { __asm__ __volatile__("stmxcsr %0" : "=m"(*word)::"memory"); }

void SseSetControl(uint32_t word) { __asm__ __volatile__("ldmxcsr %0" ::"m"(word) : "memory"); }

uint32_t SseClearExceptions()
{
    uint32_t mxcsr;
    SseGetControl(&mxcsr);
    SseSetControl(mxcsr & ~kFlags);
    return 0;
}

uint32_t HcFpSetControl(uint32_t newWord, uint32_t mask)
{
    mask &= HC_FP_CW_ALL;
    uint32_t x87;
    FpuGetControlWord(&x87);
    x87 &= HC_FP_CW_ALL;
    uint32_t mxcsr;
    SseGetControl(&mxcsr);
    uint32_t sse = SseToCommon(mxcsr);
    if (mask != 0)
    {
        FpuLoadControlWord(static_cast<uint16_t>((x87 & ~mask) | (newWord & mask)));
        SseSetControl(CommonToSse(mxcsr, (sse & ~mask) | (newWord & mask)));
    }
    // The answer restores both units only when they agreed in masks and rounding.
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
