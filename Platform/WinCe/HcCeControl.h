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

// Timed waits: with a limit they wait for real, up to the lesser of their timeout and the limit
// (0 cancels). The next `count` timed waits of objects that are not signalled answer 0x102 at
// once, also under a limit.
void SetTimedWaitLimit(DWORD milliseconds);
void TimeOutNextTimedWaits(uint64_t count);

// Threads, in creation order (failed calls included).
struct ThreadRecord
{
    DWORD stackSize;
    DWORD creationFlags;
    bool idAsked;
    HANDLE handle;  // null when the creation failed
};
std::vector<ThreadRecord> Threads();
void FailNthThreadCreation(uint64_t nth);
uint32_t SuspendCount(HANDLE thread);
// -1 for a handle that is not a thread's.
int ThreadPriority(HANDLE thread);
// Blocked inside a wait of the stand-in.
bool IsThreadWaiting(HANDLE thread);
bool IsThreadTerminated(HANDLE thread);
// TerminateThread calls that ended a thread: its id and the exit code given.
struct Termination
{
    DWORD threadId;
    DWORD exitCode;
};
std::vector<Termination> Terminations();
// Threads CreateThread started whose routine has not come back yet (a terminated one counts
// until it stops at its next wait).
size_t RunningThreadCount();

// The multimedia timer.
struct MultimediaTimerCall
{
    UINT delay;
    UINT resolution;
    HANDLE event;
    DWORD_PTR user;
    UINT flags;
    UINT id;  // 0 when refused
};
std::vector<MultimediaTimerCall> MultimediaTimerCalls();
std::vector<UINT> KilledMultimediaTimers();
size_t LiveMultimediaTimerCount();
// Expires every live timer (or the one with the id): its event is set, and a one-shot timer
// ends. Answers the timers that expired.
size_t FireMultimediaTimers();
bool FireMultimediaTimer(UINT id);
// What timeGetDevCaps answers (1 and 1000000 by default); a failing one writes nothing.
void SetTimerCaps(UINT periodMin, UINT periodMax);
void FailTimerCaps(bool fail);
void FailTimeBeginPeriod(bool fail);
// Periods begun and ended, in call order; refused calls are left out.
std::vector<UINT> BegunPeriods();
std::vector<UINT> EndedPeriods();

// Registry, below HKEY_LOCAL_MACHINE: paths such as u"SOFTWARE\\Quorvel". Setting a value
// creates its key and every missing parent.
void CreateRegistryKey(const std::u16string& path);
bool RegistryKeyExists(const std::u16string& path);
void SetRegistryValue(const std::u16string& path, const std::u16string& name, DWORD type,
                      const std::vector<uint8_t>& data);
// REG_SZ as the registry stores it: with its terminator.
void SetRegistryString(const std::u16string& path, const std::u16string& name, const std::u16string& text);
void SetRegistryDword(const std::u16string& path, const std::u16string& name, DWORD value);
struct RegistryValue
{
    DWORD type;
    std::vector<uint8_t> data;
};
// False when the key or the value is missing.
bool ReadRegistryValue(const std::u16string& path, const std::u16string& name, RegistryValue* value);
// Opens and creations of keys, in call order, with the path below HKEY_LOCAL_MACHINE.
struct KeyOpenRecord
{
    std::u16string path;
    REGSAM access;
    bool create;
    DWORD options;
    LONG result;
};
std::vector<KeyOpenRecord> KeyOpens();
std::vector<std::u16string> FlushedKeys();
size_t OpenKeyCount();

// Directories: the paths CreateDirectoryW was given, in call order, and whether a directory
// exists in the tree.
std::vector<std::u16string> DirectoryCalls();
bool DirectoryExists(const std::u16string& path);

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

// The platform's support driver "KRV1:": absent until made present. Each open is a handle of
// its own. It holds PCI configuration spaces (as the HAL's, with base-address-register sizing),
// and tables of mappings and allocations; it writes through the addresses its records carry
// exactly the lengths they state, no more.
void SetPlatformDriverPresent(bool present);
void AddPciFunction(DWORD bus, DWORD slot, const std::vector<uint8_t>& configuration,
                    const std::vector<DWORD>& barSizes = {});
std::vector<uint8_t> PciConfiguration(DWORD bus, DWORD slot);
struct DeviceOpen
{
    std::u16string name;
    DWORD access;
    DWORD share;
    DWORD disposition;
    DWORD flags;
    HANDLE handle;  // INVALID_HANDLE_VALUE when refused
};
std::vector<DeviceOpen> DeviceOpens();
// A request as the driver saw it: the input words with the addresses in them as 0, what it moved
// through those addresses, and whether the watched critical section was held by the caller.
struct PlatformRequest
{
    DWORD code;
    std::vector<uint32_t> input;
    DWORD outputSize;
    BOOL answer;
    DWORD returned;
    std::vector<uint8_t> data;  // read from or written to the record's data address
    uint32_t addressSpace;      // translate: the word its address pointed at on entry
    bool watchedSectionHeld;
};
std::vector<PlatformRequest> PlatformRequests();
void WatchCriticalSection(const CRITICAL_SECTION* section);
// The nth request of the code from now (1 = the next) fails; 0 cancels.
void FailNthPlatformRequest(DWORD code, uint64_t nth);
// The bytes the code's requests report as returned from now on (-1: what they moved).
void SetPlatformReturnedBytes(DWORD code, int64_t bytes);
// Configuration reads give at most this many bytes from now on (0 cancels).
void LimitPlatformReads(DWORD bytes);
// Bus addresses translate to themselves plus the offset.
void SetPlatformTranslationOffset(uint32_t offset);
struct PlatformMapping
{
    uint32_t physical;
    uint32_t length;
    uint32_t address;
};
// Live mappings in the order made.
std::vector<PlatformMapping> PlatformMappings();
// What allocations and queries answer.
void SetPlatformAllocation(uint32_t first, uint32_t second);
void SetPlatformQueryAnswer(const std::vector<uint8_t>& eight);

// Reports every handle still open, every thread still running, every live multimedia timer,
// every begun period not ended and every open key as a fault and drops it, then puts the
// stand-in back into its start state (injections, records, clocks, images, system values,
// registry, directory tree, platform driver). Critical sections and heap blocks stay.
void Reset();

}  // namespace Ce
}  // namespace HcPlatform
