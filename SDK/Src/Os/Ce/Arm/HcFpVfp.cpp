#include "HcFpVfp.h"

#include "HcFpEnv.h"

namespace
{
// Bit of each x87 field (invalid, denormal, zero divide, overflow, underflow, precision) in
// the FPSCR, counted from the cumulative flags; the trap enable sits 8 bits above its flag.
constexpr uint32_t kFpscrBit[6] = {0, 7, 1, 2, 3, 4};
constexpr uint32_t kTrapShift = 8;
constexpr uint32_t kRoundingShift = 22;

// x87 rounding 01 is down and 10 up; RMode has them the other way round.
constexpr uint32_t SwapUpDown(uint32_t rounding) { return rounding == 1 ? 2 : rounding == 2 ? 1 : rounding; }
}  // namespace

uint32_t HcFpVfpToCommon(uint32_t fpscr)
{
    uint32_t word = 0x200;
    for (uint32_t i = 0; i < 6; ++i)
    {
        if ((fpscr & (1u << (kFpscrBit[i] + kTrapShift))) == 0)
            word |= 1u << i;
    }
    return word | (SwapUpDown((fpscr >> kRoundingShift) & 3) << 10);
}

uint32_t HcFpCommonToVfp(uint32_t fpscr, uint32_t word)
{
    fpscr &= ~(HC_FPSCR_TRAPS | HC_FPSCR_ROUNDING);
    for (uint32_t i = 0; i < 6; ++i)
    {
        if ((word & (1u << i)) == 0)
            fpscr |= 1u << (kFpscrBit[i] + kTrapShift);
    }
    return fpscr | (SwapUpDown((word >> 10) & 3) << kRoundingShift);
}

uint32_t HcFpVfpFlagsToCommon(uint32_t fpscr)
{
    uint32_t flags = 0;
    for (uint32_t i = 0; i < 6; ++i)
    {
        if ((fpscr & (1u << kFpscrBit[i])) != 0)
            flags |= 1u << i;
    }
    return flags;
}

uint32_t HcFpReadFpscr()
{
    uint32_t fpscr;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(fpscr)::"memory");
    return fpscr;
}

void HcFpWriteFpscr(uint32_t fpscr) { __asm__ __volatile__("vmsr fpscr, %0" ::"r"(fpscr) : "memory"); }

// One unit: the answer never carries HC_FP_UNITS_DIFFER, and setting it back restores the
// FPSCR exactly.
uint32_t HcFpSetControl(uint32_t newWord, uint32_t mask)
{
    mask &= HC_FP_CW_ALL;
    uint32_t fpscr = HcFpReadFpscr();
    uint32_t previous = HcFpVfpToCommon(fpscr);
    if (mask != 0)
        HcFpWriteFpscr(HcFpCommonToVfp(fpscr, (previous & ~mask) | (newWord & mask)));
    return previous;
}

uint32_t HcFpClearStatus()
{
    uint32_t fpscr = HcFpReadFpscr();
    HcFpWriteFpscr(fpscr & ~HC_FPSCR_FLAGS);
    return HcFpVfpFlagsToCommon(fpscr) | 0x80000000u;
}
