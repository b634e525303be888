/*
 * Wraps the kernel's system-thread calls. OsCreateThread hands out a referenced thread object,
 * which OsSetThreadPriority takes and OsDereferenceObject releases, while OsTerminateThread and
 * OsSetThreadAffinity act on the calling thread.
 */
#include "OsThread.h"

void* OsCreateThread(OsThreadRoutine routine, void* argument)
{
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, routine, argument)))
        return nullptr;
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &object, nullptr);
    // Closed whether or not the reference was taken; on success the object's own reference keeps
    // it valid without the handle.
    ZwClose(handle);
    return NT_SUCCESS(status) ? object : nullptr;
}

void OsDereferenceObject(void* object) { ObfDereferenceObject(object); }

void OsTerminateThread(NTSTATUS status) { PsTerminateSystemThread(status); }

uint32_t OsSetThreadPriority(void* thread, int32_t priority)
{
    KeSetPriorityThread(static_cast<PKTHREAD>(thread), priority);
    return 1;
}

NTSTATUS OsSetThreadAffinity(uint64_t mask)
{
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = ZwSetInformationThread(NtCurrentThread(), ThreadAffinityMask, &mask, sizeof mask);
    LARGE_INTEGER oneUnit;
    // Negative means relative to now: -1 is 100 ns. The delay follows even when the mask was
    // refused.
    oneUnit.QuadPart = -1;
    KeDelayExecutionThread(KernelMode, 0, &oneUnit);
    return status;
}
