// Test and simulation controls of the kernel stand-in: what tests inspect and inject.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <ntddk.h>
#include "HcBlockLedger.h"

namespace HcPlatform
{
namespace Kernel
{

// Pool.
CBlockLedger& PoolLedger();
size_t LivePoolBlocksWithTag(ULONG tag);
// Pool type of a live block.
POOL_TYPE PoolTypeOf(const void* block);
// The nth call from now (1 = the next) fails; 0 cancels.
void FailNthPoolAllocation(uint64_t nth);

// MDLs and locked pages.
struct MdlRequest
{
    PVOID address;
    ULONG length;
    BOOLEAN secondaryBuffer;
    BOOLEAN chargeQuota;
    PVOID irp;
};
struct ProbeRequest
{
    PMDL mdl;
    KPROCESSOR_MODE accessMode;
    LOCK_OPERATION operation;
};
size_t LiveMdlCount();
size_t LockedMdlCount();
bool IsMdlLive(PMDL mdl);
bool IsMdlLocked(PMDL mdl);
MdlRequest LastMdlRequest();
ProbeRequest LastProbeRequest();
void FailNthMdlAllocation(uint64_t nth);
// The next `count` MDL allocations fail; 0 cancels.
void FailNextMdlAllocations(uint64_t count);
void FailNthProbe(uint64_t nth);

// Contiguous memory.
CBlockLedger& ContiguousLedger();
int64_t LastContiguousHighestAddress();

// Page tables: one window of entries in this process, 8 bytes per 4 KB page, shared by every
// 4 GB of addresses. The OS layer reaches it through a self-map record of these values
// (9 bits per level, 4 levels). Reset zeroes every entry.
uint64_t PageTableSelfMapBase();
uint64_t PageTableAddressMask();
uint64_t PageTableEntry(const void* address);
void SetPageTableEntry(const void* address, uint64_t entry);
// The entries of the calling thread's stack: the page of the caller's frame, the page above
// and the pages below it, down to kStackPagesWithEntries.
constexpr uint64_t kStackPagesWithEntries = 8;
void SetStackPageEntries(uint64_t entry);
// Pages whose translation was invalidated, in order.
std::vector<const void*> InvalidatedPages();

// Reserved system address space: fake addresses, never dereferenced. A reserved mapping writes
// the entry of each page it maps: these bits (present, writable, accessed, dirty, no-execute),
// cache-disable unless cached, and the page number.
constexpr uint64_t RESERVED_MAPPING_ENTRY_BITS = 0x8000000000000063ull;
constexpr uint64_t PTE_CACHE_DISABLE = 0x10;
struct MappingAddressRecord
{
    PVOID base;
    SIZE_T size;
    ULONG tag;
    PMDL mapped;  // the MDL mapped at its start, or null
    MEMORY_CACHING_TYPE cacheType;
};
// Live ranges in address order.
std::vector<MappingAddressRecord> MappingAddresses();
// The nth call from now (1 = the next) answers null; 0 cancels.
void FailNthMappingAddress(uint64_t nth);
void FailNthReservedMapping(uint64_t nth);
// Physical pages for MDLs, numbered from 0x123450 with a stride of 3. A failing call answers
// null; under a limit each call gets at most that many bytes (0 cancels).
void FailNthPageAllocation(uint64_t nth);
void LimitPageAllocations(uint64_t bytes);
struct PageAllocationRecord
{
    uint64_t lowAddress;
    uint64_t highAddress;
    uint64_t skipBytes;
    SIZE_T totalBytes;
    PMDL mdl;  // null when none was given
};
std::vector<PageAllocationRecord> PageAllocations();
size_t LivePageCount();
// Page-list MDLs not yet given back with ExFreePool.
size_t LivePageListCount();

// Interrupt request level of the calling thread (each thread is a processor of its own).
void SetCurrentIrql(KIRQL irql);

// Dispatcher: events and waits. A timed wait of an object that is not signalled answers
// STATUS_TIMEOUT at once, unless a limit is set: then it waits for real, up to the lesser of
// its timeout and the limit.
struct WaitRecord
{
    PVOID object;
    KWAIT_REASON waitReason;
    KPROCESSOR_MODE waitMode;
    BOOLEAN alertable;
    bool hasTimeout;
    int64_t timeout;  // 100 ns units, negative = relative
    NTSTATUS status;
};
std::vector<WaitRecord> Waits();
// Names given to IoCreateSynchronizationEvent, in call order (failed calls included).
std::vector<std::u16string> EventNamesAsked();
// Handles of events and threads; each one is closed once.
size_t OpenHandleCount();
bool IsHandleOpen(HANDLE handle);
// Named and initialised events alike.
bool IsEventSignalled(PKEVENT event);
void FailNthEventCreation(uint64_t nth);
// 0 cancels.
void SetTimedWaitLimit(uint32_t milliseconds);
// The next `count` waits answer the status at once, whatever their object's state (0 cancels).
void InjectWaitStatus(NTSTATUS status, uint64_t count = 1);
// Null while the mutex is free.
PKTHREAD MutexOwner(PKMUTEX mutex);
// Initialised and not deleted.
bool IsResourceLive(PERESOURCE resource);

// Timers and DPCs. A set timer expires only when a test fires it.
bool IsTimerSet(PKTIMER timer);
struct TimerCall
{
    enum Kind
    {
        Set,    // KeSetTimer
        SetEx,  // KeSetTimerEx
        Cancel,
    } kind;
    PKTIMER timer;
    int64_t dueTime;
    LONG period;
    PKDPC dpc;
    BOOLEAN answer;  // whether the timer was set before
};
std::vector<TimerCall> TimerCalls();
// Expires the timer when it is set: a one-shot timer is no longer set, and its DPC runs on the
// calling thread at dispatch level before this returns. Threads that fire one timer at once
// are processors running its DPC at once. Answers whether the timer was set.
bool FireTimer(PKTIMER timer);
uint64_t DpcsInFlight();
// Calls of KeFlushQueuedDpcs that waited (not those refused above passive level).
uint64_t DpcFlushCount();

// System threads.
size_t LiveThreadObjectCount();
bool IsThreadRunning(PKTHREAD thread);
// STATUS_PENDING while it runs.
NTSTATUS ThreadExitStatus(PKTHREAD thread);
KPRIORITY ThreadPriority(PKTHREAD thread);
// References taken by ObReferenceObjectByHandle and not yet dropped.
size_t ThreadReferenceCount(PKTHREAD thread);
// The nth creation or reference from now (1 = the next) answers the status; 0 cancels.
void FailNthThreadCreation(uint64_t nth, NTSTATUS status);
void FailNthObjectReference(uint64_t nth, NTSTATUS status);
struct ThreadInformationCall
{
    HANDLE thread;
    ULONG informationClass;
    ULONG length;
    uint64_t value;  // the first 8 bytes of the information (0 when shorter)
    KIRQL irql;
};
std::vector<ThreadInformationCall> ThreadInformationCalls();
// What ZwSetInformationThread answers (STATUS_SUCCESS by default).
void SetThreadInformationStatus(NTSTATUS status);

// Delays, stalls and the timer resolution, in call order.
struct DelayRecord
{
    KPROCESSOR_MODE waitMode;
    BOOLEAN alertable;
    int64_t interval;
};
std::vector<DelayRecord> Delays();
std::vector<ULONG> Stalls();
struct TimerResolutionCall
{
    ULONG desired;
    BOOLEAN set;
    ULONG answer;
};
std::vector<TimerResolutionCall> TimerResolutionCalls();
// ExUuidCreate answers this status; a success status writes a new GUID, any other none.
void SetUuidCreationStatus(NTSTATUS status);
uint64_t UuidCreationCount();

// Processor: port accesses in order. Consecutive reads of one port with the same answer and
// interrupt state are one record with a count.
struct PortAccess
{
    bool write;
    USHORT port;
    UCHAR value;
    bool interruptsEnabled;
    uint64_t count;
};
std::vector<PortAccess> PortLog();
void ClearPortLog();
// What reads of the port answer (0 until set).
void SetPortReadValue(USHORT port, UCHAR value);
// Interrupt flag of the calling thread's processor.
bool InterruptsEnabled();
void SetInterruptsEnabled(bool enabled);
uint64_t InterruptDisableCount();
// Pause hints of all threads since the last reset.
uint64_t YieldProcessorCount();

// CPUID: a leaf set here answers these registers; the others answer what the processor does.
void SetCpuIdLeaf(int leaf, int subleaf, ULONG eax, ULONG ebx, ULONG ecx, ULONG edx);

// Shared user-data page: the system time follows CLOCK_REALTIME (100 ns units since 1601) and
// the interrupt time CLOCK_MONOTONIC until a test sets a value; 0 follows the clock again.
void SetSystemTime(uint64_t time);
void SetInterruptTime(uint64_t time);

// Registry hive. Paths are absolute ("\REGISTRY\MACHINE\..."), names compared without case.
// Setting a value creates its key and every missing parent.
void CreateRegistryKey(const std::u16string& path);
bool RegistryKeyExists(const std::u16string& path);
void SetRegistryValue(const std::u16string& path, const std::u16string& name, ULONG type,
                      const std::vector<uint8_t>& data);
// REG_SZ as the registry stores it: with its terminator.
void SetRegistryString(const std::u16string& path, const std::u16string& name, const std::u16string& text);
void SetRegistryDword(const std::u16string& path, const std::u16string& name, ULONG value);
struct RegistryValue
{
    ULONG type;
    std::vector<uint8_t> data;
};
// False when the key or the value is missing.
bool ReadRegistryValue(const std::u16string& path, const std::u16string& name, RegistryValue* value);
// Opens and creations of keys, in call order.
struct KeyOpenRecord
{
    std::u16string path;
    ACCESS_MASK access;
    ULONG attributes;
    bool create;
    NTSTATUS status;
};
std::vector<KeyOpenRecord> KeyOpens();
// Query tables as RtlQueryRegistryValues received them.
struct RegistryQueryEntry
{
    bool hasRoutine;
    ULONG flags;
    std::u16string name;  // empty for a null name
    bool hasName;
    PVOID entryContext;
    ULONG defaultType;
    bool hasDefaultData;
    ULONG defaultLength;
};
struct RegistryQueryRecord
{
    ULONG relativeTo;
    std::u16string path;
    std::vector<RegistryQueryEntry> entries;
    PVOID context;
    NTSTATUS status;
};
std::vector<RegistryQueryRecord> RegistryQueries();
struct RegistryWriteRecord
{
    ULONG relativeTo;
    std::u16string path;  // the key's own path for a handle
    std::u16string name;
    ULONG type;
    std::vector<uint8_t> data;
    NTSTATUS status;
};
std::vector<RegistryWriteRecord> RegistryWrites();
// Paths of the keys flushed, in call order.
std::vector<std::u16string> FlushedKeys();
size_t OpenKeyHandleCount();

// Loaded-module list (system information class 11).
struct LoadedModule
{
    std::string path;
    USHORT nameOffset;
    PVOID imageBase;
    ULONG imageSize;
};
void SetLoadedModules(const std::vector<LoadedModule>& modules);
void AddLoadedModule(const LoadedModule& module);
// Called at the start of every ZwQuerySystemInformation with the class and the number of the
// call (1 = the first since the reset); it may change the list.
void SetSystemQueryHook(std::function<void(ULONG informationClass, uint64_t call)> hook);
// The nth query from now (1 = the next) answers the status, writes nothing and reports the
// length needed; 0 cancels.
void FailNthSystemQuery(uint64_t nth, NTSTATUS status);
struct SystemQueryRecord
{
    ULONG informationClass;
    ULONG length;
    NTSTATUS status;
    ULONG returnLength;
};
std::vector<SystemQueryRecord> SystemQueries();
void SetBasicInformation(const SYSTEM_BASIC_INFORMATION& information);
// Firmware tables by provider and id.
void SetFirmwareTable(ULONG provider, ULONG tableId, const std::vector<uint8_t>& table);
// What RtlGetVersion and PsGetVersion answer.
void SetOsVersion(ULONG major, ULONG minor, ULONG build, ULONG platformId, const std::u16string& servicePack);
// RtlGetVersion answers the status from now on; STATUS_SUCCESS cancels.
void FailVersionQuery(NTSTATUS status);

// Everything DbgPrint wrote since the last clear.
std::string DebugOutput();
void ClearDebugOutput();

// Control registers of the calling thread's processor (CR0 starts at 0x80050033).
void SetCr0(ULONG64 value);
void SetCr3(ULONG64 value);
void SetCr4(ULONG64 value);

// Address validity. Without a predicate, an address is valid when it is given a physical
// address below, or when it is a non-null address of this process (the user half).
void SetAddressValidator(std::function<bool(const void* address)> validator);
// What MmGetPhysicalAddress answers for the address (0 for any other); it also makes the
// address valid.
void SetPhysicalAddress(const void* virtualAddress, uint64_t physicalAddress);
std::vector<const void*> AddressesTested();

// I/O manager. Every call of it, in order: "IoCreateDeviceSecure \Device\X",
// "IoRegisterShutdownNotification \Device\X", "IoCreateSymbolicLink \DosDevices\X \Device\X",
// "IoDeleteDevice \Device\X", "IoUnregisterShutdownNotification \Device\X",
// "IoDeleteSymbolicLink \DosDevices\X" (the names in UTF-8; failed calls too).
std::vector<std::string> IoCalls();
struct DeviceRecord
{
    PDEVICE_OBJECT object;
    PDRIVER_OBJECT driver;
    std::u16string name;
    ULONG extensionSize;
    DEVICE_TYPE type;
    ULONG characteristics;
    bool exclusive;
    bool secure;
    std::u16string sddl;  // empty for IoCreateDevice
    GUID classGuid;
};
// Live devices, oldest first.
std::vector<DeviceRecord> Devices();
// Live links: link name and device name.
std::vector<std::pair<std::u16string, std::u16string>> SymbolicLinks();
bool IsShutdownRegistered(PDEVICE_OBJECT device);
size_t ShutdownRegistrationCount();
// The nth device creation or link creation from now (1 = the next) answers the status and
// creates nothing; 0 cancels.
void FailNthDeviceCreation(uint64_t nth, NTSTATUS status);
void FailNthSymbolicLinkCreation(uint64_t nth, NTSTATUS status);

struct CompletionRecord
{
    PIRP irp;
    NTSTATUS status;
    ULONG_PTR information;
    CCHAR priorityBoost;
};
// Every completion, in order.
std::vector<CompletionRecord> Completions();
// Completions of a live request.
size_t CompletionCount(PIRP irp);

struct MappingRecord
{
    PMDL mdl;
    KPROCESSOR_MODE accessMode;
    MEMORY_CACHING_TYPE cacheType;
    ULONG bugCheckOnFailure;
    ULONG priority;
};
std::vector<MappingRecord> Mappings();
// The nth mapping from now (1 = the next) answers null; 0 cancels.
void FailNthMapping(uint64_t nth);

// A request as the I/O manager hands it to a driver: one stack location, an input in the system
// buffer and, for direct I/O, the output described by an MDL that has no system address yet.
class CIrp
{
public:
    CIrp(UCHAR majorFunction, PDEVICE_OBJECT device = nullptr);
    // The request's completion is forgotten: another request may take its place.
    ~CIrp();
    CIrp(const CIrp&) = delete;
    CIrp& operator=(const CIrp&) = delete;

    // A device-control request; a null output gives no MDL.
    static CIrp DeviceControl(ULONG code, void* input, ULONG inputLength, void* output, ULONG outputLength,
                              KPROCESSOR_MODE requestor = KernelMode);
    // A read or write request over the buffer (null: no MDL).
    static CIrp Transfer(UCHAR majorFunction, void* buffer, ULONG length, int64_t byteOffset);

    CIrp(CIrp&& other) noexcept;

    CIrp& RequestorMode(KPROCESSOR_MODE mode);
    CIrp& FileObject(PFILE_OBJECT file);
    // The MDL already has its system address (as for a non-paged source).
    CIrp& MappedMdl();

    PIRP Get() { return &m_irp; }
    PIO_STACK_LOCATION Stack() { return &m_stack; }
    PMDL Mdl() { return m_irp.MdlAddress; }
    size_t Completions() const { return CompletionCount(const_cast<PIRP>(&m_irp)); }

private:
    void DescribeOutput(void* buffer, ULONG length);

    IRP m_irp{};
    IO_STACK_LOCATION m_stack{};
    MDL m_mdl{};
};

// Object references that callers hold on the stand-in's file, device and section objects
// (threads are counted above), and handles of sections and processes.
size_t ObjectReferences(const void* object);
uint64_t ObjectReferencesHeld();
size_t OpenObjectHandleCount();

// PCI configuration spaces behind the HAL's bus data. A function answers reads of its 256 bytes;
// a base-address register of a given size (0: none) keeps only the bits above its size and its
// own low flag bits (4 for memory, 2 for I/O), so all ones read back as ~(size - 1) | flags.
void AddPciFunction(ULONG bus, ULONG slot, const std::vector<uint8_t>& configuration,
                    const std::vector<ULONG>& barSizes = {});
std::vector<uint8_t> PciConfiguration(ULONG bus, ULONG slot);
struct BusDataAccess
{
    bool write;
    BUS_DATA_TYPE type;
    ULONG bus;
    ULONG slot;
    ULONG offset;
    std::vector<uint8_t> data;  // written, or read back
    ULONG answer;
    bool interruptsEnabled;
};
// Bus-data calls of the HAL, in order (HcPnp's own reads are not among them).
std::vector<BusDataAccess> BusDataAccesses();
// The nth read or write from now (1 = the next) answers 0 bytes; 0 cancels.
void FailNthBusDataRead(uint64_t nth);
void FailNthBusDataWrite(uint64_t nth);
// A read answers at most this many bytes from now on (0 cancels).
void LimitBusDataReads(ULONG bytes);
// Bus addresses translate to themselves plus the offset, in the address space asked; the nth
// translation from now fails.
void SetHalTranslationOffset(uint64_t offset);
void FailNthHalTranslation(uint64_t nth);
struct TranslationCall
{
    INTERFACE_TYPE interfaceType;
    ULONG bus;
    uint64_t busAddress;
    ULONG addressSpace;
};
std::vector<TranslationCall> HalTranslations();

// The runtime's PnP device "\Device\HcPnp": absent until made present. It reads the
// configuration spaces above (a search takes the first function whose non-zero ids match),
// reports each base-address register's size, and translates bus addresses by its own offset.
void SetHcPnpPresent(bool present);
void SetHcPnpTranslationOffset(uint64_t offset);
// How it ends requests: with the status, later (IoCallDriver answers STATUS_PENDING) or at once,
// and with a reply length of its choice (-1: what the request gives).
void SetHcPnpAnswer(NTSTATUS status, bool pending, int64_t replyLength = -1);
struct DeviceRequest
{
    ULONG code;
    std::vector<uint8_t> input;
    ULONG outputLength;
};
std::vector<DeviceRequest> HcPnpRequests();
// The nth request built or allocated from now answers null.
void FailNthRequestAllocation(uint64_t nth);
// Requests allocated and not yet freed (built ones are freed when they end).
size_t LiveRequestCount();

// System-space mappings of physical memory: fake addresses keeping the page offset.
struct IoSpaceMapping
{
    PVOID base;
    uint64_t physical;
    SIZE_T size;
    MEMORY_CACHING_TYPE cacheType;
};
// Live mappings in the order made.
std::vector<IoSpaceMapping> IoSpaceMappings();
void FailNthIoSpaceMapping(uint64_t nth);
void SetPhysicalMemoryRanges(const std::vector<PHYSICAL_MEMORY_RANGE>& ranges);

// Sections, processes and views. ExGetPreviousMode answers the calling thread's mode
// (KernelMode until set).
void SetPreviousMode(KPROCESSOR_MODE mode);
// A handle of a process of its own, closed with ZwClose.
HANDLE OpenProcessHandle();
struct SectionOpen
{
    std::u16string name;
    ACCESS_MASK access;
    ULONG attributes;
    NTSTATUS status;
};
std::vector<SectionOpen> SectionOpens();
void FailNthSectionOpen(uint64_t nth);
struct ViewRecord
{
    HANDLE process;
    PVOID base;
    ULONG_PTR zeroBits;
    SIZE_T commitSize;
    uint64_t offsetAsked;
    SIZE_T sizeAsked;
    uint64_t offset;  // rounded
    SIZE_T size;
    SECTION_INHERIT inherit;
    ULONG allocationType;
    ULONG protection;
};
// Views mapped and not unmapped (any address inside a view unmaps it); unmapped ones stay in
// the log.
std::vector<ViewRecord> LiveViews();
std::vector<ViewRecord> ViewLog();
void FailNthViewMapping(uint64_t nth);

// Resource reports, in order.
struct ResourceReport
{
    std::u16string className;
    PDRIVER_OBJECT driver;
    bool hasDriverList;
    PDEVICE_OBJECT device;
    std::vector<uint8_t> deviceList;
    BOOLEAN overrideConflict;
    POOL_TYPE listPool;
};
std::vector<ResourceReport> ResourceReports();
// What the reports answer: the status and the conflict flag.
void SetResourceReportAnswer(NTSTATUS status, BOOLEAN conflict);

// The PnP tree: devices exposing an interface link of a class, each with a device attached on
// top (the one requests go to) and a physical device object with properties. Objects live until
// the reset.
struct PnpDevice
{
    std::u16string objectName;  // of the device the link opens
    std::u16string link;
    GUID interfaceClass;
    bool hasPdo;
    std::vector<uint8_t> hardwareIds;   // REG_MULTI_SZ bytes
    std::vector<uint8_t> resources;     // translated boot configuration, CM_RESOURCE_LIST bytes
};
// Answers the device object the link opens.
PDEVICE_OBJECT AddPnpDevice(const PnpDevice& device);
PDEVICE_OBJECT AttachedDevice(PDEVICE_OBJECT device);
PDEVICE_OBJECT PhysicalDevice(PDEVICE_OBJECT device);
// How the top device answers the target-relation query.
enum class RelationsAnswer
{
    AtOnce,
    Later,    // STATUS_PENDING, the completion routine told so
    Failing,  // the status given
    Empty,    // success without a device
};
void SetRelationsAnswer(RelationsAnswer answer, NTSTATUS status = STATUS_UNSUCCESSFUL);
struct PnpRequest
{
    UCHAR major;
    UCHAR minor;
    ULONG relationType;
    NTSTATUS presetStatus;
    CCHAR stackCount;
    bool completionRoutine;
};
std::vector<PnpRequest> PnpRequests();
struct InterfaceQuery
{
    GUID interfaceClass;
    PDEVICE_OBJECT physicalDevice;
    ULONG flags;
};
std::vector<InterfaceQuery> InterfaceQueries();
// Names given to IoGetDeviceObjectPointer, with the access asked.
std::vector<std::pair<std::u16string, ACCESS_MASK>> DeviceLookups();
struct PropertyRead
{
    PDEVICE_OBJECT device;
    DEVICE_REGISTRY_PROPERTY property;
    ULONG length;
};
std::vector<PropertyRead> PropertyReads();
// From now on (STATUS_SUCCESS cancels).
void FailDeviceInterfaces(NTSTATUS status);
void FailNthDeviceLookup(uint64_t nth, NTSTATUS status);
void FailNthNameQuery(uint64_t nth, NTSTATUS status);
void FailNthPropertyRead(uint64_t nth, NTSTATUS status);

// Reports every MDL, page lock, page list, physical page, reserved mapping address, event or thread handle, thread
// reference or running thread, timer left set, mutex left held, resource not deleted, key handle, device, link and
// shutdown registration still held as a fault and drops it, then puts the stand-in back into its start state
// (injections, records, IRQL, interrupt flag, control registers, CPUID, times, hive, module list, system information,
// address tables).
void Reset();

}  // namespace Kernel
}  // namespace HcPlatform
