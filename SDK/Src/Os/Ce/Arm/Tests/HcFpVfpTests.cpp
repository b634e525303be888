/*
 * Checks the translation between the VFP's FPSCR and the x87 control and status layout, first as
 * plain arithmetic and then on the processor's own register. The FpVfpMapping tests pass literal
 * register values to the conversion functions and touch no hardware state. The HcFpVfpTest ones
 * set up the real FPSCR, go through HcFpSetControl, HcFpClearStatus or CHcFpPresetScope, and read
 * the register back to see that only the wanted fields moved. There the order of calls matters,
 * because a result depends on the mode and flags that the step before left behind.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "HcFpEnv.h"
#include "HcFpTestRegisters.h"
#include "HcFpVfp.h"

namespace
{
using FpTest::ReadFpscr;
using FpTest::WriteFpscr;

// Mode bits outside the control word; tests set them to see that they outlive the control writes.
constexpr uint32_t kFlushToZero = 1u << 24;
constexpr uint32_t kDefaultNaN = 1u << 25;
constexpr uint32_t kAlternativeHalf = 1u << 26;
constexpr uint32_t kRoundUp = 1u << 22;
constexpr uint32_t kRoundDown = 2u << 22;
constexpr uint32_t kRoundToZero = 3u << 22;
// Cumulative flags.
constexpr uint32_t kInvalidFlag = 1u << 0;
constexpr uint32_t kZeroDivideFlag = 1u << 1;
constexpr uint32_t kInexactFlag = 1u << 4;
constexpr uint32_t kDenormalFlag = 1u << 7;

class HcFpVfpTest : public FpTest::CFpEnvironmentTest
{
};

// The volatile operands keep the division from being folded at compile time, so that it runs on
// the unit and raises the zero-divide flag.
void DivideByZero()
{
    volatile double one = 1.0;
    volatile double zero = 0.0;
    volatile double quotient = one / zero;
    (void)quotient;
}
}  // namespace

TEST(FpVfpMapping, ReadsTrapsAndRoundingIntoTheCommonLayout)
{
    struct Case
    {
        uint32_t fpscr;
        uint32_t common;
    };
    // kRoundUp is RMode 1, swapped to 2 and shifted to 0x0800; with the fixed 0x0200 and the six
    // masks 0x3F it reads 0x0A3F. An enabled trap clears its mask: 1u << 15 belongs to flag bit 7,
    // x87 field 1, so 0x3F becomes 0x3D.
    const Case cases[] = {
        {0x00000000, 0x023F},                                   // nothing trapped: all masked
        {kRoundUp, 0x0A3F},                                     // x87 "up" is 10
        {kRoundDown, 0x063F},                                   // x87 "down" is 01
        {kRoundToZero, 0x0E3F},
        {0x00009F00, 0x0200},                                   // every trap enabled
        {1u << 8, 0x023E},                                      // invalid operation
        {1u << 15, 0x023D},                                     // input denormal: x87 bit 1
        {1u << 9, 0x023B},                                      // zero divide: x87 bit 2
        {1u << 12, 0x021F},                                     // inexact: x87 bit 5
        {kFlushToZero | kDefaultNaN | 0xF000009F, 0x023F},      // modes and flags are no control
    };
    for (const Case& c : cases)
        EXPECT_EQ(HcFpVfpToCommon(c.fpscr), c.common) << std::hex << c.fpscr;
}

TEST(FpVfpMapping, WritesMasksAndRoundingAndKeepsTheRest)
{
    struct Case
    {
        uint32_t fpscr;
        uint32_t word;
        uint32_t result;
    };
    // Word 0x083A has mask bits 0 and 2 clear, which enables the traps at bits 8 and 9 (0x300),
    // and its rounding 10 becomes RMode 01. Precision and bit 12 have no FPSCR field here, so
    // 0x133F gives 0.
    const Case cases[] = {
        {0x00000000, 0x133F, 0x00000000},
        {0x00000000, 0x0000, 0x00009F00},
        {0x00009F00 | kRoundToZero, 0x037F, 0x00000000},        // bit 6 is no mask
        {0x00000000, 0x0400, 0x00009F00 | kRoundDown},
        {0x00000000, 0x083A, 0x00000300 | kRoundUp},             // zero divide and invalid
        {0xF7C0009F | kFlushToZero, 0x0C3F, 0xF7C0009F | kFlushToZero},  // flags, modes, RMode 11 kept
        {0xF000009F | kDefaultNaN | kAlternativeHalf, 0x003F, 0xF000009F | kDefaultNaN | kAlternativeHalf},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HcFpCommonToVfp(c.fpscr, c.word), c.result) << std::hex << c.fpscr << " " << c.word;
}

TEST(FpVfpMapping, FlagsGoToTheX87StatusBits)
{
    EXPECT_EQ(HcFpVfpFlagsToCommon(kInvalidFlag), 0x01u);
    EXPECT_EQ(HcFpVfpFlagsToCommon(kDenormalFlag), 0x02u);
    EXPECT_EQ(HcFpVfpFlagsToCommon(kZeroDivideFlag), 0x04u);
    EXPECT_EQ(HcFpVfpFlagsToCommon(1u << 2), 0x08u);
    EXPECT_EQ(HcFpVfpFlagsToCommon(1u << 3), 0x10u);
    EXPECT_EQ(HcFpVfpFlagsToCommon(kInexactFlag), 0x20u);
    // All bits but the six flags of 0x9F are set: none of them may leak into the answer.
    EXPECT_EQ(HcFpVfpFlagsToCommon(0xFFFFFF60u), 0x00u);
}

TEST_F(HcFpVfpTest, PresetAndItsAnswerRestoreTheUnitExactly)
{
    const uint32_t starts[] = {0, kFlushToZero | kDefaultNaN, kRoundUp, kRoundDown | kFlushToZero, kRoundToZero,
                               kAlternativeHalf | kRoundUp};
    for (uint32_t start : starts)
    {
        WriteFpscr(start);
        uint32_t previous = HcFpSetControl(HC_FP_CW_FILTER_PRESET, HC_FP_CW_ALL);
        // Under the preset: rounding to nearest, the modes the filters do not own untouched.
        EXPECT_EQ(ReadFpscr() & HC_FPSCR_ROUNDING, 0u) << std::hex << start;
        // The starts enable no trap, so equality here also shows that the preset leaves all six
        // exceptions masked.
        EXPECT_EQ(ReadFpscr() & ~HC_FPSCR_ROUNDING, start & ~HC_FPSCR_ROUNDING) << std::hex << start;
        EXPECT_EQ(previous & HC_FP_UNITS_DIFFER, 0u) << std::hex << start;
        HcFpSetControl(previous, HC_FP_CW_ALL);
        EXPECT_EQ(ReadFpscr(), start) << std::hex << start;
    }
}

TEST_F(HcFpVfpTest, PresetRoundsToNearest)
{
    // 1 + 2^-53 lies halfway between 1 and its successor: to nearest (even) gives 1, upwards not.
    volatile double one = 1.0;
    volatile double half = 0x1p-53;
    WriteFpscr(kRoundUp);
    uint32_t previous = HcFpSetControl(HC_FP_CW_FILTER_PRESET, HC_FP_CW_ALL);
    // The operands are volatile so that the sum is made at run time, under the rounding mode set
    // just before; the same sum after the restore must differ.
    double nearest = one + half;
    HcFpSetControl(previous, HC_FP_CW_ALL);
    double upwards = one + half;
    EXPECT_EQ(nearest, 1.0);
    EXPECT_EQ(upwards, 1.0 + 0x1p-52);
}

TEST_F(HcFpVfpTest, MaskSelectsWhatChanges)
{
    WriteFpscr(kRoundDown | kFlushToZero);
    // A mask of 0 changes nothing and answers the current word.
    EXPECT_EQ(HcFpSetControl(0x0000, 0), 0x063Fu);
    EXPECT_EQ(ReadFpscr(), kRoundDown | kFlushToZero);
    // The rounding alone.
    EXPECT_EQ(HcFpSetControl(0x0800, 0x0C00), 0x063Fu);
    // Rounding 10 of the x87 word arrives as RMode 01, while flush-to-zero lies outside the mask
    // and stays.
    EXPECT_EQ(ReadFpscr(), kRoundUp | kFlushToZero);
    // Bits outside 0x1F3F are no control.
    EXPECT_EQ(HcFpSetControl(0xFFFF0C00, 0xFFFFC0C0), 0x0A3Fu);
    // 0xFFFFC0C0 and 0x1F3F share no bit, so the mask comes down to 0 and the register is not
    // written.
    EXPECT_EQ(ReadFpscr(), kRoundUp | kFlushToZero);
}

TEST_F(HcFpVfpTest, ClearStatusAnswersTheFlagsOnce)
{
    uint32_t previous = HcFpSetControl(HC_FP_CW_FILTER_PRESET, HC_FP_CW_ALL);
    DivideByZero();
    // FPSCR flag bit 1 answers as x87 bit 2, hence the 4; the top bit is set in every answer. The
    // clear makes the second call find no flag.
    EXPECT_EQ(HcFpClearStatus(), 0x80000004u);
    EXPECT_EQ(HcFpClearStatus(), 0x80000000u);
    EXPECT_EQ(ReadFpscr() & HC_FPSCR_FLAGS, 0u);
    HcFpSetControl(previous, HC_FP_CW_ALL);

    // Every flag in its x87 bit; the rest of the register stays.
    WriteFpscr(kFlushToZero | kRoundUp | HC_FPSCR_FLAGS);
    EXPECT_EQ(HcFpClearStatus(), 0x8000003Fu);
    EXPECT_EQ(ReadFpscr(), kFlushToZero | kRoundUp);
}

TEST_F(HcFpVfpTest, PresetScopeGivesTheCallerBackWithNoFlags)
{
    WriteFpscr(kRoundToZero | kDefaultNaN);
    {
        CHcFpPresetScope scope;
        EXPECT_EQ(ReadFpscr() & HC_FPSCR_ROUNDING, 0u);
        DivideByZero();
    }
    // Read after the inner block, once the destructor has run. Comparing the whole register shows
    // both that the rounding is back and that the zero-divide flag is gone.
    EXPECT_EQ(ReadFpscr(), kRoundToZero | kDefaultNaN);
}
