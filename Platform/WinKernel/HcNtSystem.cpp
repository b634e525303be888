// System information of the kernel stand-in: the shared user-data page, the loaded-module
// list, basic information, firmware tables and the version.
#include <time.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcNtStandIn.h"

namespace HcPlatform
{
namespace Kernel
{
namespace
{
// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr uint64_t kUnixEpochAsSystemTime = 116444736000000000ull;

// The initial values stand both in State and in ResetSystem, so a change of the default version
// must be made in both.
struct Version
{
    ULONG major;
    ULONG minor;
    ULONG build;
    ULONG platformId;
    std::u16string servicePack;
};

// Serves the initial state and the reset alike. The values depend on one another: mask 0xF has one
// bit for each of the 4 processors, and 0x100000 pages of 4096 bytes make 4 GiB.
SYSTEM_BASIC_INFORMATION DefaultBasicInformation()
{
    SYSTEM_BASIC_INFORMATION information{};
    information.TimerResolution = 156250;
    information.PageSize = 4096;
    information.NumberOfPhysicalPages = 0x100000;
    information.LowestPhysicalPageNumber = 1;
    information.HighestPhysicalPageNumber = 0x10FFFF;
    information.AllocationGranularity = 0x10000;
    information.MinimumUserModeAddress = 0x10000;
    information.MaximumUserModeAddress = 0x7FFFFFFEFFFFull;
    information.ActiveProcessorsAffinityMask = 0xF;
    information.NumberOfProcessors = 4;
    return information;
}

// Holds what the control functions set and the queries answer from. The lock guards it; the two
// time overrides stay outside as atomics, so the shared page can be refreshed without locking.
struct State
{
    std::mutex lock;
    std::vector<LoadedModule> modules;
    std::function<void(ULONG, uint64_t)> hook;
    // Numbers the queries from 1 for the hook.
    uint64_t calls = 0;
    Detail::CCallFailure failure;
    NTSTATUS failureStatus = STATUS_SUCCESS;
    std::vector<SystemQueryRecord> queries;
    SYSTEM_BASIC_INFORMATION basic = DefaultBasicInformation();
    std::map<std::pair<ULONG, ULONG>, std::vector<uint8_t>> firmware;
    Version version{10, 0, 19045, 2, u""};
    NTSTATUS versionFailure = STATUS_SUCCESS;
};

State& S()
{
    // Built on first use, so static initialisers elsewhere may call in, and never deleted, so it
    // is still there while other statics are destroyed.
    static State* state = new State();
    return *state;
}

KUSER_SHARED_DATA Page{};
// Zero means no override, in which case the real clock is read.
std::atomic<uint64_t> SetSystemTimeValue{0};
std::atomic<uint64_t> SetInterruptTimeValue{0};

// One second is 10,000,000 units: 2.5 s gives 20,000,000 + 5,000,000.
uint64_t ClockIn100ns(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100;
}

// The 64-bit store fills the low part and the first high part together, and the second store
// repeats the upper half in High2Time. Readers of this layout compare the two high parts to detect
// a torn value.
void StoreTime(volatile KSYSTEM_TIME* field, uint64_t value)
{
    __atomic_store_n(reinterpret_cast<volatile uint64_t*>(field), value, __ATOMIC_RELAXED);
    __atomic_store_n(&field->High2Time, static_cast<LONG>(value >> 32), __ATOMIC_RELAXED);
}

// Caller holds the lock.
NTSTATUS QueryModules(PVOID information, ULONG length, ULONG* needed)
{
    // Measured from the offset of the array, because the structure already contains one entry; an
    // empty list thus needs only the header. The size is reported before the length check, so a
    // failed call tells the caller how much to bring.
    uint64_t bytes = offsetof(RTL_PROCESS_MODULES, Modules) +
                     S().modules.size() * static_cast<uint64_t>(sizeof(RTL_PROCESS_MODULE_INFORMATION));
    *needed = static_cast<ULONG>(bytes);
    if (length < bytes)
        return STATUS_INFO_LENGTH_MISMATCH;
    uint8_t* out = static_cast<uint8_t*>(information);
    // Also clears the padding between the count and the first entry.
    std::memset(out, 0, static_cast<size_t>(bytes));
    ULONG count = static_cast<ULONG>(S().modules.size());
    std::memcpy(out, &count, sizeof count);
    for (size_t i = 0; i < S().modules.size(); ++i)
    {
        const LoadedModule& module = S().modules[i];
        RTL_PROCESS_MODULE_INFORMATION entry{};
        entry.MappedBase = module.imageBase;
        entry.ImageBase = module.imageBase;
        entry.ImageSize = module.imageSize;
        // Order is the position in the vector, so a module added later gets a higher index.
        entry.LoadOrderIndex = static_cast<USHORT>(i);
        entry.InitOrderIndex = static_cast<USHORT>(i);
        entry.LoadCount = 1;
        entry.OffsetToFileName = module.nameOffset;
        // Longer paths are cut one byte short of the field, so the zeroed entry always keeps a
        // terminator.
        std::memcpy(entry.FullPathName, module.path.c_str(),
                    module.path.size() < sizeof entry.FullPathName ? module.path.size() : sizeof entry.FullPathName - 1);
        std::memcpy(out + offsetof(RTL_PROCESS_MODULES, Modules) + i * sizeof entry, &entry, sizeof entry);
    }
    return STATUS_SUCCESS;
}

// The caller holds the lock. The buffer is both request and answer: its header names the action,
// provider and table, and is written back with the table's length.
NTSTATUS QueryFirmware(PVOID information, ULONG length, ULONG* needed)
{
    *needed = sizeof(SYSTEM_FIRMWARE_TABLE_INFORMATION);
    if (length < sizeof(SYSTEM_FIRMWARE_TABLE_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    SYSTEM_FIRMWARE_TABLE_INFORMATION header;
    std::memcpy(&header, information, sizeof header);
    if (header.Action != SystemFirmwareTable_Get)
        return STATUS_INVALID_PARAMETER;
    auto table = S().firmware.find({header.ProviderSignature, header.TableID});
    if (table == S().firmware.end())
        return STATUS_NOT_FOUND;
    ULONG tableLength = static_cast<ULONG>(table->second.size());
    *needed = sizeof header + tableLength;
    header.TableBufferLength = tableLength;
    // Written back before the size check, so a buffer with room for the header alone still learns
    // the table length along with STATUS_BUFFER_TOO_SMALL.
    std::memcpy(information, &header, sizeof header);
    if (length < *needed)
        return STATUS_BUFFER_TOO_SMALL;
    if (tableLength != 0)
        std::memcpy(static_cast<uint8_t*>(information) + sizeof header, table->second.data(), tableLength);
    return STATUS_SUCCESS;
}

// The caller holds the lock and has set needed to zero. A null buffer with length 0 is a plain
// question for the size: each class refuses that length before touching the buffer.
NTSTATUS Query(ULONG informationClass, PVOID information, ULONG length, ULONG* needed)
{
    if (information == nullptr && length != 0)
        return STATUS_INVALID_PARAMETER;
    switch (informationClass)
    {
    case SystemBasicInformation:
        *needed = sizeof(SYSTEM_BASIC_INFORMATION);
        // The size must match exactly; a larger buffer is refused too.
        if (length != sizeof(SYSTEM_BASIC_INFORMATION))
            return STATUS_INFO_LENGTH_MISMATCH;
        std::memcpy(information, &S().basic, sizeof S().basic);
        return STATUS_SUCCESS;
    case SystemModuleInformation:
        return QueryModules(information, length, needed);
    case SystemFirmwareTableInformation:
        return QueryFirmware(information, length, needed);
    default:
        *needed = 0;
        return STATUS_INVALID_PARAMETER;
    }
}
}  // namespace

void SetSystemTime(uint64_t time) { SetSystemTimeValue = time; }
void SetInterruptTime(uint64_t time) { SetInterruptTimeValue = time; }

void SetLoadedModules(const std::vector<LoadedModule>& modules)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().modules = modules;
}

void AddLoadedModule(const LoadedModule& module)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().modules.push_back(module);
}

void SetSystemQueryHook(std::function<void(ULONG informationClass, uint64_t call)> hook)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().hook = std::move(hook);
}

void FailNthSystemQuery(uint64_t nth, NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // Counter and status change under one lock, so no query can meet the new count with the old
    // status.
    S().failure.FailNth(nth);
    S().failureStatus = status;
}

std::vector<SystemQueryRecord> SystemQueries() { return Detail::UnderLock(S(), [&] { return S().queries; }); }

void SetBasicInformation(const SYSTEM_BASIC_INFORMATION& information)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().basic = information;
}

void SetFirmwareTable(ULONG provider, ULONG tableId, const std::vector<uint8_t>& table)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().firmware[{provider, tableId}] = table;
}

void SetOsVersion(ULONG major, ULONG minor, ULONG build, ULONG platformId, const std::u16string& servicePack)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().version = Version{major, minor, build, platformId, servicePack};
}

void FailVersionQuery(NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().versionFailure = status;
}

namespace Detail
{
void ResetSystem()
{
    SetSystemTimeValue = 0;
    SetInterruptTimeValue = 0;
    std::lock_guard<std::mutex> guard(S().lock);
    S().modules.clear();
    S().hook = nullptr;
    // The next query is number 1 for its hook again.
    S().calls = 0;
    S().failure.FailNth(0);
    S().queries.clear();
    S().basic = DefaultBasicInformation();
    S().firmware.clear();
    S().version = Version{10, 0, 19045, 2, u""};
    S().versionFailure = STATUS_SUCCESS;
}
}  // namespace Detail

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;

// Each look at the page finds the times of that moment, as the kernel's page would.
KUSER_SHARED_DATA* HcNtSharedUserData()
{
    // Each override is loaded once, so the value tested is the value stored even if a setter runs
    // meanwhile.
    uint64_t system = SetSystemTimeValue;
    uint64_t interrupt = SetInterruptTimeValue;
    StoreTime(&Page.SystemTime, system != 0 ? system : ClockIn100ns(CLOCK_REALTIME) + kUnixEpochAsSystemTime);
    // Interrupt time has no calendar epoch, so the monotonic clock goes in without an offset.
    StoreTime(&Page.InterruptTime, interrupt != 0 ? interrupt : ClockIn100ns(CLOCK_MONOTONIC));
    return &Page;
}

NTSTATUS ZwQuerySystemInformation(SYSTEM_INFORMATION_CLASS informationClass, PVOID information, ULONG length,
                                  PULONG returnLength)
{
    // A call refused here is neither counted, shown to the hook nor recorded.
    if (Detail::RefuseAboveIrql(PASSIVE_LEVEL, "ZwQuerySystemInformation"))
        return STATUS_UNSUCCESSFUL;
    std::function<void(ULONG, uint64_t)> hook;
    uint64_t call;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        // The hook is copied under the lock but run without it: it may call the setters, which
        // take this same non-recursive mutex and would otherwise deadlock. The lock is taken again
        // afterwards, so the query sees what the hook changed, such as a module list that grew
        // between the size call and the data call.
        hook = S().hook;
        call = ++S().calls;
    }
    if (hook)
        hook(informationClass, call);
    std::lock_guard<std::mutex> guard(S().lock);
    ULONG needed = 0;
    NTSTATUS status;
    if (S().failure.CountCall())
    {
        // A failure chosen by the test still reports a size, and the caller's buffer stays
        // untouched. For firmware that is only the header's size, since no request can be read
        // without a buffer.
        Query(informationClass, nullptr, 0, &needed);
        status = S().failureStatus;
    }
    else
    {
        status = Query(informationClass, information, length, &needed);
    }
    if (returnLength != nullptr)
        *returnLength = needed;
    // Failed queries are recorded as well, with the status the caller received.
    S().queries.push_back(SystemQueryRecord{static_cast<ULONG>(informationClass), length, status, needed});
    return status;
}

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW versionInformation)
{
    if (versionInformation == nullptr || versionInformation->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOW))
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().versionFailure != STATUS_SUCCESS)
        return S().versionFailure;
    const Version& version = S().version;
    versionInformation->dwMajorVersion = version.major;
    versionInformation->dwMinorVersion = version.minor;
    versionInformation->dwBuildNumber = version.build;
    versionInformation->dwPlatformId = version.platformId;
    // The field is cleared first and at most 127 units are copied, so its last unit stays zero
    // however long the service pack text is.
    std::memset(versionInformation->szCSDVersion, 0, sizeof versionInformation->szCSDVersion);
    size_t units = version.servicePack.size() < 127 ? version.servicePack.size() : 127;
    std::memcpy(versionInformation->szCSDVersion, version.servicePack.data(), units * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

BOOLEAN PsGetVersion(PULONG majorVersion, PULONG minorVersion, PULONG buildNumber, PUNICODE_STRING csdVersion)
{
    std::lock_guard<std::mutex> guard(S().lock);
    const Version& version = S().version;
    if (majorVersion != nullptr)
        *majorVersion = version.major;
    if (minorVersion != nullptr)
        *minorVersion = version.minor;
    if (buildNumber != nullptr)
        *buildNumber = version.build;
    if (csdVersion != nullptr)
    {
        // Borrows the stored text without copying, which holds because the lock is kept until
        // return. RtlCopyUnicodeString then cuts it to the caller's MaximumLength.
        UNICODE_STRING source{static_cast<USHORT>(version.servicePack.size() * sizeof(WCHAR)),
                              static_cast<USHORT>(version.servicePack.size() * sizeof(WCHAR)),
                              const_cast<PWCH>(version.servicePack.data())};
        RtlCopyUnicodeString(csdVersion, &source);
    }
    return 0;
}
