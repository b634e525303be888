/*
 * Builds IRQ masking, the cycle counter and the register accesses from single-instruction
 * routines. The masking functions read the CPSR before changing it, so their answers tell the
 * earlier state, and saved flags let guarded sections nest. The cycle counter is started by the
 * first read that has a place for its value, and ArmCycleCounterStarted remembers that.
 */
#include "OsArm.h"

#include "OsSync.h"

uint32_t ArmCycleCounterStarted = 0;

namespace
{
constexpr uint32_t kPmcrEnable = 0x1;
// The cycle counter (bit 31) and event counter 0.
constexpr uint32_t kCountersToEnable = 0x80000001u;

uint32_t IBit(uint32_t cpsr) { return (cpsr & OS_ARM_CPSR_I) != 0 ? 1 : 0; }
}  // namespace

uint32_t OsDisableInterrupts()
{
    uint32_t before = ArmInstructionMrsCpsr();
    ArmInstructionCpsidI();
    return IBit(before);
}

uint32_t OsEnableInterrupts()
{
    uint32_t before = ArmInstructionMrsCpsr();
    ArmInstructionCpsieI();
    return IBit(before);
}

uint32_t ArmIrqMasked() { return ArmInstructionMrsCpsr() & OS_ARM_CPSR_I; }

uint32_t ArmIrqsEnabled() { return IBit(ArmInstructionMrsCpsr()) ^ 1; }

void ArmSaveAndMaskIrqs(uint32_t* maskedHere)
{
    if (maskedHere != nullptr)
        *maskedHere = OsDisableInterrupts() ^ 1;
}

void ArmRestoreIrqs(uint32_t maskedHere)
{
    if (maskedHere != 0)
        OsEnableInterrupts();
}

uint32_t ArmMaskIrqs() { return OsDisableInterrupts() ^ 1; }

void ArmUnmaskIrqs(uint32_t) { OsEnableInterrupts(); }

uint32_t ArmSetIrqs(uint32_t enable) { return enable != 0 ? OsEnableInterrupts() : OsDisableInterrupts(); }

uint32_t ArmIrqRoutinesPresent() { return 1; }

void ArmReadMainId(uint32_t* value)
{
    if (value != nullptr)
        *value = ArmInstructionReadMainId();
}

void ArmReadCycleCounter(uint32_t* value)
{
    if (value == nullptr)
        return;
    if (ArmCycleCounterStarted == 0)
    {
        // Setting the enable bit by read and write back keeps the other control bits.
        ArmInstructionWritePmcr(ArmInstructionReadPmcr() | kPmcrEnable);
        ArmInstructionWriteCountEnableSet(kCountersToEnable);
        ArmCycleCounterStarted = 1;
    }
    *value = ArmInstructionReadCycleCount();
}

void ArmReadDebugC1C0(uint32_t* value)
{
    if (value != nullptr)
        *value = ArmInstructionReadDebugC1C0();
}

void ArmReadDebugC1C1(uint32_t* value)
{
    if (value != nullptr)
        *value = ArmInstructionReadDebugC1C1();
}

void ArmWriteDebugC6C0(uint32_t value) { ArmInstructionWriteDebugC6C0(value); }
void ArmWriteDebugC0C0(uint32_t value) { ArmInstructionWriteDebugC0C0(value); }
void ArmWriteDebugC0C1(uint32_t value) { ArmInstructionWriteDebugC0C1(value); }
void ArmWriteDebugC4C1(uint32_t value) { ArmInstructionWriteDebugC4C1(value); }
