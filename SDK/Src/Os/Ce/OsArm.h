// The CE layer's routines that touch the ARM processor: IRQ masking (the run-as-device lock of
// the guarded sections, with OsDisableInterrupts and OsEnableInterrupts of OsSync.h), the main
// id, the cycle counter and single debug-coprocessor accesses. They act on the calling processor
// only. They are made of the instruction routines below, one A32 instruction each (their words
// in OsArmEncoding.h): real code on 32-bit ARM builds (Arm/), the CE stand-in's virtual
// processor elsewhere and in the tests.
#pragma once

#include <cstdint>

// The CPSR's IRQ mask bit.
constexpr uint32_t OS_ARM_CPSR_I = 0x80;

// 0x80 while IRQs are masked, else 0.
uint32_t ArmIrqMasked();
// 1 while IRQs are enabled.
uint32_t ArmIrqsEnabled();
// Masks IRQs; the flag becomes 1 when this call masked them, 0 when they were masked already.
void ArmSaveAndMaskIrqs(uint32_t* maskedHere);
// Unmasks IRQs only for a non-zero flag (one ArmSaveAndMaskIrqs gave).
void ArmRestoreIrqs(uint32_t maskedHere);
// Masks IRQs; 1 when this call masked them.
uint32_t ArmMaskIrqs();
// Unmasks IRQs, whatever the argument.
void ArmUnmaskIrqs(uint32_t unused);
// Unmasks for a non-zero argument, else masks; answers the I bit as it was (1 masked).
uint32_t ArmSetIrqs(uint32_t enable);
// Answers 1: the routines are there.
uint32_t ArmIrqRoutinesPresent();

// The main id register.
void ArmReadMainId(uint32_t* value);
// The cycle-count register. The first call starts the counters: the performance-monitor
// control's enable bit, then the cycle counter and event counter 0 in the count-enable set.
void ArmReadCycleCounter(uint32_t* value);
// Whether the counters were started; a plain flag, as each call on one processor sees it.
extern uint32_t ArmCycleCounterStarted;
// Debug-coprocessor registers (CRn, CRm, opc2).
void ArmReadDebugC1C0(uint32_t* value);
void ArmReadDebugC1C1(uint32_t* value);
void ArmWriteDebugC6C0(uint32_t value);
void ArmWriteDebugC0C0(uint32_t value);
void ArmWriteDebugC0C1(uint32_t value);
void ArmWriteDebugC4C1(uint32_t value);

// The instructions. Those of coprocessors 14 and 15 are privileged.
uint32_t ArmInstructionMrsCpsr();
void ArmInstructionCpsidI();
void ArmInstructionCpsieI();
uint32_t ArmInstructionReadMainId();
uint32_t ArmInstructionReadPmcr();
void ArmInstructionWritePmcr(uint32_t value);
void ArmInstructionWriteCountEnableSet(uint32_t value);
uint32_t ArmInstructionReadCycleCount();
uint32_t ArmInstructionReadDebugC1C0();
uint32_t ArmInstructionReadDebugC1C1();
void ArmInstructionWriteDebugC6C0(uint32_t value);
void ArmInstructionWriteDebugC0C0(uint32_t value);
void ArmInstructionWriteDebugC0C1(uint32_t value);
void ArmInstructionWriteDebugC4C1(uint32_t value);
