/*
 * Thin calls over CE threads; the handle from OsCreateThread stays the caller's until
 * OsReleaseThread closes it.
 */
#include "OsThread.h"

void* OsCreateThread(OsThreadRoutine routine, void* argument)
{
    return CreateThread(nullptr, 0, routine, argument, 0, nullptr);
}

void OsReleaseThread(void* thread) { CloseHandle(thread); }

uint32_t OsWaitForObject(void* handle, uint32_t milliseconds) { return WaitForSingleObject(handle, milliseconds); }

uint32_t OsThreadStartHook() { return 0; }

uint32_t OsSetThreadPriority(void* thread, int32_t priority)
{
    // The system's answer is dropped, so 1 is no sign of success.
    CeSetThreadPriority(thread, priority);
    return 1;
}
