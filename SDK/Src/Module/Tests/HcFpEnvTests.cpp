/*
 * Checks the combined x87 and SSE control word against the processor's real registers. A test
 * writes raw words with WriteWords, calls HcFpSetControl or HcFpClearStatus, and reads both units
 * back with ReadWords, so the answers are compared with hardware state. The table-driven tests
 * collect their results first, put the default words back, and only then run the expectations,
 * since a row may leave exceptions unmasked or rounding changed. Small division helpers raise one
 * chosen flag on one chosen unit.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "HcFpEnv.h"
#include "HcFpPrimitives.h"
#include "HcFpTestRegisters.h"

namespace
{
using FpTest::FpWords;
using FpTest::ReadWords;
using FpTest::WriteWords;

// Reads the x87 status without waiting, so a pending unmasked exception cannot trap here. The mask
// keeps the six exception flags and drops stack fault, summary, condition codes and stack top.
uint16_t X87Flags()
{
    uint16_t status;
    __asm__ __volatile__("fnstsw %0" : "=m"(status)::"memory");
    return status & 0x3F;
}

constexpr uint16_t kX87Default = 0x037F;
constexpr uint32_t kMxcsrDefault = 0x1F80;
// Flush-to-zero is 0x8000 and denormals-are-zero is 0x0040; neither has a counterpart in the x87
// word.
constexpr uint32_t kMxcsrDazFtz = 0x8040;
// MXCSR holds rounding three bits higher than the x87 word does: 0x4000 >> 3 is 0x0800, the x87
// value for rounding up.
constexpr uint32_t kMxcsrRoundUp = 0x4000;
constexpr uint32_t kMxcsrMasks = 0x1F80;
constexpr uint32_t kMxcsrRounding = 0x6000;
constexpr uint16_t kX87RoundUp = 0x0800;
// The same bit serves as status flag on both units and as mask in the x87 word; the MXCSR mask
// lies seven bits higher, at 0x200.
constexpr uint32_t kZeroDivide = 0x4;

// Every test starts from the platform default and gives the caller's environment back: an
// exception left unmasked would kill a later test.
class HcFpEnvTest : public FpTest::CFpEnvironmentTest
{
};

// Raises zero divide on the SSE unit, which does double arithmetic here. The volatile operands
// keep the compiler from folding the division, which would raise no flag at run time.
void DivideByZero()
{
    volatile double one = 1.0;
    volatile double zero = 0.0;
    volatile double quotient = one / zero;
    (void)quotient;
}

// Long double arithmetic runs on the x87 unit, so the flag appears there and MXCSR stays
// untouched.
void DivideByZeroOnX87()
{
    volatile long double one = 1.0L;
    volatile long double zero = 0.0L;
    volatile long double quotient = one / zero;
    (void)quotient;
}

// One third has no finite binary form, so the quotient is rounded and the precision flag 0x20 is
// raised.
void InexactOnX87()
{
    volatile long double one = 1.0L;
    volatile long double three = 3.0L;
    volatile long double quotient = one / three;
    (void)quotient;
}

void InexactOnSse()
{
    volatile double one = 1.0;
    volatile double three = 3.0;
    volatile double quotient = one / three;
    (void)quotient;
}
}  // namespace

TEST_F(HcFpEnvTest, PresetAndItsAnswerRestoreBothUnitsExactly)
{
    struct Row
    {
        const char* name;
        FpWords start;
    };
    const Row rows[] = {
        {"default", {kX87Default, kMxcsrDefault}},
        {"denormals are zero, flush to zero", {kX87Default, kMxcsrDefault | kMxcsrDazFtz}},
        {"rounding up on both", {kX87Default | kX87RoundUp, kMxcsrDefault | kMxcsrRoundUp}},
        {"masks cleared on both", {0x0340, 0x0000}},
        {"53-bit precision, toward zero", {0x0E7F, kMxcsrDefault | kMxcsrRounding | kMxcsrDazFtz}},
    };
    for (const Row& row : rows)
    {
        WriteWords(row.start);
        // The expected values come from this readback and not from the row, because the x87
        // register may return reserved bits differently from how they were written.
        const FpWords before = ReadWords();
        const uint32_t answer = HcFpSetControl(HC_FP_CW_FILTER_PRESET, HC_FP_CW_ALL);
        const FpWords preset = ReadWords();
        // The first answer goes back in as the new word; this is the restore a caller makes after
        // working under the preset.
        const uint32_t presetAnswer = HcFpSetControl(answer, HC_FP_CW_ALL);
        const FpWords after = ReadWords();
        WriteWords(FpWords{kX87Default, kMxcsrDefault});

        EXPECT_EQ(answer & HC_FP_UNITS_DIFFER, 0u) << row.name;
        EXPECT_EQ(answer, before.x87 & HC_FP_CW_ALL) << row.name;
        EXPECT_EQ(preset.x87 & HC_FP_CW_ALL, HC_FP_CW_FILTER_PRESET) << row.name;
        // All masked, nearest; flags, denormals-are-zero and flush-to-zero as they were.
        EXPECT_EQ(preset.mxcsr, (before.mxcsr & ~(kMxcsrMasks | kMxcsrRounding)) | kMxcsrMasks) << row.name;
        EXPECT_EQ(presetAnswer, HC_FP_CW_FILTER_PRESET) << row.name;
        EXPECT_EQ(after.x87, before.x87) << row.name;
        EXPECT_EQ(after.mxcsr, before.mxcsr) << row.name;
    }
}

TEST_F(HcFpEnvTest, X87WordReadsBitSixSetAndTheAnswerLeavesItOut)
{
    HcFpSetControl(HC_FP_CW_FILTER_PRESET, HC_FP_CW_ALL);
    const FpWords preset = ReadWords();
    // A mask of 0 selects no bits, so this call only queries the current word.
    const uint32_t answer = HcFpSetControl(0, 0);
    // Bit 6 is 0x40: the register reads 0x137F, while the answer is 0x133F.
    EXPECT_EQ(preset.x87, 0x137F);
    EXPECT_EQ(preset.x87 & HC_FP_CW_ALL, HC_FP_CW_FILTER_PRESET);
    EXPECT_EQ(answer, HC_FP_CW_FILTER_PRESET);
}

TEST_F(HcFpEnvTest, AnswerTakesMasksAndRoundingFromSseAndFlagsDisagreement)
{
    struct Row
    {
        const char* name;
        FpWords start;
        uint32_t answer;
    };
    // For the second row, SSE rounding up gives 0x0800, the masks give 0x3F and the x87 precision
    // gives 0x0300, together 0x0B3F. The units disagree on rounding, so the marker is added.
    // Precision and infinity control exist only on the x87 unit and cannot cause a disagreement.
    const Row rows[] = {
        {"units agree", {kX87Default, kMxcsrDefault}, 0x033F},
        {"only the SSE rounding changed", {kX87Default, kMxcsrDefault | kMxcsrRoundUp}, 0x0B3F | HC_FP_UNITS_DIFFER},
        {"only the x87 precision differs", {0x007F, kMxcsrDefault}, 0x003F},
        {"only the x87 infinity control differs", {0x137F, kMxcsrDefault}, 0x133F},
        {"SSE flush-to-zero is no part of the word", {kX87Default, kMxcsrDefault | kMxcsrDazFtz}, 0x033F},
    };
    for (const Row& row : rows)
    {
        WriteWords(row.start);
        const uint32_t answer = HcFpSetControl(0, 0);
        // The query before it changed nothing, so this call must answer the same starting word
        // even though it now loads the preset.
        const uint32_t presetAnswer = HcFpSetControl(HC_FP_CW_FILTER_PRESET, HC_FP_CW_ALL);
        WriteWords(FpWords{kX87Default, kMxcsrDefault});
        EXPECT_EQ(answer, row.answer) << row.name;
        EXPECT_EQ(presetAnswer, row.answer) << row.name;
    }
}

TEST_F(HcFpEnvTest, MaskSelectsWhatChanges)
{
    // From rounding up with flush-to-zero, and a flag pending on each unit (the precision flag, so
    // that unmasking zero divide cannot trap).
    const FpWords start = {kX87Default | kX87RoundUp, kMxcsrDefault | kMxcsrRoundUp | kMxcsrDazFtz};
    struct Row
    {
        const char* name;
        uint32_t word;
        uint32_t mask;
        FpWords expected;
    };
    // The start words are 0x0B7F and 0xDFC0. Clearing the zero-divide mask takes 0x004 from the
    // first and 0x200 from the second, giving 0x0B7B and 0xDDC0.
    const Row rows[] = {
        {"mask 0", 0x0000, 0x0000, start},
        {"only bits outside the word", 0xFFFFFFFF, 0xFFFFE0C0, start},
        {"rounding", 0x0000, 0x0C00, {kX87Default, kMxcsrDefault | kMxcsrDazFtz}},
        {"zero-divide mask", 0x0000, kZeroDivide,
         {(kX87Default | kX87RoundUp) & ~kZeroDivide, (start.mxcsr & ~(kZeroDivide << 7))}},
        {"precision, x87 only", 0x0000, 0x0300, {0x087F, start.mxcsr}},
        {"infinity control, x87 only", 0x1000, 0x1000, {0x1B7F, start.mxcsr}},
    };
    for (const Row& row : rows)
    {
        WriteWords(start);
        // The SSE flag is written straight into MXCSR, but the x87 flag needs a real inexact
        // division, because loading a control word does not set status flags.
        SseSetControl(start.mxcsr | 0x20);
        InexactOnX87();
        const FpWords before = ReadWords();
        const uint32_t answer = HcFpSetControl(row.word, row.mask);
        const FpWords after = ReadWords();
        const uint16_t x87Flags = X87Flags();
        WriteWords(FpWords{kX87Default, kMxcsrDefault});

        // The answer is the word before the change, so it is the same for each row whatever the
        // mask selects.
        EXPECT_EQ(answer, 0x0B3Fu) << row.name;
        EXPECT_EQ(after.x87, row.expected.x87) << row.name;
        EXPECT_EQ(after.mxcsr, row.expected.mxcsr | 0x20) << row.name;
        EXPECT_EQ(before.mxcsr & 0x3F, 0x20u) << row.name;
        EXPECT_EQ(x87Flags, 0x20u) << row.name;
    }
}

TEST_F(HcFpEnvTest, ClearStatusAnswersTheFlagsOfBothUnits)
{
    const uint32_t saved = HcFpSetControl(HC_FP_CW_FILTER_PRESET, HC_FP_CW_ALL);
    DivideByZero();
    // Bit 31 is set in the answer even when no flag was pending, as the second call shows, so
    // callers must not test the whole answer against zero.
    EXPECT_EQ(HcFpClearStatus(), kZeroDivide | 0x80000000u);
    EXPECT_EQ(HcFpClearStatus(), 0x80000000u);

    // A flag only the x87 unit raised shows as well.
    DivideByZeroOnX87();
    // Read before the clear, to prove that the reported flag came from the x87 unit alone.
    const uint32_t sseFlags = ReadWords().mxcsr & 0x3F;
    EXPECT_EQ(HcFpClearStatus(), kZeroDivide | 0x80000000u);
    EXPECT_EQ(sseFlags, 0u);

    // Different flags on the two units come back together; the controls stay.
    SseSetControl(ReadWords().mxcsr | kMxcsrDazFtz);
    InexactOnSse();
    DivideByZeroOnX87();
    const FpWords before = ReadWords();
    EXPECT_EQ(HcFpClearStatus(), 0x20u | kZeroDivide | 0x80000000u);
    const FpWords after = ReadWords();
    EXPECT_EQ(X87Flags(), 0u);
    EXPECT_EQ(after.mxcsr, before.mxcsr & ~0x3Fu);
    EXPECT_EQ(after.x87, before.x87);
    HcFpSetControl(saved, HC_FP_CW_ALL);
}

TEST_F(HcFpEnvTest, UnitsWithDifferentMasksOrRoundingComeBackAlike)
{
    // Known limitation: the answer holds one set of masks and rounding, the SSE unit's, so a
    // caller whose units disagree gets the x87 unit aligned to the SSE unit on restore.
    struct Row
    {
        const char* name;
        FpWords start;
        uint16_t x87After;
    };
    // In the first row the x87 word starts as 0x037B, but the answer carries the SSE masks 0x3F,
    // so the restore loads 0x037F. In the last row the SSE rounding moves the x87 word from 0x037F
    // to 0x0B7F.
    const Row rows[] = {
        {"x87 zero divide unmasked", {kX87Default & ~kZeroDivide, kMxcsrDefault}, kX87Default},
        {"x87 rounding up", {kX87Default | kX87RoundUp, kMxcsrDefault}, kX87Default},
        {"SSE rounding up", {kX87Default, kMxcsrDefault | kMxcsrRoundUp}, kX87Default | kX87RoundUp},
    };
    for (const Row& row : rows)
    {
        WriteWords(row.start);
        const uint32_t answer = HcFpSetControl(HC_FP_CW_FILTER_PRESET, HC_FP_CW_ALL);
        HcFpSetControl(answer, HC_FP_CW_ALL);
        const FpWords after = ReadWords();
        WriteWords(FpWords{kX87Default, kMxcsrDefault});
        EXPECT_NE(answer & HC_FP_UNITS_DIFFER, 0u) << row.name;
        EXPECT_EQ(after.x87, row.x87After) << row.name;
        EXPECT_EQ(after.mxcsr, row.start.mxcsr) << row.name;
    }
}
