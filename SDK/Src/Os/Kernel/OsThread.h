// System threads of the kernel OS layer.
#pragma once

#include <cstdint>

#include <ntddk.h>

// The routine a thread runs; it ends the thread with OsTerminateThread.
typedef PKSTART_ROUTINE OsThreadRoutine;

// A new system thread running the routine, as its referenced thread object (no handle stays
// open), or null when it cannot be made or referenced. The caller drops the reference with
// OsDereferenceObject; the object can be waited on with OsWaitForObject.
void* OsCreateThread(OsThreadRoutine routine, void* argument);
void OsDereferenceObject(void* object);
// Ends the calling system thread.
void OsTerminateThread(NTSTATUS status);
// Answers 1.
uint32_t OsSetThreadPriority(void* thread, int32_t priority);
// The calling thread onto the processors of the mask, then a delay of one unit so that it moves
// to one of them; the status of the first step. STATUS_UNSUCCESSFUL above passive level.
NTSTATUS OsSetThreadAffinity(uint64_t mask);
