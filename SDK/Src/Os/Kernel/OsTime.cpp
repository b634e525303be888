// Times from the kernel's shared user-data page, delays and the performance counter.
#include "OsTime.h"

#include <ntddk.h>
#include "HcOs.h"
#include "OsInterval.h"

namespace
{
// One 64-bit load: the kernel writes each time whole, so no torn value is ever read.
uint64_t ReadTime(const volatile KSYSTEM_TIME* field)
{
    return __atomic_load_n(reinterpret_cast<const volatile uint64_t*>(field), __ATOMIC_RELAXED);
}

void Delay(int64_t interval)
{
    if (interval == 0 || KeGetCurrentIrql() > PASSIVE_LEVEL)
        return;
    LARGE_INTEGER delay;
    delay.QuadPart = interval;
    KeDelayExecutionThread(KernelMode, 0, &delay);
}
}  // namespace

void OsQuerySystemTime(uint64_t* time)
{
    if (time == nullptr)
        return;
    *time = ReadTime(&SharedUserData->SystemTime);
}

uint64_t OsQueryInterruptTime() { return ReadTime(&SharedUserData->InterruptTime); }

uint32_t OsGetTickCount() { return static_cast<uint32_t>(OsQueryInterruptTime() / 10000); }

int64_t OsQueryPerformanceCounter(LARGE_INTEGER* frequency) { return KeQueryPerformanceCounter(frequency).QuadPart; }

void OsSleep(uint32_t milliseconds) { Delay(OsRelativeIntervalMs(milliseconds)); }

void OsSleepUs(uint32_t microseconds) { Delay(OsRelativeIntervalUs(microseconds)); }

void OsStallExecution(uint32_t microseconds) { KeStallExecutionProcessor(microseconds); }

uint32_t OsSetTimerResolution(uint32_t resolution, uint32_t set)
{
    return ExSetTimerResolution(resolution, set != 0 ? 1 : 0);
}
