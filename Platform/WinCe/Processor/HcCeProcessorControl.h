// Test controls of the CE stand-in's virtual ARM processor, which runs the CE layer's instruction
// routines on builds and in tests that have no CE processor: per thread (each thread a processor
// of its own) a CPSR and a coprocessor register file.
#pragma once

#include <cstdint>
#include <vector>

namespace HcPlatform
{
namespace Ce
{

// A processor starts in supervisor mode (0x13) with IRQs and FIQs enabled.
constexpr uint32_t VIRTUAL_CPSR_START = 0x13;
constexpr uint32_t VIRTUAL_MAIN_ID = 0x412FC0F1;  // a Cortex-A15
constexpr uint32_t VIRTUAL_PMCR_START = 0x41093000;

uint32_t Cpsr();
void SetCpsr(uint32_t cpsr);
bool IrqMasked();
void SetIrqMasked(bool masked);
// CPSID i on any processor.
uint64_t IrqMaskCalls();

// Coprocessor accesses of the calling processor, by their instruction word (OsArmEncoding.h).
struct CoprocessorAccess
{
    bool write;
    uint32_t instruction;
    uint32_t value;
};
std::vector<CoprocessorAccess> CoprocessorAccesses();
// What reads of the register answer; a write of the register stores into the same place
// (the count-enable set ORs into its bits).
void SetCoprocessorRegister(uint32_t readInstruction, uint32_t value);
uint32_t CoprocessorRegister(uint32_t readInstruction);

// The calling processor back to its start (the mask count of all processors too).
void ResetProcessor();

}  // namespace Ce
}  // namespace HcPlatform
