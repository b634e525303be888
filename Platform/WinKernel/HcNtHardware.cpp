// Hardware of the kernel stand-in: PCI configuration spaces behind the HAL's bus data, bus
// address translation, system-space mappings of physical memory, the physical-memory section
// with its views in processes, the previous mode, and resource reports.
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcNtStandIn.h"
#include "HcPciFunctions.h"

namespace HcPlatform
{
namespace Kernel
{
namespace
{
// Simulates PCI configuration access, address translation, memory mappings and resource reports
// with records in one shared state. Bus calls meet in BusData, which applies scripted failures and
// the read limit before it reaches the stored PCI functions. Mapping calls hand out addresses from
// counters that only move forward until a reset, and the unmapping calls look those addresses up
// in the records. The physical-memory section must be opened before a view of it can be mapped,
// because the mapping checks the handle. ResetHardware reports what is still mapped and then
// restores the starting state.
constexpr uint64_t kAllocationGranularity = 0x10000;
constexpr uint64_t kFirstIoSpaceAddress = 0xFFFFFA0000000000ull;
constexpr uint64_t kFirstViewAddress = 0x0000040000000000ull;
constexpr const char* kPhysicalMemory = "physical memory section";
constexpr const char* kProcess = "process";

// A view stays in the list after it is unmapped, with live cleared, so ViewLog can show the whole
// history while LiveViews filters it.
struct View
{
    ViewRecord record;
    bool live;
};

struct State
{
    std::mutex lock;
    CPciFunctions functions;
    std::vector<BusDataAccess> accesses;
    CCallFailure readFailure;
    CCallFailure writeFailure;
    // Zero means no limit.
    ULONG readLimit = 0;
    uint64_t translationOffset = 0;
    CCallFailure translationFailure;
    std::vector<TranslationCall> translations;
    std::vector<IoSpaceMapping> ioSpace;
    CCallFailure ioSpaceFailure;
    // Moves forward on each mapping and is not wound back by MmUnmapIoSpace, so an address that
    // was unmapped is not given out again before a reset.
    uint64_t nextIoSpace = kFirstIoSpaceAddress;
    std::vector<PHYSICAL_MEMORY_RANGE> ranges;
    std::vector<SectionOpen> sectionOpens;
    CCallFailure sectionFailure;
    std::vector<View> views;
    CCallFailure viewFailure;
    uint64_t nextView = kFirstViewAddress;
    // Each process is a one-byte allocation whose address serves as its identity. Owning them here
    // keeps those addresses distinct until the reset.
    std::vector<std::unique_ptr<uint8_t>> processes;
    std::vector<ResourceReport> reports;
    NTSTATUS reportStatus = STATUS_SUCCESS;
    BOOLEAN reportConflict = 0;
};

State& S()
{
    static State* state = new State();
    return *state;
}

// Each thread has its own mode, so SetPreviousMode and the reset affect only the thread that calls
// them.
thread_local KPROCESSOR_MODE PreviousMode = KernelMode;

// One object stands for the physical-memory section.
const uint8_t PhysicalMemorySection = 0;

// Carries out and logs a bus data call for the four Hal entry points. A scripted failure, or a bus
// type other than PCIConfiguration, skips the transfer: the answer stays 0, the logged data stays
// empty and the buffer is not touched.
ULONG BusData(bool write, BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset, ULONG length)
{
    std::lock_guard<std::mutex> guard(S().lock);
    BusDataAccess access{write, type, bus, slot, offset, {}, 0, InterruptsEnabled()};
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    // Counted before the bus type is looked at, so calls for other bus types also use up the
    // countdown to the nth failure. Reads and writes count separately.
    bool fails = write ? S().writeFailure.CountCall() : S().readFailure.CountCall();
    if (type == PCIConfiguration && !fails)
    {
        if (write)
        {
            access.data.assign(bytes, bytes + length);
            access.answer = S().functions.Write(bus, slot, bytes, offset, length);
        }
        else
        {
            // The limit shortens a read but never lengthens it: with a limit of 4, a 64-byte read
            // asks for 4 bytes and a 2-byte read still asks for 2.
            ULONG wanted = S().readLimit != 0 && S().readLimit < length ? S().readLimit : length;
            access.answer = S().functions.Read(bus, slot, bytes, offset, wanted);
            // Logs just the bytes the read reported, not the rest of the caller's buffer, which
            // may be uninitialised.
            access.data.assign(bytes, bytes + access.answer);
        }
    }
    S().accesses.push_back(access);
    return access.answer;
}
}  // namespace

void AddPciFunction(ULONG bus, ULONG slot, const std::vector<uint8_t>& configuration,
                    const std::vector<ULONG>& barSizes)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // The sizes are copied element by element because ULONG and uint32_t can be different types,
    // whose vectors do not convert.
    S().functions.Add(bus, slot, configuration, std::vector<uint32_t>(barSizes.begin(), barSizes.end()));
}

std::vector<uint8_t> PciConfiguration(ULONG bus, ULONG slot)
{
    return Detail::UnderLock(S(), [&] { return S().functions.Configuration(bus, slot); });
}

std::vector<BusDataAccess> BusDataAccesses() { return Detail::UnderLock(S(), [&] { return S().accesses; }); }

void FailNthBusDataRead(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().readFailure.FailNth(nth);
}

void FailNthBusDataWrite(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().writeFailure.FailNth(nth);
}

void LimitBusDataReads(ULONG bytes)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().readLimit = bytes;
}

void SetHalTranslationOffset(uint64_t offset)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().translationOffset = offset;
}

void FailNthHalTranslation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().translationFailure.FailNth(nth);
}

std::vector<TranslationCall> HalTranslations() { return Detail::UnderLock(S(), [&] { return S().translations; }); }

std::vector<IoSpaceMapping> IoSpaceMappings() { return Detail::UnderLock(S(), [&] { return S().ioSpace; }); }

void FailNthIoSpaceMapping(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().ioSpaceFailure.FailNth(nth);
}

void SetPhysicalMemoryRanges(const std::vector<PHYSICAL_MEMORY_RANGE>& ranges)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().ranges = ranges;
}

void SetPreviousMode(KPROCESSOR_MODE mode) { PreviousMode = mode; }

HANDLE OpenProcessHandle()
{
    std::unique_ptr<uint8_t> process(new uint8_t(0));
    // Taken before the move, which leaves process null. The allocation itself does not move, so
    // the address stays valid when the vector grows.
    const void* object = process.get();
    {
        std::lock_guard<std::mutex> guard(S().lock);
        S().processes.push_back(std::move(process));
    }
    // Called after the inner block ends, so the handle code does not run while this state's lock
    // is held.
    return Detail::OpenObjectHandle(object, kProcess);
}

std::vector<SectionOpen> SectionOpens() { return Detail::UnderLock(S(), [&] { return S().sectionOpens; }); }

void FailNthSectionOpen(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().sectionFailure.FailNth(nth);
}

std::vector<ViewRecord> LiveViews()
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::vector<ViewRecord> live;
    for (const View& view : S().views)
        if (view.live)
            live.push_back(view.record);
    return live;
}

std::vector<ViewRecord> ViewLog()
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::vector<ViewRecord> log;
    for (const View& view : S().views)
        log.push_back(view.record);
    return log;
}

void FailNthViewMapping(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().viewFailure.FailNth(nth);
}

std::vector<ResourceReport> ResourceReports() { return Detail::UnderLock(S(), [&] { return S().reports; }); }

void SetResourceReportAnswer(NTSTATUS status, BOOLEAN conflict)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().reportStatus = status;
    S().reportConflict = conflict;
}

namespace Detail
{
// Reads the stored functions directly, past BusData: the access is not logged, does not count
// towards a scripted failure and ignores the read limit.
ULONG ReadPciConfiguration(ULONG bus, ULONG slot, void* buffer, ULONG offset, ULONG length)
{
    return UnderLock(S(), [&] { return S().functions.Read(bus, slot, static_cast<uint8_t*>(buffer), offset, length); });
}

bool FindPciFunction(const USHORT ids[4], ULONG* bus, ULONG* slot)
{
    // bus and slot are both input and output. Working on copies supplies the uint32_t pointers
    // Find takes and leaves the caller's values unchanged when there is no match.
    uint32_t foundBus = *bus;
    uint32_t foundSlot = *slot;
    if (!UnderLock(S(), [&] { return S().functions.Find(ids, &foundBus, &foundSlot); }))
        return false;
    *bus = foundBus;
    *slot = foundSlot;
    return true;
}

// The caller's array must have room for six entries, since all six are written.
void PciBarSizes(ULONG bus, ULONG slot, ULONG sizes[6])
{
    std::array<uint32_t, 6> found = UnderLock(S(), [&] { return S().functions.BarSizes(bus, slot); });
    for (int index = 0; index < 6; ++index)
        sizes[index] = found[index];
}

void ResetHardware()
{
    // Leftover mappings are gathered under the lock, before the lists are cleared, and reported
    // after it is released.
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const IoSpaceMapping& mapping : S().ioSpace)
        {
            char text[96];
            std::snprintf(text, sizeof text, "I/O space mapping %p left mapped", mapping.base);
            faults.emplace_back(text);
        }
        for (const View& view : S().views)
        {
            // Views already unmapped are still in the list and are not leaks.
            if (!view.live)
                continue;
            char text[96];
            std::snprintf(text, sizeof text, "view %p left mapped", view.record.base);
            faults.emplace_back(text);
        }
        S().functions.Clear();
        S().accesses.clear();
        S().readFailure.FailNth(0);
        S().writeFailure.FailNth(0);
        S().readLimit = 0;
        S().translationOffset = 0;
        S().translationFailure.FailNth(0);
        S().translations.clear();
        S().ioSpace.clear();
        S().ioSpaceFailure.FailNth(0);
        // Going back to the first address gives the same sequence of mappings the same addresses
        // after every reset.
        S().nextIoSpace = kFirstIoSpaceAddress;
        S().ranges.clear();
        S().sectionOpens.clear();
        S().sectionFailure.FailNth(0);
        S().views.clear();
        S().viewFailure.FailNth(0);
        S().nextView = kFirstViewAddress;
        S().processes.clear();
        S().reports.clear();
        S().reportStatus = STATUS_SUCCESS;
        S().reportConflict = 0;
    }
    PreviousMode = KernelMode;
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;

ULONG HalGetBusDataByOffset(BUS_DATA_TYPE busDataType, ULONG busNumber, ULONG slotNumber, PVOID buffer, ULONG offset,
                            ULONG length)
{
    return BusData(false, busDataType, busNumber, slotNumber, buffer, offset, length);
}

ULONG HalSetBusDataByOffset(BUS_DATA_TYPE busDataType, ULONG busNumber, ULONG slotNumber, PVOID buffer, ULONG offset,
                            ULONG length)
{
    return BusData(true, busDataType, busNumber, slotNumber, buffer, offset, length);
}

// Takes the same path as HalGetBusDataByOffset with the offset fixed at 0, so both share the log,
// the limit and the failure count.
ULONG HalGetBusData(BUS_DATA_TYPE busDataType, ULONG busNumber, ULONG slotNumber, PVOID buffer, ULONG length)
{
    return BusData(false, busDataType, busNumber, slotNumber, buffer, 0, length);
}

ULONG HalSetBusData(BUS_DATA_TYPE busDataType, ULONG busNumber, ULONG slotNumber, PVOID buffer, ULONG length)
{
    return BusData(true, busDataType, busNumber, slotNumber, buffer, 0, length);
}

// addressSpace is read for the log and left as the caller set it, so it must not be null. The call
// is logged before the failure check, and a failed translation leaves translatedAddress unwritten.
BOOLEAN HalTranslateBusAddress(INTERFACE_TYPE interfaceType, ULONG busNumber, PHYSICAL_ADDRESS busAddress,
                               PULONG addressSpace, PHYSICAL_ADDRESS* translatedAddress)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().translations.push_back(
        TranslationCall{interfaceType, busNumber, static_cast<uint64_t>(busAddress.QuadPart), *addressSpace});
    if (S().translationFailure.CountCall())
        return 0;
    // Adds the set offset: bus address 0xE0000000 with offset 0x100000000 becomes 0x1E0000000. An
    // offset of 0 maps each address to itself.
    translatedAddress->QuadPart = busAddress.QuadPart + static_cast<int64_t>(S().translationOffset);
    return 1;
}

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE cacheType)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "MmMapIoSpace");
    std::lock_guard<std::mutex> guard(S().lock);
    if (numberOfBytes == 0)
        HcPlatform::ReportFault("MmMapIoSpace of no bytes");
    // The size test comes first, so a request for no bytes does not count towards the scripted
    // failure.
    if (numberOfBytes == 0 || S().ioSpaceFailure.CountCall())
        return nullptr;
    uint64_t physical = static_cast<uint64_t>(physicalAddress.QuadPart);
    // Keeps the offset within the 4 KB page, as a real mapping does: physical 0xFEB00234 gets a
    // base ending in 0x234. The address is only a number here; no memory is reserved behind it.
    uint64_t base = S().nextIoSpace + (physical & 0xFFF);
    // Rounds up to 64 KB and adds another 64 KB as a gap between mappings. For 0x100 bytes at page
    // offset 0x234 the counter moves by 0x10000 + 0x10000 = 0x20000.
    S().nextIoSpace += (numberOfBytes + (physical & 0xFFF) + 0xFFFF) / 0x10000 * 0x10000 + 0x10000;
    PVOID address = reinterpret_cast<PVOID>(base);
    S().ioSpace.push_back(IoSpaceMapping{address, physical, numberOfBytes, cacheType});
    return address;
}

// The base must be exactly the one MmMapIoSpace returned, page offset included. A wrong size is
// reported, but the mapping is still removed, so it is not reported again as left mapped.
void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "MmUnmapIoSpace");
    std::lock_guard<std::mutex> guard(S().lock);
    for (auto it = S().ioSpace.begin(); it != S().ioSpace.end(); ++it)
    {
        if (it->base != baseAddress)
            continue;
        if (it->size != numberOfBytes)
            HcPlatform::ReportFault("MmUnmapIoSpace with a size that is not the mapping's");
        S().ioSpace.erase(it);
        // Leaves at once because erase has invalidated the iterator.
        return;
    }
    HcPlatform::ReportFault("MmUnmapIoSpace of an address that is not mapped");
}

PHYSICAL_MEMORY_RANGE* MmGetPhysicalMemoryRanges()
{
    std::vector<PHYSICAL_MEMORY_RANGE> ranges = Detail::UnderLock(S(), [&] { return S().ranges; });
    // An all-zero entry ends the list, which is how callers find its length. With no ranges set,
    // the block holds this entry alone.
    ranges.push_back(PHYSICAL_MEMORY_RANGE{});
    // The caller receives its own pool block and must free it. Later calls to
    // SetPhysicalMemoryRanges do not change it.
    auto* block = static_cast<PHYSICAL_MEMORY_RANGE*>(
        ExAllocatePoolWithTag(NonPagedPool, ranges.size() * sizeof(PHYSICAL_MEMORY_RANGE), 0x6D4D6D4D));
    if (block != nullptr)
        std::memcpy(static_cast<void*>(block), ranges.data(), ranges.size() * sizeof(PHYSICAL_MEMORY_RANGE));
    return block;
}

KPROCESSOR_MODE ExGetPreviousMode() { return PreviousMode; }

NTSTATUS ZwOpenSection(PHANDLE sectionHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwOpenSection");
    std::u16string name = Detail::Text(objectAttributes->ObjectName);
    bool fails = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        // Counted before the name is checked, so an open with an unknown name also counts. The
        // lock is then dropped while the object and handle helpers run, and taken again for the
        // log.
        fails = S().sectionFailure.CountCall();
    }
    // With OBJ_CASE_INSENSITIVE the folded name is compared with an upper-case text; without it
    // the spelling must match exactly.
    bool found = (objectAttributes->Attributes & OBJ_CASE_INSENSITIVE) != 0
                     ? Detail::Folded(name) == u"\\DEVICE\\PHYSICALMEMORY"
                     : name == u"\\Device\\PhysicalMemory";
    // A scripted failure wins over the name check, so it gives STATUS_ACCESS_DENIED even for an
    // unknown name.
    NTSTATUS status = fails ? STATUS_ACCESS_DENIED : found ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    if (NT_SUCCESS(status))
    {
        // All opens share one section object, so it is registered only when it is not known yet,
        // and each open then gets a handle to it.
        if (!Detail::IsObject(&PhysicalMemorySection))
            Detail::RegisterObject(&PhysicalMemorySection, kPhysicalMemory);
        *sectionHandle = Detail::OpenObjectHandle(&PhysicalMemorySection, kPhysicalMemory);
    }
    std::lock_guard<std::mutex> guard(S().lock);
    S().sectionOpens.push_back(SectionOpen{name, desiredAccess, objectAttributes->Attributes, status});
    return status;
}

NTSTATUS ZwMapViewOfSection(HANDLE sectionHandle, HANDLE processHandle, PVOID* baseAddress, ULONG_PTR zeroBits,
                            SIZE_T commitSize, PLARGE_INTEGER sectionOffset, PSIZE_T viewSize,
                            SECTION_INHERIT inheritDisposition, ULONG allocationType, ULONG win32Protect)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwMapViewOfSection");
    if (Detail::ObjectOfHandle(sectionHandle, kPhysicalMemory) == nullptr)
        return STATUS_INVALID_HANDLE;
    // The current-process pseudo-handle is accepted without a lookup. Calls rejected for either
    // handle return before the failure count and leave no view record.
    if (processHandle != NtCurrentProcess() && Detail::ObjectOfHandle(processHandle, kProcess) == nullptr)
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().viewFailure.CountCall())
        return STATUS_CONFLICTING_ADDRESSES;
    ViewRecord record{};
    record.process = processHandle;
    record.zeroBits = zeroBits;
    record.commitSize = commitSize;
    record.offsetAsked = static_cast<uint64_t>(sectionOffset->QuadPart);
    record.sizeAsked = *viewSize;
    // Views start on a 64 KB boundary, so the offset is rounded down and the size grows by the
    // same amount. Offset 0xE0012345 with size 0x100 becomes offset 0xE0010000 with size 0x2445,
    // and the bytes asked for begin at base + 0x2345.
    record.offset = record.offsetAsked & ~(kAllocationGranularity - 1);
    record.size = *viewSize + (record.offsetAsked - record.offset);
    record.inherit = inheritDisposition;
    record.allocationType = allocationType;
    record.protection = win32Protect;
    record.base = reinterpret_cast<PVOID>(S().nextView);
    // Rounds the size up to whole 64 KB units and leaves one more unit free, so an address just
    // past one view does not fall into the next.
    S().nextView += (record.size + kAllocationGranularity - 1) / kAllocationGranularity * kAllocationGranularity +
                    kAllocationGranularity;
    // Hands back the rounded offset and size, which the caller needs to find its data inside the
    // view. The base passed in is not read. On failure none of the three is written.
    sectionOffset->QuadPart = static_cast<int64_t>(record.offset);
    *viewSize = record.size;
    *baseAddress = record.base;
    S().views.push_back(View{record, true});
    return STATUS_SUCCESS;
}

NTSTATUS ZwUnmapViewOfSection(HANDLE processHandle, PVOID baseAddress)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwUnmapViewOfSection");
    std::lock_guard<std::mutex> guard(S().lock);
    for (View& view : S().views)
    {
        uint8_t* base = static_cast<uint8_t*>(view.record.base);
        uint8_t* address = static_cast<uint8_t*>(baseAddress);
        // Any address inside the view will do, not just its base, but the process handle must have
        // the same value as the one used for mapping. A second unmap finds the view no longer live
        // and gets STATUS_NOT_MAPPED_VIEW.
        if (view.live && view.record.process == processHandle && address >= base && address < base + view.record.size)
        {
            view.live = false;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NOT_MAPPED_VIEW;
}

NTSTATUS IoReportResourceUsage(PUNICODE_STRING driverClassName, PDRIVER_OBJECT driverObject,
                               PCM_RESOURCE_LIST driverList, ULONG, PDEVICE_OBJECT deviceObject,
                               PCM_RESOURCE_LIST deviceList, ULONG deviceListSize, BOOLEAN overrideConflict,
                               BOOLEAN* conflictDetected)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoReportResourceUsage");
    // A missing device list is logged as NonPagedPool with no bytes.
    POOL_TYPE pool = deviceList != nullptr ? PoolTypeOf(deviceList) : NonPagedPool;
    std::lock_guard<std::mutex> guard(S().lock);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(deviceList);
    // Copies deviceListSize bytes of the device list, so the report stays valid after the caller
    // frees it. Of the driver list, only its presence is kept.
    S().reports.push_back(
        ResourceReport{Detail::Text(driverClassName), driverObject, driverList != nullptr, deviceObject,
                       bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + deviceListSize) : std::vector<uint8_t>(),
                       overrideConflict, pool});
    *conflictDetected = S().reportConflict;
    return S().reportStatus;
}
