// Time and delays of the kernel OS layer. OsQuerySystemTime is declared with the OS layer
// (SDK/Src/Os/HcOs.h).
#pragma once

#include <cstdint>

#include <ntddk.h>

// 100 ns units since start-up, one 64-bit load of the shared user-data page.
uint64_t OsQueryInterruptTime();
// Milliseconds since start-up, wrapping at 2^32.
uint32_t OsGetTickCount();
// The counter; its frequency goes to `frequency` when given.
int64_t OsQueryPerformanceCounter(LARGE_INTEGER* frequency);
// Sleeps do nothing above passive level and for 0; they are exact up to 429496 ms (or
// 429496729 us) and wrap beyond.
void OsSleep(uint32_t milliseconds);
void OsSleepUs(uint32_t microseconds);
void OsStallExecution(uint32_t microseconds);
// In 100 ns units; answers the resolution in force.
uint32_t OsSetTimerResolution(uint32_t resolution, uint32_t set);
