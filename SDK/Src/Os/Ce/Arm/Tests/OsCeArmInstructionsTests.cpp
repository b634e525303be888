// The real A32 routines on a 32-bit ARM build. Under qemu-user the process runs unprivileged:
// the CPSR reads user mode with IRQs enabled, CPSID and CPSIE change nothing, the privileged
// coprocessor accesses end the process with SIGILL (all but the debug ROM address read, which
// qemu answers with 0). Their effect needs a CE device.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "OsArm.h"
#include "OsArmEncoding.h"
#include "OsSync.h"

namespace
{
// The instruction word among the first words of the routine's code (an unoptimised build
// opens a frame first).
bool CodeHolds(const void* routine, uint32_t word)
{
    const uint8_t* code = static_cast<const uint8_t*>(routine);
    for (int index = 0; index < 16; ++index)
    {
        uint32_t found;
        std::memcpy(&found, code + 4 * index, 4);
        if (found == word)
            return true;
    }
    return false;
}

template <class Routine>
const void* CodeOf(Routine routine)
{
    // An A32 routine's address has bit 0 clear.
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(routine) & ~uintptr_t{1});
}

TEST(OsCeArmA32, EachRoutineIsItsInstruction)
{
    struct Row
    {
        const void* code;
        uint32_t word;
    };
    const Row rows[] = {
        {CodeOf(&ArmInstructionMrsCpsr), OS_A32_MRS_CPSR},
        {CodeOf(&ArmInstructionCpsidI), OS_A32_CPSID_I},
        {CodeOf(&ArmInstructionCpsieI), OS_A32_CPSIE_I},
        {CodeOf(&ArmInstructionReadMainId), OS_A32_READ_MAIN_ID},
        {CodeOf(&ArmInstructionReadPmcr), OS_A32_READ_PMCR},
        {CodeOf(&ArmInstructionWritePmcr), OS_A32_WRITE_PMCR},
        {CodeOf(&ArmInstructionWriteCountEnableSet), OS_A32_WRITE_COUNT_ENABLE_SET},
        {CodeOf(&ArmInstructionReadCycleCount), OS_A32_READ_CYCLE_COUNT},
        {CodeOf(&ArmInstructionReadDebugC1C0), OS_A32_READ_DEBUG_C1C0},
        {CodeOf(&ArmInstructionReadDebugC1C1), OS_A32_READ_DEBUG_C1C1},
        {CodeOf(&ArmInstructionWriteDebugC6C0), OS_A32_WRITE_DEBUG_C6C0},
        {CodeOf(&ArmInstructionWriteDebugC0C0), OS_A32_WRITE_DEBUG_C0C0},
        {CodeOf(&ArmInstructionWriteDebugC0C1), OS_A32_WRITE_DEBUG_C0C1},
        {CodeOf(&ArmInstructionWriteDebugC4C1), OS_A32_WRITE_DEBUG_C4C1},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(CodeHolds(row.code, row.word)) << std::hex << row.word;
}

TEST(OsCeArmA32, IrqRoutinesAnswerAsForUnmaskedIrqs)
{
    EXPECT_EQ(ArmInstructionMrsCpsr() & 0x1F, 0x10u) << "user mode";
    EXPECT_EQ(OsDisableInterrupts(), 0u);
    EXPECT_EQ(ArmIrqMasked(), 0u) << "CPSID does nothing unprivileged";
    EXPECT_EQ(ArmIrqsEnabled(), 1u);
    uint32_t maskedHere = 7;
    ArmSaveAndMaskIrqs(&maskedHere);
    EXPECT_EQ(maskedHere, 1u);
    ArmRestoreIrqs(maskedHere);
    EXPECT_EQ(ArmMaskIrqs(), 1u);
    EXPECT_EQ(ArmSetIrqs(0), 0u);
    EXPECT_EQ(OsEnableInterrupts(), 0u);
    EXPECT_EQ(ArmIrqMasked(), 0u);
    EXPECT_EQ(ArmIrqRoutinesPresent(), 1u);
    uint32_t value = 7;
    ArmReadDebugC1C0(&value);
    EXPECT_EQ(value, 0u) << "the debug ROM address as qemu answers it";
}

TEST(OsCeArmA32Death, PrivilegedInstructionsAreIllegalUnprivileged)
{
    uint32_t value = 0;
    EXPECT_EXIT(ArmReadMainId(&value), testing::KilledBySignal(SIGILL), "");
    EXPECT_EXIT(ArmReadCycleCounter(&value), testing::KilledBySignal(SIGILL), "");
    EXPECT_EXIT(ArmInstructionWritePmcr(1), testing::KilledBySignal(SIGILL), "");
    EXPECT_EXIT(ArmInstructionWriteCountEnableSet(0x80000001u), testing::KilledBySignal(SIGILL), "");
    EXPECT_EXIT(ArmInstructionReadCycleCount(), testing::KilledBySignal(SIGILL), "");
    EXPECT_EXIT(ArmReadDebugC1C1(&value), testing::KilledBySignal(SIGILL), "");
    EXPECT_EXIT(ArmWriteDebugC6C0(1), testing::KilledBySignal(SIGILL), "");
    EXPECT_EXIT(ArmWriteDebugC0C0(1), testing::KilledBySignal(SIGILL), "");
    EXPECT_EXIT(ArmWriteDebugC0C1(1), testing::KilledBySignal(SIGILL), "");
    EXPECT_EXIT(ArmWriteDebugC4C1(1), testing::KilledBySignal(SIGILL), "");
    EXPECT_EQ(ArmCycleCounterStarted, 0u) << "the counters did not start in this process";
}

}  // namespace
