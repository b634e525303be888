#include "OsFpuContext.h"

#include <ntddk.h>
#include "HcFpPrimitives.h"
#include "HcOs.h"

OsFpuStateRoutine FpuSaveHook = FpuSaveState;
OsFpuStateRoutine FpuRestoreHook = FpuRestoreState;
OsFpuAfterSaveRoutine FpuAfterSaveHook = OsFpuAfterSaveNone;

namespace
{
uint64_t DisableProcessorInterrupts()
{
    ULONG64 flags = __readeflags();
    _disable();
    return flags;
}

void RestoreProcessorInterrupts(uint64_t flags) { __writeeflags(flags); }
}  // namespace

uint32_t OsCpuFeatureFlags()
{
    int registers[4];
    __cpuidex(registers, 1, 0);
    return static_cast<uint32_t>(registers[3]);
}

uint64_t OsFpuAfterSaveFx(uint64_t)
{
    FpuClearExceptions();
    return SseClearAndMaskAll();
}

uint64_t OsFpuAfterSaveNone(uint64_t) { return 0; }

void OsSelectFpuContextRoutines(uint32_t featureFlags)
{
    if ((featureFlags & OS_CPUID_FEATURE_FXSR) == 0)
        return;
    FpuSaveHook = FpuSaveStateFx;
    FpuRestoreHook = FpuRestoreStateFx;
    FpuAfterSaveHook = OsFpuAfterSaveFx;
}

void OsResetFpuContextRoutines()
{
    FpuSaveHook = FpuSaveState;
    FpuRestoreHook = FpuRestoreState;
    FpuAfterSaveHook = OsFpuAfterSaveNone;
}

// The runtime's real-time context in the kernel saves the units with the routines above (fxsave
// or the x87 save): x87 and SSE only. Module code in this image keeps to them.
uint32_t OsFpuSavedState() { return 0; }

void OsBindFpInterruptHook() { HcFpSetInterruptHook(DisableProcessorInterrupts, RestoreProcessorInterrupts); }

void OsInitFpuContext()
{
    OsBindFpInterruptHook();
    OsSelectFpuContextRoutines(OsCpuFeatureFlags());
}
