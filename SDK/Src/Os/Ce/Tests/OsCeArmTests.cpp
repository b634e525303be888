// The ARM routines on the virtual processor: what each answers and leaves in the CPSR, the
// counters started once, the coprocessor accesses, and the instruction words the real routines
// are made of.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "HcCeProcessorControl.h"
#include "OsArm.h"
#include "OsArmEncoding.h"
#include "OsSync.h"

namespace Ce = HcPlatform::Ce;

namespace
{
// The encodings as the architecture manual gives them, the transfer register masked.
TEST(OsCeArmEncoding, InstructionWords)
{
    // Each row pairs an instruction word from the encoding header with the word it must equal. The
    // expected words already have zero in the register field.
    struct Row
    {
        uint32_t word;
        uint32_t expected;
    };
    const Row rows[] = {
        {OS_A32_MRS_CPSR, 0xE10F0000u},
        {OS_A32_CPSID_I, 0xF10C0080u},
        {OS_A32_CPSIE_I, 0xF1080080u},
        {OS_A32_READ_MAIN_ID, 0xEE100F10u},
        {OS_A32_READ_PMCR, 0xEE190F1Cu},
        {OS_A32_WRITE_PMCR, 0xEE090F1Cu},
        {OS_A32_WRITE_COUNT_ENABLE_SET, 0xEE090F3Cu},
        {OS_A32_READ_CYCLE_COUNT, 0xEE190F1Du},
        {OS_A32_READ_DEBUG_C1C0, 0xEE110E10u},
        {OS_A32_READ_DEBUG_C1C1, 0xEE110E11u},
        {OS_A32_WRITE_DEBUG_C6C0, 0xEE060E10u},
        {OS_A32_WRITE_DEBUG_C0C0, 0xEE000E10u},
        {OS_A32_WRITE_DEBUG_C0C1, 0xEE000E11u},
        {OS_A32_WRITE_DEBUG_C4C1, 0xEE040E11u},
    };
    for (const Row& row : rows)
    {
        // The register field is cleared on both sides here, so a wrong opcode and a wrong register
        // fail on separate lines.
        EXPECT_EQ(row.word & ~OS_A32_RT_FIELD, row.expected & ~OS_A32_RT_FIELD) << std::hex << row.expected;
        EXPECT_EQ(row.word & OS_A32_RT_FIELD, 0u) << "the routines move their value in r0";
    }
}

// One routine is called twice, first with IRQs unmasked and then with IRQs masked. For each call
// the row holds the answer and whether IRQs are masked afterwards.
struct IrqRow
{
    const char* routine;
    // Every routine is wrapped to the same signature. Those without an answer return 0 from the
    // lambda, and the saving routine returns the flag it stored.
    std::function<uint32_t()> call;
    uint32_t answerUnmasked;
    bool maskedAfterUnmasked;
    uint32_t answerMasked;
    bool maskedAfterMasked;
};

TEST(OsCeArm, EachIrqRoutineFromEitherState)
{
    // Starts at 7, which neither call may leave behind: the save must store 1 from unmasked and 0
    // from masked.
    uint32_t flag = 7;
    const IrqRow rows[] = {
        {"disable", [] { return OsDisableInterrupts(); }, 0, true, 1, true},
        {"enable", [] { return OsEnableInterrupts(); }, 0, false, 1, false},
        {"masked", [] { return ArmIrqMasked(); }, 0, false, 0x80, true},
        {"enabled", [] { return ArmIrqsEnabled(); }, 1, false, 0, true},
        {"save and mask", [&] { ArmSaveAndMaskIrqs(&flag); return flag; }, 1, true, 0, true},
        {"mask", [] { return ArmMaskIrqs(); }, 1, true, 0, true},
        {"unmask", [] { ArmUnmaskIrqs(0); return 0u; }, 0, false, 0, false},
        {"set 1", [] { return ArmSetIrqs(1); }, 0, false, 1, false},
        {"set 0", [] { return ArmSetIrqs(0); }, 0, true, 1, true},
        {"restore 0", [] { ArmRestoreIrqs(0); return 0u; }, 0, false, 0, true},
        {"restore 1", [] { ArmRestoreIrqs(1); return 0u; }, 0, false, 0, false},
        {"present", [] { return ArmIrqRoutinesPresent(); }, 1, false, 1, true},
    };
    for (const IrqRow& row : rows)
    {
        // Other CPSR bits (here FIQs masked, system mode) are never touched.
        Ce::SetCpsr(0x5F & ~OS_ARM_CPSR_I);
        EXPECT_EQ(row.call(), row.answerUnmasked) << row.routine << " from unmasked";
        EXPECT_EQ(Ce::IrqMasked(), row.maskedAfterUnmasked) << row.routine << " from unmasked";
        EXPECT_EQ(Ce::Cpsr() & ~OS_ARM_CPSR_I, 0x5Fu & ~OS_ARM_CPSR_I);
        // The state is set afresh, so the second call does not depend on what the first one left.
        Ce::SetCpsr(0x5F | OS_ARM_CPSR_I);
        EXPECT_EQ(row.call(), row.answerMasked) << row.routine << " from masked";
        EXPECT_EQ(Ce::IrqMasked(), row.maskedAfterMasked) << row.routine << " from masked";
    }
}

TEST(OsCeArm, SaveAndMaskThenRestoreKeepsTheStateAndUnmaskAlwaysEnables)
{
    for (bool masked : {false, true})
    {
        Ce::SetIrqMasked(masked);
        uint32_t maskedHere = 7;
        ArmSaveAndMaskIrqs(&maskedHere);
        EXPECT_TRUE(Ce::IrqMasked());
        // From unmasked the saved flag is 1 and the restore enables IRQs again. From masked it is
        // 0 and the restore leaves them masked.
        ArmRestoreIrqs(maskedHere);
        EXPECT_EQ(Ce::IrqMasked(), masked);
        // The argument is 0 in one pass and 1 in the other, and both must end unmasked, so it has
        // no say in the result.
        ArmUnmaskIrqs(static_cast<uint32_t>(masked));
        EXPECT_FALSE(Ce::IrqMasked());
    }
    // IRQs start enabled here, so a mask applied despite the null pointer would be seen.
    Ce::SetIrqMasked(false);
    ArmSaveAndMaskIrqs(nullptr);
    EXPECT_FALSE(Ce::IrqMasked()) << "no place for the flag: nothing done";
}

TEST(OsCeArm, EachProcessorHasItsOwnMask)
{
    uint64_t before = Ce::IrqMaskCalls();
    EXPECT_EQ(OsDisableInterrupts(), 0u);
    // A second thread plays another processor. It starts unmasked although this thread has just
    // masked its own IRQs.
    std::thread other([] {
        EXPECT_FALSE(Ce::IrqMasked());
        EXPECT_EQ(OsDisableInterrupts(), 0u);
        EXPECT_EQ(OsEnableInterrupts(), 1u);
    });
    other.join();
    EXPECT_TRUE(Ce::IrqMasked());
    EXPECT_EQ(OsEnableInterrupts(), 1u);
    // Only this thread's disable and enable are counted. The two calls in the other thread do not
    // add to it.
    EXPECT_EQ(Ce::IrqMaskCalls(), before + 2);
}

TEST(OsCeArm, TheCycleCounterIsStartedOnce)
{
    // A virtual coprocessor register is addressed by the word of the instruction that reads it.
    Ce::SetCoprocessorRegister(OS_A32_READ_CYCLE_COUNT, 123456);
    uint32_t count = 0;
    ArmReadCycleCounter(&count);
    EXPECT_EQ(count, 123456u);
    ArmReadCycleCounter(&count);
    auto accesses = Ce::CoprocessorAccesses();
    // The first call reads and writes the control register, enables the counters and then reads
    // the count. The second call adds just one more count read. The list holds only if the counter
    // was not started before this test.
    const std::vector<std::pair<bool, uint32_t>> expected = {
        {false, OS_A32_READ_PMCR},           {true, OS_A32_WRITE_PMCR},       {true, OS_A32_WRITE_COUNT_ENABLE_SET},
        {false, OS_A32_READ_CYCLE_COUNT},    {false, OS_A32_READ_CYCLE_COUNT},
    };
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(accesses.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(accesses[i].write, expected[i].first) << i;
        EXPECT_EQ(accesses[i].instruction, expected[i].second) << i;
    }
    EXPECT_EQ(accesses[1].value, Ce::VIRTUAL_PMCR_START | 1) << "the enable bit OR-ed into what was read";
    // Bit 31 enables the cycle counter and bit 0 the first event counter.
    EXPECT_EQ(accesses[2].value, 0x80000001u) << "the cycle counter and event counter 0";
    EXPECT_EQ(ArmCycleCounterStarted, 1u);
    // A null output adds no access at all.
    ArmReadCycleCounter(nullptr);
    EXPECT_EQ(Ce::CoprocessorAccesses().size(), expected.size());
}

TEST(OsCeArm, MainIdAndDebugRegisters)
{
    uint32_t value = 0;
    ArmReadMainId(&value);
    EXPECT_EQ(value, Ce::VIRTUAL_MAIN_ID);
    // The two debug registers get different values, so a swapped encoding would show in the
    // answers.
    Ce::SetCoprocessorRegister(OS_A32_READ_DEBUG_C1C0, 0x11);
    Ce::SetCoprocessorRegister(OS_A32_READ_DEBUG_C1C1, 0x22);
    ArmReadDebugC1C0(&value);
    EXPECT_EQ(value, 0x11u);
    ArmReadDebugC1C1(&value);
    EXPECT_EQ(value, 0x22u);
    ArmWriteDebugC6C0(6);
    ArmWriteDebugC0C0(0);
    ArmWriteDebugC0C1(1);
    ArmWriteDebugC4C1(4);
    // The three null reads must leave no trace, so the list below ends with the last write.
    ArmReadMainId(nullptr);
    ArmReadDebugC1C0(nullptr);
    ArmReadDebugC1C1(nullptr);
    auto accesses = Ce::CoprocessorAccesses();
    // Each pair is an instruction and the value it moved, in call order. A write of 0 is recorded
    // like any other.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {OS_A32_READ_MAIN_ID, Ce::VIRTUAL_MAIN_ID}, {OS_A32_READ_DEBUG_C1C0, 0x11}, {OS_A32_READ_DEBUG_C1C1, 0x22},
        {OS_A32_WRITE_DEBUG_C6C0, 6},               {OS_A32_WRITE_DEBUG_C0C0, 0},   {OS_A32_WRITE_DEBUG_C0C1, 1},
        {OS_A32_WRITE_DEBUG_C4C1, 4},
    };
    ASSERT_EQ(accesses.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(accesses[i].instruction, expected[i].first) << i;
        EXPECT_EQ(accesses[i].value, expected[i].second) << i;
    }
}

}  // namespace
