// Threads of the CE OS layer.
#pragma once

#include <cstdint>

#include <windows.h>

// The routine a thread runs; the thread ends when it returns.
typedef LPTHREAD_START_ROUTINE OsThreadRoutine;

// A new thread running at once with the default stack, as its handle, or null.
void* OsCreateThread(OsThreadRoutine routine, void* argument);
// Closes the handle; the thread runs on.
void OsReleaseThread(void* thread);
// The raw CE wait result; here 0 ms tests the object without waiting.
uint32_t OsWaitForObject(void* handle, uint32_t milliseconds);
// What the framework's port threads call first in this build; answers 0.
uint32_t OsThreadStartHook();
// CE priorities (0 highest to 255); answers 1.
uint32_t OsSetThreadPriority(void* thread, int32_t priority);
