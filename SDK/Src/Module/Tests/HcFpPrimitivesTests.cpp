// The floating-point primitives on the real registers, read back with instructions of the test's
// own, and the interrupt hook they run under.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HcFpEnv.h"
#include "HcFpPrimitives.h"
#include "HcFpTestRegisters.h"
#include "HcTestSupport.h"

using namespace FpTest;

namespace
{
// The installed hook and the default interrupt record outlive a single test, and tests below
// expect exact counts starting from zero, so their reset is registered here.
HcPlatform::CProcessResetRegistrar resetHook(HcFpResetInterruptHook);

// Copies the bytes instead of casting the pointer, so neither alignment nor aliasing rules matter
// at the given offset.
uint16_t U16At(const uint8_t* bytes, size_t offset)
{
    uint16_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

uint32_t U32At(const uint8_t* bytes, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

class FpPrimitivesTest : public FpTest::CFpEnvironmentTest
{
};

// A hook that sees the x87 control word when interrupts go off and when they come back.
struct HookTrace
{
    std::vector<uint16_t> wordAtDisable;
    std::vector<uint16_t> wordAtRestore;
    // What the restore function was handed, in call order; it must match what TracingDisable
    // returned.
    std::vector<uint64_t> restoredStates;
};
// Borrowed pointer to the trace of the live CTracingHook. The hook functions take no context
// argument, so they reach their trace through this global, and they use it without a null check.
HookTrace* Trace = nullptr;

uint64_t TracingDisable()
{
    Trace->wordAtDisable.push_back(ReadControlWord());
    // The count is taken after the push, so the first call answers 0x5A5A0001 and the second
    // 0x5A5A0002. Distinct values show which state was handed back.
    return 0x5A5A0000u + Trace->wordAtDisable.size();
}

void TracingRestore(uint64_t previous)
{
    Trace->wordAtRestore.push_back(ReadControlWord());
    Trace->restoredStates.push_back(previous);
}

// Installs the tracing functions for one scope. There is a single Trace pointer, so two of these
// must not overlap: the inner destructor would remove the hook of the outer one.
class CTracingHook
{
public:
    CTracingHook()
    {
        // Must be set before the hook is installed, because a call could otherwise reach a null
        // Trace; the destructor undoes the two steps in reverse order.
        Trace = &trace;
        HcFpSetInterruptHook(TracingDisable, TracingRestore);
    }
    ~CTracingHook()
    {
        HcFpSetInterruptHook(nullptr, nullptr);
        Trace = nullptr;
    }
    // Trace points into this object, and a copy's destructor would uninstall the hook while the
    // first object still relied on it.
    CTracingHook(const CTracingHook&) = delete;
    CTracingHook& operator=(const CTracingHook&) = delete;

    HookTrace trace;
};

// The mapping is pure arithmetic on its arguments, so these tests need no fixture that guards the
// registers.
TEST(FpMxcsrMapping, ReadsMasksAndRoundingIntoTheCommonLayout)
{
    struct Case
    {
        uint32_t mxcsr;
        uint32_t common;
    };
    // Masks move down by seven and rounding by three, and 0x0200, the 53-bit precision setting, is
    // added to each answer. For 0x5F80 that is 0x3F, 0x0800 and 0x0200, together 0x0A3F.
    const Case cases[] = {
        {0x1F80, 0x023F},  // power-on: all masked, nearest
        {0x0000, 0x0200},  // nothing masked
        {0x0280, 0x0205},  // invalid and zero divide masked
        {0x3F80, 0x063F},  // down
        {0x5F80, 0x0A3F},  // up
        {0x7F80, 0x0E3F},  // toward zero
        {0x9FFF, 0x023F},  // flags, DAZ and FTZ do not show
    };
    for (const Case& c : cases)
        EXPECT_EQ(HcFpSseToCommon(c.mxcsr), c.common) << std::hex << c.mxcsr;
}

TEST(FpMxcsrMapping, WritesMasksAndRoundingAndKeepsTheRest)
{
    struct Case
    {
        uint32_t mxcsr;
        uint32_t word;
        uint32_t result;
    };
    // In the third case 0x0C00 << 3 is 0x6000 and 0x05 << 7 is 0x280; with the kept 0x803F this
    // gives 0xE2BF. The fourth word adds only 0x1300, which must not change the result.
    const Case cases[] = {
        {0x1F80, 0x0000, 0x0000},
        {0x0000, 0x003F, 0x1F80},
        {0x803F, 0x0C05, 0xE2BF},  // FTZ and flags kept; toward zero, invalid and zero divide masked
        {0x803F, 0x1F05, 0xE2BF},  // precision and infinity control have no SSE bits
        {0x0040, 0x003F, 0x1FC0},  // DAZ kept
        {0x7FBF, 0x0800, 0x403F},  // old masks and rounding replaced, flags kept
    };
    for (const Case& c : cases)
        EXPECT_EQ(HcFpCommonToSse(c.mxcsr, c.word), c.result) << std::hex << c.mxcsr << " " << c.word;
}

TEST_F(FpPrimitivesTest, SsePresetsGiveExactRegisterValues)
{
    struct Case
    {
        uint32_t (*primitive)();
        uint32_t before;
        uint32_t after;
    };
    // Masking the four others means 0x1F80 without invalid (0x080) and zero divide (0x200), which
    // is 0x1D00. Rounding, flush-to-zero and denormals-are-zero from 0xE07F add 0xE040, giving
    // 0xFD40.
    const Case cases[] = {
        {SseClearAndMaskAll, 0x003F, 0x1F80},          // flags set, masks clear
        {SseClearAndMaskAll, 0xE07F, 0xFFC0},          // FTZ, toward zero and DAZ stay
        {SseUnmaskInvalidZeroDivide, 0x003F, 0x1D00},  // flags cleared, the other four masked
        {SseUnmaskInvalidZeroDivide, 0xE07F, 0xFD40},
        {SseClearExceptions, 0x1FBF, 0x1F80},
        {SseClearExceptions, 0x003F, 0x0000},
    };
    for (const Case& c : cases)
    {
        // Loading set flags together with clear masks does not trap by itself; an SSE exception is
        // raised only by a later operation that causes it.
        WriteMxcsr(c.before);
        uint32_t answer = c.primitive();
        uint32_t after = ReadMxcsr();
        WriteMxcsr(0x1F80);
        EXPECT_EQ(answer, 0u);
        EXPECT_EQ(after, c.after) << std::hex << c.before;
    }
}

TEST_F(FpPrimitivesTest, SseControlWordGoesInAndOutUnchanged)
{
    SseSetControl(0xFFC0);
    EXPECT_EQ(ReadMxcsr(), 0xFFC0u);
    WriteMxcsr(0x7F80);
    uint32_t word = 0;
    SseGetControl(&word);
    EXPECT_EQ(word, 0x7F80u);
}

TEST_F(FpPrimitivesTest, X87PresetsChangeOnlyTheirBitsWithInterruptsOff)
{
    struct Case
    {
        void (*primitive)();
        uint16_t before;
        uint16_t after;
    };
    // Both presets clear 0x05, the invalid and zero-divide masks. The precision preset also
    // replaces the field 0x0300 with 0x0200, so 0x0C7F becomes 0x0C7A and then 0x0E7A.
    const Case cases[] = {
        {FpuUnmaskInvalidZeroDivide, 0x037F, 0x037A},
        {FpuUnmaskInvalidZeroDivide, 0x0F7A, 0x0F7A},
        {FpuSetDoublePrecision, 0x037F, 0x027A},
        {FpuSetDoublePrecision, 0x0C7F, 0x0E7A},  // 24-bit toward zero: rounding stays
    };
    for (const Case& c : cases)
    {
        // A fresh hook for each case restarts the trace, which is why one call and the state
        // 0x5A5A0001 are expected each time.
        CTracingHook hook;
        WriteControlWord(c.before);
        c.primitive();
        uint16_t after = ReadControlWord();
        WriteControlWord(0x037F);
        EXPECT_EQ(after, c.after) << std::hex << c.before;
        // The whole read-modify-write lies between the two hook calls.
        ASSERT_EQ(hook.trace.wordAtDisable.size(), 1u);
        ASSERT_EQ(hook.trace.wordAtRestore.size(), 1u);
        EXPECT_EQ(hook.trace.wordAtDisable[0], c.before);
        EXPECT_EQ(hook.trace.wordAtRestore[0], c.after);
        EXPECT_EQ(hook.trace.restoredStates[0], 0x5A5A0001u) << "the state disable answered";
    }
}

TEST_F(FpPrimitivesTest, ControlWordPrimitives)
{
    WriteControlWord(0x0B7F);
    // Filled with ones so that a store of only 16 bits would leave 0xFFFF in the high half and
    // fail the check.
    uint32_t word = 0xFFFFFFFFu;
    FpuGetControlWord(&word);
    EXPECT_EQ(word, 0x0B7Fu) << "the high half is zeroed";

    FpuLoadControlWord(0x027F);
    EXPECT_EQ(ReadControlWord(), 0x027F);

    uint16_t old = 0;
    FpuSetControlWord(0x0F7F, &old);
    EXPECT_EQ(old, 0x027F);
    EXPECT_EQ(ReadControlWord(), 0x0F7F);
    // The old word is optional: with null the new word is still loaded.
    FpuSetControlWord(0x037F, nullptr);
    EXPECT_EQ(ReadControlWord(), 0x037F);
}

TEST_F(FpPrimitivesTest, StatusIsStoredAndCleared)
{
    RaiseX87Invalid();
    uint16_t status = 0;
    FpuStoreStatus(&status);
    // Only the six flags are compared, since the status word also holds condition codes and the
    // stack top.
    EXPECT_EQ(status & 0x3F, 0x01) << "invalid operation";
    FpuClearExceptions();
    EXPECT_EQ(ReadStatusWord() & 0xBF, 0) << "flags, stack fault and summary cleared";
}

TEST_F(FpPrimitivesTest, InitPutsTheUnitIntoItsStartState)
{
    // Precision, rounding and a pending flag all differ from the start state, so an initialisation
    // that did nothing would fail both checks.
    WriteControlWord(0x0C7F);
    RaiseX87Invalid();
    FpuInit();
    EXPECT_EQ(ReadControlWord(), 0x037F);
    EXPECT_EQ(ReadStatusWord(), 0);
}

TEST_F(FpPrimitivesTest, EnvironmentHoldsControlAndStatusAndMasksEverything)
{
    // Zero divide is unmasked (0x7B lacks 0x04) but invalid stays masked, so the next line can
    // raise its flag without trapping.
    WriteControlWord(0x0B7B);
    RaiseX87Invalid();
    HcFpuEnvironment environment;
    std::memset(&environment, 0xEE, sizeof environment);
    FpuStoreEnvironment(&environment);
    uint16_t afterwards = ReadControlWord();
    WriteControlWord(0x037F);
    // In this layout the control word is at offset 0 and the status word at offset 4. The 0xEE
    // fill makes a field that was not stored fail the comparison.
    EXPECT_EQ(U16At(environment.bytes, 0), 0x0B7B);
    EXPECT_EQ(U16At(environment.bytes, 4) & 0x3F, 0x01);
    EXPECT_EQ(afterwards, 0x0B7F) << "the store masks all x87 exceptions, as the instruction does";
}

// fldpi, save, restore, pop: the register contents survive the reinitialisation.
long double SaveAndRestoreWithPiOnTheStack(HcFpuSaveArea* area, uint16_t* wordBetween)
{
    long double popped;
    // Pushes pi onto the x87 register stack, where it must survive until the final store; the save
    // in between leaves the stack empty.
    __asm__ __volatile__("fldpi" ::: "memory");
    FpuSaveState(area);
    *wordBetween = ReadControlWord();
    FpuRestoreState(area);
    // Stores the full 80-bit value and pops it, which balances the push above.
    __asm__ __volatile__("fstpt %0" : "=m"(popped)::"memory");
    return popped;
}

TEST_F(FpPrimitivesTest, X87SaveReinitialisesAndRestoreGivesEverythingBack)
{
    const long double pi = 3.14159265358979323846264338327950288L;
    WriteControlWord(0x027F);  // 53-bit; nearest, so fldpi rounds as the literal does
    HcFpuSaveArea area;
    // The fill pattern ensures that matching bytes can only have come from the save.
    std::memset(&area, 0xEE, sizeof area);
    uint16_t wordBetween = 0;
    long double popped;
    {
        CTracingHook hook;
        popped = SaveAndRestoreWithPiOnTheStack(&area, &wordBetween);
        EXPECT_EQ(hook.trace.wordAtDisable.size(), 2u) << "save and restore each with interrupts off";
        EXPECT_EQ(hook.trace.restoredStates, (std::vector<uint64_t>{0x5A5A0001u, 0x5A5A0002u}));
    }
    uint16_t wordAfter = ReadControlWord();
    WriteControlWord(0x037F);

    EXPECT_EQ(U16At(area.bytes, 0), 0x027F);
    EXPECT_EQ(wordBetween, 0x037F) << "the save reinitialises the unit";
    EXPECT_EQ(wordAfter, 0x027F);
    // The registers follow the 28-byte environment, with st(0) first. Ten bytes are compared
    // because the rest of a long double is padding with no defined content.
    EXPECT_EQ(std::memcmp(area.bytes + 28, &pi, 10), 0) << "st(0) in the register area";
    EXPECT_EQ(std::memcmp(&popped, &pi, 10), 0);
}

TEST_F(FpPrimitivesTest, FxSaveAndRestoreCoverBothUnits)
{
    HcFpuFxSaveArea area;
    // The fxsave instruction faults on an operand that is not 16-byte aligned, so the test stops
    // here instead of crashing.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(&area) % 16, 0u);
    std::memset(&area, 0xEE, sizeof area);
    WriteControlWord(0x0A7F);
    WriteMxcsr(0xDF80);  // FTZ, up, DAZ clear
    FpuSaveStateFx(&area);
    EXPECT_EQ(U16At(area.bytes, 0), 0x0A7F);
    EXPECT_EQ(U32At(area.bytes, 24), 0xDF80u);

    // Both units are moved away from the saved values, so that finding 0x0A7F and 0xDF80 again
    // proves the restore loaded them.
    WriteControlWord(0x037F);
    WriteMxcsr(0x1F80);
    FpuRestoreStateFx(&area);
    uint16_t word = ReadControlWord();
    uint32_t mxcsr = ReadMxcsr();
    WriteMxcsr(0x1F80);
    EXPECT_EQ(word, 0x0A7F);
    EXPECT_EQ(mxcsr, 0xDF80u);
}

TEST_F(FpPrimitivesTest, RecordedNoOpStandsInWithoutAHostHook)
{
    FpuUnmaskInvalidZeroDivide();
    WriteControlWord(0x037F);
    // This is a copy of the counters, so it has to be fetched again after further calls.
    HcFpInterruptRecord record = HcFpDefaultInterruptRecord();
    EXPECT_EQ(record.disables, 1u);
    EXPECT_EQ(record.restores, 1u);
    EXPECT_TRUE(record.interruptsEnabled) << "the previous state came back";

    HcFpuSaveArea area;
    FpuSaveState(&area);
    FpuRestoreState(&area);
    HcFpuFxSaveArea fxArea;
    FpuSaveStateFx(&fxArea);
    FpuRestoreStateFx(&fxArea);
    FpuSetControlWord(0x037F, nullptr);
    record = HcFpDefaultInterruptRecord();
    // One from the preset, one from the save and one from the restore; the fxsave pair and the
    // plain control word load add none.
    EXPECT_EQ(record.disables, 3u) << "only the x87 presets, save and restore disable interrupts";
    EXPECT_EQ(record.restores, 3u);
    EXPECT_TRUE(record.interruptsEnabled);
}

TEST_F(FpPrimitivesTest, StoresIntoANullPointerDoNothing)
{
    // Differs from the start value 0x037F, so a save that skipped the store but still
    // reinitialised the unit would show.
    WriteControlWord(0x0A7F);
    FpuStoreStatus(nullptr);
    FpuStoreEnvironment(nullptr);
    FpuGetControlWord(nullptr);
    SseGetControl(nullptr);
    FpuSaveState(nullptr);
    FpuSaveStateFx(nullptr);
    EXPECT_EQ(ReadControlWord(), 0x0A7F) << "neither stored nor reinitialised";
    // The null check comes before interrupts are disabled, so even FpuSaveState leaves the record
    // untouched.
    EXPECT_EQ(HcFpDefaultInterruptRecord().disables, 0u);
}

TEST_F(FpPrimitivesTest, ResettingTheHookBringsBackTheRecordedNoOp)
{
    {
        CTracingHook hook;
        FpuUnmaskInvalidZeroDivide();
        WriteControlWord(0x037F);
    }
    EXPECT_EQ(HcFpDefaultInterruptRecord().disables, 0u) << "the host hook took the call";
    // Trace is null by now, so TracingDisable would dereference a null pointer if it were called;
    // the count of 1 below shows that the default record took the call.
    HcFpSetInterruptHook(TracingDisable, nullptr);  // half a hook is no hook
    FpuSetDoublePrecision();
    WriteControlWord(0x037F);
    EXPECT_EQ(HcFpDefaultInterruptRecord().disables, 1u);
    HcFpResetInterruptHook();
    EXPECT_EQ(HcFpDefaultInterruptRecord().disables, 0u);
}

// One word carries only one set of masks and rounding: a restore from the answer is exact only
// when the units agreed in 0xC3F. Where they did not, both units get the SSE unit's bits.
TEST_F(FpPrimitivesTest, RestoreOfUnitsThatDisagreedGivesBothTheSseBits)
{
    struct Case
    {
        uint16_t x87;
        uint32_t mxcsr;
        uint32_t answer;
        uint16_t x87After;
    };
    // In the second case 0x1D80 lacks the SSE zero-divide mask 0x200, which maps to 0x04, so the
    // masks become 0x3B. With the x87 precision 0x0300 and the disagreement bit the answer is
    // 0x8000033B.
    const Case cases[] = {
        {0x0B7F, 0x1F80, 0x8000033F, 0x037F},  // x87 rounding up is lost
        {0x037F, 0x1D80, 0x8000033B, 0x037B},  // the x87 takes the SSE's unmasked zero divide
        {0x027F, 0x1F80, 0x0000023F, 0x027F},  // precision alone is no disagreement
    };
    for (const Case& c : cases)
    {
        WriteControlWord(c.x87);
        WriteMxcsr(c.mxcsr);
        uint32_t answer = HcFpSetControl(HC_FP_CW_FILTER_PRESET, HC_FP_CW_ALL);
        // The disagreement bit may stay in the word passed back; the restored registers show no
        // trace of it.
        HcFpSetControl(answer, HC_FP_CW_ALL);
        uint16_t x87After = ReadControlWord();
        uint32_t mxcsrAfter = ReadMxcsr();
        WriteControlWord(0x037F);
        WriteMxcsr(0x1F80);
        EXPECT_EQ(answer, c.answer) << std::hex << c.x87;
        EXPECT_EQ(x87After, c.x87After) << std::hex << c.x87;
        EXPECT_EQ(mxcsrAfter, c.mxcsr) << "the SSE unit comes back exactly";
    }
}

}  // namespace
