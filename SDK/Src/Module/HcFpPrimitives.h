// One-instruction primitives on the calling processor's floating-point units (x87 and SSE),
// and the host hook they use where they must run with interrupts disabled.
#pragma once

#include <cstddef>
#include <cstdint>

// Save areas of the whole floating-point state.
constexpr size_t HC_FPU_ENVIRONMENT_SIZE = 28;  // fnstenv
constexpr size_t HC_FPU_SAVE_SIZE = 108;        // fnsave / frstor
constexpr size_t HC_FPU_FX_SAVE_SIZE = 512;     // fxsave / fxrstor, 16-byte aligned
constexpr size_t HC_FPU_FX_SAVE_ALIGNMENT = 16;

struct HcFpuEnvironment
{
    uint8_t bytes[HC_FPU_ENVIRONMENT_SIZE];
};
struct HcFpuSaveArea
{
    uint8_t bytes[HC_FPU_SAVE_SIZE];
};
struct alignas(HC_FPU_FX_SAVE_ALIGNMENT) HcFpuFxSaveArea
{
    uint8_t bytes[HC_FPU_FX_SAVE_SIZE];
};
static_assert(sizeof(HcFpuFxSaveArea) == HC_FPU_FX_SAVE_SIZE, "fxsave area");

// MXCSR fields.
constexpr uint32_t HC_MXCSR_FLAGS = 0x3F;
constexpr uint32_t HC_MXCSR_MASKS = 0x1F80;  // all six exceptions masked

// How the host disables interrupts on the calling processor. `disable` answers the previous
// state and `restore` puts it back. Without a host hook a recorded no-op stands in: it keeps a
// virtual interrupt flag per thread and counts its calls.
typedef uint64_t (*HcFpDisableInterruptsRoutine)();
typedef void (*HcFpRestoreInterruptsRoutine)(uint64_t previous);
// Null routines select the recorded no-op.
void HcFpSetInterruptHook(HcFpDisableInterruptsRoutine disable, HcFpRestoreInterruptsRoutine restore);

struct HcFpInterruptRecord
{
    uint64_t disables;
    uint64_t restores;
    bool interruptsEnabled;  // the virtual flag of the calling thread
};
// What the recorded no-op saw on the calling thread.
HcFpInterruptRecord HcFpDefaultInterruptRecord();
// Back to the recorded no-op with a clean record.
void HcFpResetInterruptHook();

// The primitives that store into the caller's memory do nothing for a null pointer.

// x87 unit. The primitives a filter's floating-point scope runs on every call are defined here,
// so that they compile to their one instruction in place.
void FpuInit();
inline void FpuClearExceptions() { __asm__ __volatile__("fnclex" ::: "memory"); }
inline void FpuStoreStatus(uint16_t* status)
{
    if (status != nullptr)
        __asm__ __volatile__("fnstsw %0" : "=m"(*status)::"memory");
}
// Stores the environment; as the instruction does, it then masks every x87 exception.
void FpuStoreEnvironment(HcFpuEnvironment* environment);
// Zeroes the word, then stores the control word into its low 16 bits.
inline void FpuGetControlWord(uint32_t* word)
{
    if (word == nullptr)
        return;
    uint16_t stored;
    __asm__ __volatile__("fnstcw %0" : "=m"(stored)::"memory");
    *word = stored;
}
// Loads the control word, then waits for the unit.
inline void FpuLoadControlWord(uint16_t word) { __asm__ __volatile__("fldcw %0\n\tfwait" ::"m"(word) : "memory"); }
// Stores the old control word when asked, then loads the new one.
void FpuSetControlWord(uint16_t newWord, uint16_t* oldWord);
// Interrupts disabled: invalid operation and zero divide unmasked (control word AND 0xFFFA).
void FpuUnmaskInvalidZeroDivide();
// Interrupts disabled: 53-bit precision, invalid operation and zero divide unmasked.
void FpuSetDoublePrecision();
// Interrupts disabled, direction flag cleared: saves the whole x87 state into 108 bytes, which
// also reinitialises the unit.
void FpuSaveState(void* state);
// Interrupts disabled: restores the whole x87 state from 108 bytes.
void FpuRestoreState(void* state);
// x87 and SSE state in the 512-byte area, which must be 16-byte aligned.
void FpuSaveStateFx(void* state);
void FpuRestoreStateFx(void* state);

// Vector units of the calling processor that its system has enabled (CPUID and XCR0), as the
// HC_OS_FP_STATE_* bits of HcOs.h: AVX with AVX2 instructions; AVX-512 Foundation on top.
uint32_t HcFpProcessorVectorState();

// SSE unit.
inline void SseGetControl(uint32_t* word)
{
    if (word != nullptr)
        __asm__ __volatile__("stmxcsr %0" : "=m"(*word)::"memory");
}
inline void SseSetControl(uint32_t word) { __asm__ __volatile__("ldmxcsr %0" ::"m"(word) : "memory"); }
// Clears the six exception flags; answers 0.
uint32_t SseClearExceptions();
// Clears the flags and masks all exceptions; answers 0.
uint32_t SseClearAndMaskAll();
// Clears the flags, unmasks invalid operation and zero divide and masks the rest; answers 0.
uint32_t SseUnmaskInvalidZeroDivide();

// SSE control in the environment's common layout: MXCSR masks (bits 7..12) to bits 0..5,
// rounding (13..14) to 10..11, precision fixed at 53 bits (0x200).
inline uint32_t HcFpSseToCommon(uint32_t mxcsr) { return ((mxcsr >> 7) & 0x3F) | (((mxcsr >> 13) & 3) << 10) | 0x200; }
// Writes masks and rounding of the common word into MXCSR; flags, DAZ and FTZ keep their values.
inline uint32_t HcFpCommonToSse(uint32_t mxcsr, uint32_t word)
{
    return (mxcsr & ~(HC_MXCSR_MASKS | (3u << 13))) | ((word & 0x3F) << 7) | (((word >> 10) & 3) << 13);
}
