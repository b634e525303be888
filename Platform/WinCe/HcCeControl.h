// Test and simulation controls of the CE stand-in: what tests inspect and inject.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>
#include "HcBlockLedger.h"

namespace HcPlatform
{
namespace Ce
{

// Heap. New blocks are filled with HEAP_NEW_FILL.
constexpr uint8_t HEAP_NEW_FILL = 0xCD;
CBlockLedger& HeapLedger();
// Size of a live heap block.
uint64_t HeapBlockSize(const void* block);

// Events and mutexes.
struct WaitRecord
{
    HANDLE handle;
    DWORD milliseconds;
    DWORD result;
};
std::vector<WaitRecord> Waits();
// Names given to CreateEventW, in call order (failed calls included; unnamed ones left out).
std::vector<std::u16string> EventNamesAsked();
// The nth creation call from now (1 = the next) fails; 0 cancels.
void FailNthEventCreation(uint64_t nth);
void FailNthMutexCreation(uint64_t nth);
size_t OpenHandleCount();
bool IsHandleOpen(HANDLE handle);
bool IsEventSignalled(HANDLE event);
// Handles open on the named event (0 when it does not exist).
size_t NamedEventHandleCount(const std::u16string& name);

// Critical sections.
bool IsCriticalSectionLive(const CRITICAL_SECTION* section);
// Entries since the section was initialised.
uint64_t CriticalSectionEntries(const CRITICAL_SECTION* section);
bool IsCriticalSectionHeldByCaller(const CRITICAL_SECTION* section);

// Time. The system time follows the real clock until a value (100-ns units since 1601) is set;
// 0 follows the clock again. The tick count and the performance counter follow a monotonic
// clock until set.
void SetSystemTime(uint64_t fileTime);
void FailSystemTimeConversion(bool fail);
void SetTickCount(DWORD ticks);
void UseTickClock();
// QueryPerformanceFrequency answers this value (default 10 MHz); FailPerformanceFrequency makes
// the nth query from now fail (1 = the next; 0 cancels).
void SetPerformanceFrequency(int64_t frequency);
void FailPerformanceFrequency(uint64_t nth);
uint64_t PerformanceFrequencyQueries();
// Each QueryPerformanceCounter asks the source (null: the clock at the set frequency); false
// makes the read fail.
void SetPerformanceCounterSource(std::function<bool(int64_t* counter)> source);
uint64_t PerformanceCounterReads();
std::vector<DWORD> Sleeps();

// Debug output: each OutputDebugStringW call as one entry.
std::vector<std::u16string> DebugOutput();

// System information and values.
void SetSystemInfo(const SYSTEM_INFO& information);
void SetSystemValue(DWORD index, DWORD value);
// CoCreateGuid answers this result (S_OK creates a GUID; any other leaves it untouched).
void SetGuidCreationResult(int32_t result);
uint64_t GuidCreationCount();

// Loader. An image set here is found as given; a hidden one is not found; any other name is
// looked up among the shared objects of the process, by file name (any case).
void SetImage(const std::u16string& name, void* base, DWORD size, const std::u16string& path);
void HideImage(const std::u16string& name);

// Resource lookups, in call order. An integer name or type is its number in `id`, with an
// empty text.
struct ResourceLookup
{
    HMODULE module;
    std::u16string name;
    uintptr_t nameId;
    std::u16string type;
    uintptr_t typeId;
};
std::vector<ResourceLookup> ResourceLookups();

// IRQ mask of the calling thread.
bool IrqMasked();
void SetIrqMasked(bool masked);
// Calls of CeMaskIrq from any thread.
uint64_t IrqMaskCalls();

// Reports every handle still open as a fault and closes it, then puts the stand-in back into
// its start state (injections, records, clocks, images, IRQ mask, system values). Critical
// sections and heap blocks stay.
void Reset();

}  // namespace Ce
}  // namespace HcPlatform
