// The floating-point context of the kernel host: which routines save and restore the state of
// the units, chosen by the processor's FXSR feature, and the interrupt hook of the module's
// floating-point primitives.
#pragma once

#include <cstdint>

// Save and restore take the state buffer: 108 bytes for the x87 forms, 512 bytes aligned to 16
// for the FXSR forms. The after-save routine is called with 0.
typedef void (*OsFpuStateRoutine)(void* state);
typedef uint64_t (*OsFpuAfterSaveRoutine)(uint64_t argument);

extern OsFpuStateRoutine FpuSaveHook;
extern OsFpuStateRoutine FpuRestoreHook;
extern OsFpuAfterSaveRoutine FpuAfterSaveHook;

// FXSR: CPUID leaf 1, EDX bit 24.
constexpr uint32_t OS_CPUID_FEATURE_FXSR = 1u << 24;

// EDX of CPUID leaf 1 on the calling processor.
uint32_t OsCpuFeatureFlags();
// With FXSR: fxsave and fxrstor, and an after-save routine that clears the x87 flags and then
// clears and masks the SSE unit. Without: the x87 save and restore and an after-save routine
// that does nothing (the x87 save has already reinitialised the unit).
void OsSelectFpuContextRoutines(uint32_t featureFlags);
// The x87 defaults.
void OsResetFpuContextRoutines();
// The after-save routine of the FXSR choice; answers 0.
uint64_t OsFpuAfterSaveFx(uint64_t argument);
// The do-nothing after-save routine; answers 0.
uint64_t OsFpuAfterSaveNone(uint64_t argument);

// The module's primitives disable interrupts through the processor's interrupt flag.
void OsBindFpInterruptHook();
// At driver start: the interrupt hook, then the routines for the calling processor.
void OsInitFpuContext();
