// The filters' floating-point scope against the sequence it stands for: set the preset under the
// full mask, work, clear the status, set the answer back under the full mask.
#include <gtest/gtest.h>

#include <cstdint>

#include "HcFpEnv.h"
#include "HcFpTestRegisters.h"

namespace
{
using FpTest::FpWords;
using FpTest::ReadWords;
using FpTest::WriteWords;

class HcFpScopeTest : public FpTest::CFpEnvironmentTest
{
};

// Inexact on the SSE unit, the one the filters compute on, and on the x87 unit.
void InexactOnBothUnits()
{
    volatile double one = 1.0;
    volatile double three = 3.0;
    volatile double quotient = one / three;
    volatile long double oneX87 = 1.0L;
    volatile long double threeX87 = 3.0L;
    volatile long double quotientX87 = oneX87 / threeX87;
    (void)quotient;
    (void)quotientX87;
}

struct Outcome
{
    FpWords inside;
    FpWords after;
    uint16_t x87Status;
};

uint16_t ReadStatus()
{
    return static_cast<uint16_t>(FpTest::ReadStatusWord() & 0x80FF);
}

// The caller's environment: both words, then optionally a flag pending on each unit (raised
// under masked exceptions, so that nothing traps).
void Enter(const FpWords& start, bool flagsPending)
{
    WriteWords(flagsPending ? FpWords{0x037F, 0x1F80} : start);
    if (flagsPending)
    {
        FpTest::RaiseX87Invalid();
        FpTest::WriteControlWord(start.x87);
        FpTest::WriteMxcsr(start.mxcsr | 0x20);
    }
}

Outcome WithLiteralSequence(const FpWords& start, bool flagsPending, bool work)
{
    Enter(start, flagsPending);
    Outcome outcome;
    const uint32_t saved = HcFpSetControl(HC_FP_CW_FILTER_PRESET, HC_FP_CW_ALL);
    outcome.inside = ReadWords();
    if (work)
        InexactOnBothUnits();
    HcFpClearStatus();
    HcFpSetControl(saved, HC_FP_CW_ALL);
    outcome.after = ReadWords();
    outcome.x87Status = ReadStatus();
    return outcome;
}

Outcome WithScope(const FpWords& start, bool flagsPending, bool work)
{
    Enter(start, flagsPending);
    Outcome outcome;
    {
        CHcFpPresetScope scope;
        outcome.inside = ReadWords();
        if (work)
            InexactOnBothUnits();
    }
    outcome.after = ReadWords();
    outcome.x87Status = ReadStatus();
    return outcome;
}
}  // namespace

TEST_F(HcFpScopeTest, LeavesBothUnitsAsTheLiteralSequenceDoes)
{
    struct Row
    {
        const char* name;
        FpWords start;
    };
    const Row rows[] = {
        {"power-on words", {0x037F, 0x1F80}},
        {"the preset already", {0x137F, 0x1F80}},
        {"denormals are zero, flush to zero", {0x037F, 0x9FC0}},
        {"rounding up on both", {0x0B7F, 0x5F80}},
        {"toward zero on both, 53-bit precision", {0x0E7F, 0x7F80}},
        {"every exception unmasked on both", {0x0340, 0x0000}},
        {"x87 zero divide unmasked only", {0x037B, 0x1F80}},
        {"x87 rounding up only", {0x0B7F, 0x1F80}},
        {"SSE rounding down only", {0x037F, 0x3F80}},
        {"x87 24-bit precision only", {0x007F, 0x1F80}},
        {"x87 infinity bit only", {0x137F, 0x1F80}},
    };
    for (const Row& row : rows)
    {
        // A flag pending under an unmasked x87 exception traps at the caller's next x87
        // instruction, with or without a filter in between.
        const int pendingForms = (row.start.x87 & 1) != 0 ? 2 : 1;
        for (int flagsPending = 0; flagsPending < pendingForms; ++flagsPending)
        {
            for (int work = 0; work < 2; ++work)
            {
                const Outcome literal = WithLiteralSequence(row.start, flagsPending != 0, work != 0);
                const Outcome scoped = WithScope(row.start, flagsPending != 0, work != 0);
                RestoreStartWords();
                SCOPED_TRACE(testing::Message() << row.name << (flagsPending ? ", flags pending" : "")
                                                << (work ? ", work raising inexact" : ""));
                EXPECT_EQ(scoped.after.x87, literal.after.x87);
                EXPECT_EQ(scoped.after.mxcsr, literal.after.mxcsr);
                EXPECT_EQ(scoped.x87Status, literal.x87Status);
                EXPECT_EQ(scoped.x87Status & 0x3F, 0);
                // The SSE unit computes exactly as under the literal preset; the x87 unit has its
                // masks, precision and rounding.
                EXPECT_EQ(scoped.inside.mxcsr, literal.inside.mxcsr);
                EXPECT_EQ(scoped.inside.x87 & 0xF3F, literal.inside.x87 & 0xF3F);
            }
        }
    }
}

TEST_F(HcFpScopeTest, NestedScopesKeepThePresetForTheOuterOne)
{
    WriteWords(FpWords{0x0B7F, 0x5F80});
    FpWords inside, afterInner;
    {
        CHcFpPresetScope outer;
        inside = ReadWords();
        {
            CHcFpPresetScope inner;
            InexactOnBothUnits();
        }
        afterInner = ReadWords();
    }
    const FpWords after = ReadWords();
    RestoreStartWords();
    EXPECT_EQ(afterInner.mxcsr, inside.mxcsr & ~0x3Fu);
    EXPECT_EQ(afterInner.x87, inside.x87);
    EXPECT_EQ(after.x87, 0x0B7F);
    EXPECT_EQ(after.mxcsr, 0x5F80u);
}
