/*
 * Reads the system's clocks and waits, either by sleeping or, in OsStallExecution, by polling the
 * performance counter. The stall's tick rate is worked out on the first call and kept in two
 * globals.
 */
#include "OsTime.h"

uint64_t OsStallFrequency = 0;
uint32_t OsStallTicksPerMicrosecond = 0;

void OsQuerySystemTime(uint64_t* time)
{
    if (time == nullptr)
        return;
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME converted;
    if (!SystemTimeToFileTime(&now, &converted))
    {
        *time = 0;
        return;
    }
    *time = (static_cast<uint64_t>(converted.dwHighDateTime) << 32) | converted.dwLowDateTime;
}

int64_t OsQueryPerformanceCounter(LARGE_INTEGER* frequency)
{
    LARGE_INTEGER counter;
    counter.QuadPart = 0;
    if (frequency != nullptr)
        QueryPerformanceFrequency(frequency);
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

uint32_t OsGetTickCount() { return GetTickCount(); }

// Milliseconds become 100 ns units, 5 giving 50000; the result starts over when the 32-bit tick
// count does.
uint64_t OsQueryInterruptTime() { return static_cast<uint64_t>(GetTickCount()) * 10000u; }

void OsSleep(uint32_t milliseconds) { Sleep(milliseconds); }

// Rounded up to whole milliseconds: 1 and 1000 sleep 1, 1001 sleeps 2.
void OsSleepUs(uint32_t microseconds) { Sleep((microseconds + 999u) / 1000u); }

void OsStallExecution(uint32_t microseconds)
{
    if (OsStallFrequency == 0)
    {
        LARGE_INTEGER frequency;
        // Without a frequency the call returns unwaited and the next one asks again.
        if (!QueryPerformanceFrequency(&frequency))
        {
            OsStallFrequency = 0;
            return;
        }
        OsStallFrequency = static_cast<uint64_t>(frequency.QuadPart);
        // Rounded to the nearest tick: 3579545 Hz gives 4, and a rate up to 1 MHz gives 1.
        uint64_t ticks = OsStallFrequency > 1000000 ? (OsStallFrequency + 500000) / 1000000 : 1;
        OsStallTicksPerMicrosecond = ticks != 0 ? static_cast<uint32_t>(ticks) : 1;
    }
    LARGE_INTEGER start;
    if (!QueryPerformanceCounter(&start))
        return;
    // The product is taken in 32 bits; a counter that steps back keeps the wait going.
    uint32_t span = microseconds * OsStallTicksPerMicrosecond;
    for (;;)
    {
        LARGE_INTEGER now;
        if (!QueryPerformanceCounter(&now))
            return;
        int64_t elapsed = static_cast<int64_t>(static_cast<uint64_t>(now.QuadPart) - static_cast<uint64_t>(start.QuadPart));
        if (elapsed >= static_cast<int64_t>(span))
            return;
    }
}
