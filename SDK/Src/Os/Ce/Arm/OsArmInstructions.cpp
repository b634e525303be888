// The instruction routines of the ARM routines (OsArm.h) as real A32 code: each routine is its
// one instruction, emitted as the word of OsArmEncoding.h with r0 as the transfer register, and
// the return. Built for 32-bit ARM only, in A32 state.
#include "OsArm.h"
#include "OsArmEncoding.h"

#define OS_A32_ROUTINE __attribute__((target("arm"), noinline))
#define OS_A32_INLINE __attribute__((target("arm"), always_inline)) inline

namespace
{
template <uint32_t Instruction>
OS_A32_INLINE uint32_t Read()
{
    register uint32_t r0 asm("r0");
    asm volatile(".inst %c1" : "=r"(r0) : "i"(Instruction) : "memory");
    return r0;
}

template <uint32_t Instruction>
OS_A32_INLINE void Write(uint32_t value)
{
    register uint32_t r0 asm("r0") = value;
    asm volatile(".inst %c0" : : "i"(Instruction), "r"(r0) : "memory");
}

template <uint32_t Instruction>
OS_A32_INLINE void Execute()
{
    asm volatile(".inst %c0" : : "i"(Instruction) : "memory");
}
}  // namespace

OS_A32_ROUTINE uint32_t ArmInstructionMrsCpsr() { return Read<OS_A32_MRS_CPSR>(); }
OS_A32_ROUTINE void ArmInstructionCpsidI() { Execute<OS_A32_CPSID_I>(); }
OS_A32_ROUTINE void ArmInstructionCpsieI() { Execute<OS_A32_CPSIE_I>(); }
OS_A32_ROUTINE uint32_t ArmInstructionReadMainId() { return Read<OS_A32_READ_MAIN_ID>(); }
OS_A32_ROUTINE uint32_t ArmInstructionReadPmcr() { return Read<OS_A32_READ_PMCR>(); }
OS_A32_ROUTINE void ArmInstructionWritePmcr(uint32_t value) { Write<OS_A32_WRITE_PMCR>(value); }
OS_A32_ROUTINE void ArmInstructionWriteCountEnableSet(uint32_t value) { Write<OS_A32_WRITE_COUNT_ENABLE_SET>(value); }
OS_A32_ROUTINE uint32_t ArmInstructionReadCycleCount() { return Read<OS_A32_READ_CYCLE_COUNT>(); }
OS_A32_ROUTINE uint32_t ArmInstructionReadDebugC1C0() { return Read<OS_A32_READ_DEBUG_C1C0>(); }
OS_A32_ROUTINE uint32_t ArmInstructionReadDebugC1C1() { return Read<OS_A32_READ_DEBUG_C1C1>(); }
OS_A32_ROUTINE void ArmInstructionWriteDebugC6C0(uint32_t value) { Write<OS_A32_WRITE_DEBUG_C6C0>(value); }
OS_A32_ROUTINE void ArmInstructionWriteDebugC0C0(uint32_t value) { Write<OS_A32_WRITE_DEBUG_C0C0>(value); }
OS_A32_ROUTINE void ArmInstructionWriteDebugC0C1(uint32_t value) { Write<OS_A32_WRITE_DEBUG_C0C1>(value); }
OS_A32_ROUTINE void ArmInstructionWriteDebugC4C1(uint32_t value) { Write<OS_A32_WRITE_DEBUG_C4C1>(value); }
