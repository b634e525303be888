// The CE stand-in's virtual ARM processor: the instruction routines of the CE layer on a CPSR and
// a coprocessor register file per thread. CPSID and CPSIE act on the I bit; coprocessor reads
// answer what the register holds, writes store into it.
#include <atomic>
#include <map>

#include "HcCeProcessorControl.h"
#include "OsArm.h"
#include "OsArmEncoding.h"

namespace HcPlatform
{
namespace Ce
{
namespace
{
// A register is known by its instruction without the direction and the transfer register.
constexpr uint32_t kDirectionBit = 0x00100000u;

// Clearing the direction bit lets a read and a write of one register share a key, whichever
// transfer register the instruction names.
uint32_t RegisterOf(uint32_t instruction) { return instruction & ~(kDirectionBit | OS_A32_RT_FIELD); }

// Only two registers have a starting value; the others enter the map when first touched.
struct Processor
{
    uint32_t cpsr = VIRTUAL_CPSR_START;
    std::map<uint32_t, uint32_t> registers = {{RegisterOf(OS_A32_READ_MAIN_ID), VIRTUAL_MAIN_ID},
                                              {RegisterOf(OS_A32_READ_PMCR), VIRTUAL_PMCR_START}};
    std::vector<CoprocessorAccess> accesses;
};

// One per thread, so its state needs no lock, and a thread sees neither the registers nor the
// accesses of another. MaskCalls is shared by all threads and therefore atomic.
thread_local Processor Current;
std::atomic<uint64_t> MaskCalls{0};

uint32_t Read(uint32_t instruction)
{
    // The map inserts 0 for a register not yet present, so reading an unset one answers 0.
    uint32_t value = Current.registers[RegisterOf(instruction)];
    Current.accesses.push_back(CoprocessorAccess{false, instruction, value});
    return value;
}

void Write(uint32_t instruction, uint32_t value)
{
    // Logs the value as passed, before it is merged with what the register holds.
    Current.accesses.push_back(CoprocessorAccess{true, instruction, value});
    uint32_t& stored = Current.registers[RegisterOf(instruction)];
    // Writing the count-enable set can add bits but not clear them: 0x1 stored and 0x80000000
    // written leave 0x80000001. Any other write replaces the value.
    stored = instruction == OS_A32_WRITE_COUNT_ENABLE_SET ? stored | value : value;
}
}  // namespace

uint32_t Cpsr() { return Current.cpsr; }
void SetCpsr(uint32_t cpsr) { Current.cpsr = cpsr; }
bool IrqMasked() { return (Current.cpsr & OS_ARM_CPSR_I) != 0; }
void SetIrqMasked(bool masked) { Current.cpsr = masked ? Current.cpsr | OS_ARM_CPSR_I : Current.cpsr & ~OS_ARM_CPSR_I; }
uint64_t IrqMaskCalls() { return MaskCalls.load(); }
std::vector<CoprocessorAccess> CoprocessorAccesses() { return Current.accesses; }
void SetCoprocessorRegister(uint32_t readInstruction, uint32_t value)
{
    Current.registers[RegisterOf(readInstruction)] = value;
}
uint32_t CoprocessorRegister(uint32_t readInstruction) { return Current.registers[RegisterOf(readInstruction)]; }

void ResetProcessor()
{
    // Resets the calling thread's processor; those of other threads keep their registers and
    // accesses.
    Current = Processor{};
    MaskCalls = 0;
}

}  // namespace Ce
}  // namespace HcPlatform

using namespace HcPlatform::Ce;

uint32_t ArmInstructionMrsCpsr() { return Current.cpsr; }

void ArmInstructionCpsidI()
{
    // Counted even when IRQs are already masked, so nested masking shows in the count.
    ++MaskCalls;
    Current.cpsr |= OS_ARM_CPSR_I;
}

void ArmInstructionCpsieI() { Current.cpsr &= ~OS_ARM_CPSR_I; }

uint32_t ArmInstructionReadMainId() { return Read(OS_A32_READ_MAIN_ID); }
uint32_t ArmInstructionReadPmcr() { return Read(OS_A32_READ_PMCR); }
void ArmInstructionWritePmcr(uint32_t value) { Write(OS_A32_WRITE_PMCR, value); }
void ArmInstructionWriteCountEnableSet(uint32_t value) { Write(OS_A32_WRITE_COUNT_ENABLE_SET, value); }
// The cycle count does not advance by itself; it answers the value last stored, or 0.
uint32_t ArmInstructionReadCycleCount() { return Read(OS_A32_READ_CYCLE_COUNT); }
uint32_t ArmInstructionReadDebugC1C0() { return Read(OS_A32_READ_DEBUG_C1C0); }
uint32_t ArmInstructionReadDebugC1C1() { return Read(OS_A32_READ_DEBUG_C1C1); }
void ArmInstructionWriteDebugC6C0(uint32_t value) { Write(OS_A32_WRITE_DEBUG_C6C0, value); }
void ArmInstructionWriteDebugC0C0(uint32_t value) { Write(OS_A32_WRITE_DEBUG_C0C0, value); }
void ArmInstructionWriteDebugC0C1(uint32_t value) { Write(OS_A32_WRITE_DEBUG_C0C1, value); }
void ArmInstructionWriteDebugC4C1(uint32_t value) { Write(OS_A32_WRITE_DEBUG_C4C1, value); }
