// CE time: system time, performance counter, tick count, interrupt time, sleeps and the busy
// wait. OsQuerySystemTime is declared with the OS layer (HcOs.h).
#pragma once

#include <cstdint>

#include <windows.h>
#include "HcOs.h"

// Cached by OsStallExecution on first use (0 until then, and again after a failed query).
extern uint64_t OsStallFrequency;
extern uint32_t OsStallTicksPerMicrosecond;

// The counter, 0 when it cannot be read; the frequency goes to `frequency` when given.
int64_t OsQueryPerformanceCounter(LARGE_INTEGER* frequency);
// Milliseconds since start, wrapping at 2^32.
uint32_t OsGetTickCount();
// 100-ns units since start, in steps of one millisecond.
uint64_t OsQueryInterruptTime();
void OsSleep(uint32_t milliseconds);
// Rounded up to whole milliseconds in 32-bit arithmetic.
void OsSleepUs(uint32_t microseconds);
// Busy wait on the performance counter; returns at once when the counter is not available.
void OsStallExecution(uint32_t microseconds);
