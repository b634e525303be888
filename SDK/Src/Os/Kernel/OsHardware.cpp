/*
 * Gives kernel code access to PCI configuration, bus addresses, device memory and resource
 * reporting. Configuration reads and BAR translation first ask the HcPnp device through
 * HcPnpRequest and turn to the HAL when that gives nothing. BAR sizing through the HAL overwrites
 * the registers for a moment and writes the earlier values back inside the interrupt guard. Kernel
 * mappings go through MapIoSpace, and views for another process through MapPhysicalSection. The
 * public calls do their work at passive level only and otherwise answer null, zero or a failure
 * status, or return without acting.
 */
#include "OsHardware.h"

#include <cstring>

#include "OsMem.h"
#include "OsServices.h"

// Both are only read here, to name the owner when resources are reported, so they have to be set
// before OsReportResourceUsage is called.
PDRIVER_OBJECT OsDriverObject = nullptr;
PDEVICE_OBJECT OsDeviceObject = nullptr;

namespace
{
constexpr uint32_t kPciBusType = OS_PCI_CONFIGURATION;
constexpr uint32_t kBarBytes = OS_PCI_BAR_COUNT * 4;
constexpr uint64_t kPageOffset = 0xFFF;
constexpr ULONG_PTR kViewZeroBits = 4;
constexpr ULONG kBusViewProtection = PAGE_READWRITE | PAGE_NOCACHE;
// Count, then per list its interface type, bus, version, revision and count.
constexpr uint64_t kResourceListHeader = 4;
constexpr uint64_t kFullDescriptorHeader = 16;

// Opening sections, waiting for a request and mapping views all need passive level, so the callers
// test this before starting.
bool RaisedIrql() { return KeGetCurrentIrql() > PASSIVE_LEVEL; }

// One request to the runtime's PnP device, looked up anew; its reply length goes to `replied`.
// A missing device answers the lookup's status.
NTSTATUS HcPnpRequest(ULONG code, void* input, ULONG inputLength, void* output, ULONG outputLength,
                      ULONG_PTR* replied)
{
    *replied = 0;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\HcPnp");
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    // The lookup references the file object, which keeps the device usable; each way out from here
    // on has to drop that reference.
    NTSTATUS status = IoGetDeviceObjectPointer(&name, FILE_READ_DATA, &file, &device);
    if (!NT_SUCCESS(status))
        return status;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, 0);
    IO_STATUS_BLOCK result{};
    // The I/O manager frees this request when it completes. The event and the status block are on
    // this stack, so the function must not return while the request is pending.
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, input, inputLength, output, outputLength, 0, &done, &result);
    if (irp == nullptr)
    {
        ObDereferenceObject(file);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING)
    {
        // Not alertable and without a timeout, because an early return would let the completion
        // write into a stack frame that is gone. The final status then comes from the status
        // block, not from the call.
        KeWaitForSingleObject(&done, Executive, KernelMode, 0, nullptr);
        status = result.Status;
    }
    *replied = result.Information;
    ObDereferenceObject(file);
    return status;
}

// The first `length` bytes of the function's configuration through HcPnp, else the HAL; false
// when fewer could be read.
bool ReadConfiguration(uint32_t bus, uint32_t slot, uint8_t* buffer, uint32_t length)
{
    // The PnP read may write back another location, so it gets copies and the HAL is asked for the
    // place the caller named.
    uint32_t pnpBus = bus;
    uint32_t pnpSlot = slot;
    uint32_t read = OsPnpReadPciConfig(kPciBusType, &pnpBus, &pnpSlot, buffer, length, 0, nullptr);
    // Only an empty PnP answer leads to the HAL. A short one, say 32 of 64 bytes, is kept and
    // makes the function answer false.
    if (read == 0)
        read = HalGetBusDataByOffset(PCIConfiguration, bus, slot, buffer, 0, length);
    return read >= length;
}

void* MapIoSpace(uint64_t physical, uint64_t size, MEMORY_CACHING_TYPE cacheType)
{
    if (size == 0 || RaisedIrql())
        return nullptr;
    PHYSICAL_ADDRESS address;
    address.QuadPart = static_cast<int64_t>(physical);
    return MmMapIoSpace(address, size, cacheType);
}

MEMORY_CACHING_TYPE CachingOfThisSystem()
{
    // These values stand only until PsGetVersion overwrites them. Version 5.0 and below give
    // non-cached, while 5.1 and everything from 6.0 up give cached.
    ULONG major = 4;
    ULONG minor = 0;
    ULONG build = 1381;
    PsGetVersion(&major, &minor, &build, nullptr);
    return major > 5 || (major == 5 && minor != 0) ? MmCached : MmNonCached;
}

// Only a kernel-mode request maps into a process, and only into one it names.
bool MayMapInto(HANDLE process)
{
    return ExGetPreviousMode() == KernelMode && process != nullptr && process != NtCurrentProcess();
}

// A view of the physical-memory section from the offset into the process; the answer is the
// address of `physical` in it, or 0. The mapping rounds the offset down, so the distance to it
// is added.
void* MapPhysicalSection(HANDLE process, uint64_t physical, uint64_t offset, SIZE_T size, ULONG protection)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\PhysicalMemory");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE section = nullptr;
    if (!NT_SUCCESS(ZwOpenSection(&section, SECTION_ALL_ACCESS, &attributes)))
        return nullptr;
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(section, SECTION_ALL_ACCESS, nullptr, KernelMode, &object, nullptr)))
    {
        ZwClose(section);
        return nullptr;
    }
    PVOID base = nullptr;
    LARGE_INTEGER viewOffset;
    viewOffset.QuadPart = static_cast<int64_t>(offset);
    SIZE_T viewSize = size;
    NTSTATUS status = ZwMapViewOfSection(section, process, &base, kViewZeroBits, size, &viewOffset, &viewSize,
                                         ViewUnmap, 0, protection);
    // A mapped view keeps its section alive, so the reference and the handle can go at once,
    // whether or not the mapping worked.
    ObDereferenceObject(object);
    ZwClose(section);
    if (!NT_SUCCESS(status))
        return nullptr;
    // viewOffset now holds the offset after rounding. For physical 0x12345678 and a view that
    // starts at 0x12340000, the answer is base + 0x5678.
    return static_cast<uint8_t*>(base) + (physical - static_cast<uint64_t>(viewOffset.QuadPart));
}
}  // namespace

// Answers the number of bytes copied, or 0 on failure. Once a reply with a full location arrives,
// bus and slot are overwritten with the place it reports: device 3, function 2 becomes 2 << 5 | 3
// = 0x43 in the low byte, and the higher bits of the slot stay. When the request fails they are
// unchanged.
uint32_t OsPnpReadPciConfig(uint32_t busType, uint32_t* bus, uint32_t* slot, void* buffer, uint32_t length,
                            uint32_t searchFlag, const OsPciIds* ids)
{
    if (busType != kPciBusType || RaisedIrql() || bus == nullptr || slot == nullptr || buffer == nullptr)
        return 0;
    OsHcPnpConfigurationRequest request{};
    request.bus = *bus;
    request.device = OsPciSlotDevice(*slot);
    request.function = OsPciSlotFunction(*slot);
    request.flags = (searchFlag != 0 ? OS_HCPNP_SEARCH : 0) | (ids != nullptr ? OS_HCPNP_IDS_VALID : 0);
    if (ids != nullptr)
        request.ids = *ids;
    OsHcPnpConfigurationReply reply{};
    ULONG_PTR replied = 0;
    NTSTATUS status =
        HcPnpRequest(OS_HCPNP_READ_CONFIGURATION, &request, sizeof request, &reply, sizeof reply, &replied);
    // A reply too short to hold the location is refused before any of its fields are used, which
    // also keeps the subtraction below from wrapping.
    if (!NT_SUCCESS(status) || replied < OS_HCPNP_LOCATION_SIZE)
        return 0;
    *bus = reply.bus;
    *slot = (*slot & ~0xFFu) | (reply.function & 0x7) << 5 | (reply.device & 0x1F);
    // The device reports how much configuration it gave.
    uint64_t available = replied - OS_HCPNP_LOCATION_SIZE;
    // The smaller of the two sizes counts: a caller asking for 256 bytes when 64 came back gets
    // 64, and the rest of its buffer is untouched.
    uint32_t copied = available < length ? static_cast<uint32_t>(available) : length;
    std::memcpy(buffer, reply.configuration, copied);
    return copied;
}

NTSTATUS OsPnpGetBarInfo(uint32_t bus, uint32_t device, uint32_t function, uint32_t count, const uint64_t* values,
                         uint64_t* results)
{
    // Null values are accepted only with a count of 0, and the upper limit keeps the copy below
    // inside the fixed array of the request.
    if (count > OS_PCI_BAR_COUNT || results == nullptr || (values == nullptr && count != 0))
        return STATUS_INVALID_PARAMETER;
    if (RaisedIrql())
        return STATUS_UNSUCCESSFUL;
    OsHcPnpBarRequest request{};
    request.bus = bus;
    request.device = device;
    request.function = function;
    for (uint32_t index = 0; index < count; ++index)
        request.values[index] = values[index];
    OsHcPnpBarReply reply{};
    ULONG_PTR replied = 0;
    NTSTATUS status = HcPnpRequest(OS_HCPNP_BAR_INFORMATION, &request, sizeof request, &reply, sizeof reply, &replied);
    if (!NT_SUCCESS(status))
        return status;
    // A reply that is only partly filled is treated as a failure, and the caller's results are
    // written only after this test.
    if (replied < sizeof reply)
        return STATUS_UNSUCCESSFUL;
    std::memcpy(results, reply.results, count * sizeof(uint64_t));
    return STATUS_SUCCESS;
}

// addressSpace goes in as the wanted space and comes back as the translated one. Both outputs are
// written on success only, so a caller can still try another translation with its own values.
NTSTATUS OsPnpTranslateBusAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t length,
                                  uint64_t busAddress, uint32_t* addressSpace, uint64_t* translated)
{
    if (RaisedIrql())
        return STATUS_UNSUCCESSFUL;
    if (addressSpace == nullptr || translated == nullptr)
        return STATUS_INVALID_PARAMETER;
    OsHcPnpTranslateRequest request{bus, device, function, length, busAddress, *addressSpace, 0};
    OsHcPnpTranslateReply reply{};
    ULONG_PTR replied = 0;
    NTSTATUS status = HcPnpRequest(OS_HCPNP_TRANSLATE, &request, sizeof request, &reply, sizeof reply, &replied);
    if (!NT_SUCCESS(status))
        return status;
    *addressSpace = reply.addressSpace;
    *translated = reply.translated;
    return STATUS_SUCCESS;
}

uint32_t OsPciReadConfig(uint32_t busType, uint32_t bus, uint32_t slot, void* buffer, uint32_t length)
{
    if (RaisedIrql() || buffer == nullptr)
        return 0;
    // Copies again, so that a location written back by the PnP read neither reaches the caller nor
    // changes where the HAL reads.
    uint32_t pnpBus = bus;
    uint32_t pnpSlot = slot;
    uint32_t read = OsPnpReadPciConfig(busType, &pnpBus, &pnpSlot, buffer, length, 0, nullptr);
    if (read != 0)
        return read;
    return HalGetBusDataByOffset(static_cast<BUS_DATA_TYPE>(busType), bus, slot, buffer, 0, length);
}

uint32_t OsPciReadConfigEx(uint32_t busType, uint32_t* bus, uint32_t* slot, void* buffer, uint32_t length,
                           const OsPciIds* ids)
{
    if (RaisedIrql() || bus == nullptr || slot == nullptr || buffer == nullptr)
        return 0;
    // The search flag is set and the caller's own bus and slot are passed, so they follow the
    // function to where it was found. The HAL call below uses what they hold by then, which
    // differs from the input if the reply gave a location but no configuration bytes.
    uint32_t read = OsPnpReadPciConfig(busType, bus, slot, buffer, length, 1, ids);
    if (read != 0)
        return read;
    return HalGetBusDataByOffset(static_cast<BUS_DATA_TYPE>(busType), *bus, *slot, buffer, 0, length);
}

uint32_t OsPciGetBarSizes(uint32_t bus, uint32_t slot, uint32_t count, const uint32_t* values, uint32_t* sizes,
                          uint32_t useHcPnp)
{
    if (count > OS_PCI_BAR_COUNT || RaisedIrql() || sizes == nullptr || (values == nullptr && count != 0))
        return 0;
    // On this path the registers are not written from here; the HcPnp device supplies the sizes,
    // and their low 32 bits are kept.
    if (useHcPnp != 0)
    {
        uint64_t wide[OS_PCI_BAR_COUNT] = {};
        uint64_t results[OS_PCI_BAR_COUNT] = {};
        for (uint32_t index = 0; index < count; ++index)
            wide[index] = values[index];
        if (!NT_SUCCESS(OsPnpGetBarInfo(bus, OsPciSlotDevice(slot), OsPciSlotFunction(slot), count, wide, results)))
            return 0;
        for (uint32_t index = 0; index < count; ++index)
            sizes[index] = static_cast<uint32_t>(results[index]);
        return 1;
    }
    // A BAR written with all ones reads back zeros in the address bits below its size: a 4 KB
    // memory range gives 0xFFFFF000. OsPciBarSize turns that into the size.
    uint32_t ones[OS_PCI_BAR_COUNT] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    uint32_t readBack[OS_PCI_BAR_COUNT] = {};
    uint32_t bytes = count * 4;
    OsIrqGuardEnter();
    if (HalSetBusDataByOffset(PCIConfiguration, bus, slot, ones, OS_PCI_BARS, bytes) < bytes)
    {
        OsIrqGuardLeave();
        return 0;
    }
    bool read = HalGetBusDataByOffset(PCIConfiguration, bus, slot, readBack, OS_PCI_BARS, bytes) >= bytes;
    // The caller's values are what the registers hold afterwards, so they must be the current BAR
    // contents and not just any input. They are written back before the outcome of the read is
    // looked at.
    HalSetBusDataByOffset(PCIConfiguration, bus, slot, const_cast<uint32_t*>(values), OS_PCI_BARS, bytes);
    OsIrqGuardLeave();
    if (!read)
        return 0;
    for (uint32_t index = 0; index < count; ++index)
        sizes[index] = OsPciBarSize(readBack[index]);
    return 1;
}

// The buffer must have room for OS_PCI_CONFIGURATION_SIZE bytes; it is not tested for null. A
// partial read answers false but may already have changed the buffer.
bool OsPciReadWholeConfiguration(uint32_t bus, uint32_t slot, uint8_t* configuration)
{
    return !RaisedIrql() && ReadConfiguration(bus, slot, configuration, OS_PCI_CONFIGURATION_SIZE);
}

// Translated through HcPnp, else on the HAL's PCI bus; mapped non-cached.
void* OsPciMapBarValue(uint32_t bus, uint32_t slot, uint32_t value, uint32_t size)
{
    // Zero asks for memory space, here and in the HAL's translation below.
    uint32_t space = 0;
    uint64_t translated = 0;
    NTSTATUS status = OsPnpTranslateBusAddress(bus, OsPciSlotDevice(slot), OsPciSlotFunction(slot), size, value,
                                               &space, &translated);
    if (!NT_SUCCESS(status))
    {
        PHYSICAL_ADDRESS busAddress;
        busAddress.QuadPart = value;
        ULONG halSpace = 0;
        PHYSICAL_ADDRESS halTranslated;
        if (!HalTranslateBusAddress(PCIBus, bus, busAddress, &halSpace, &halTranslated))
            return nullptr;
        translated = static_cast<uint64_t>(halTranslated.QuadPart);
    }
    // The low four bits of a memory BAR are type flags and not address: 0xFE000008 maps from
    // 0xFE000000. A size of 0 gives null.
    return MapIoSpace(translated & ~0xFull, size, MmNonCached);
}

// Checks the function's identity, sizes its BARs and maps the chosen one. The size is stored
// before the mapping is tried, so it can be set although the answer is null.
void* OsPciSizeAndMapBar(uint32_t bus, uint32_t slot, uint32_t index, uint32_t* size, uint16_t vendorId,
                         uint16_t deviceId, uint16_t subsystemVendorId, uint16_t subsystemId)
{
    constexpr uint32_t kHeaderBytes = 64;
    if (index >= OS_PCI_BAR_COUNT || size == nullptr || RaisedIrql())
        return nullptr;
    uint8_t header[kHeaderBytes];
    if (!ReadConfiguration(bus, slot, header, kHeaderBytes))
        return nullptr;
    // The comparison comes before the first write, so the registers of a different function in
    // this slot are left alone.
    if (!OsPciFunctionMatches(header, OsPciIds{vendorId, deviceId, subsystemVendorId, subsystemId}))
        return nullptr;
    uint32_t earlier[OS_PCI_BAR_COUNT];
    std::memcpy(earlier, header + OS_PCI_BARS, kBarBytes);
    // All six BARs are probed together although one is wanted; the values from the header just
    // read put them back.
    uint32_t ones[OS_PCI_BAR_COUNT] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    uint32_t readBack[OS_PCI_BAR_COUNT] = {};
    OsIrqGuardEnter();
    bool written = HalSetBusDataByOffset(PCIConfiguration, bus, slot, ones, OS_PCI_BARS, kBarBytes) >= kBarBytes;
    bool read = HalGetBusDataByOffset(PCIConfiguration, bus, slot, readBack, OS_PCI_BARS, kBarBytes) >= kBarBytes;
    HalSetBusDataByOffset(PCIConfiguration, bus, slot, earlier, OS_PCI_BARS, kBarBytes);
    OsIrqGuardLeave();
    // Tested only after the registers have been restored and the guard left, so a failed probe
    // takes the same way back as a good one.
    if (!written || !read)
        return nullptr;
    *size = OsPciBarSize(readBack[index]);
    return OsPciMapBarValue(bus, slot, earlier[index], *size);
}

void* OsMapIoSpace(uint64_t physical, uint32_t size) { return MapIoSpace(physical, size, MmNonCached); }
void* OsMapIoSpace(uint64_t physical, uint64_t size) { return MapIoSpace(physical, size, MmNonCached); }

void* OsMapIoSpaceCached(uint64_t physical, uint32_t size)
{
    return OsMapIoSpaceCached(physical, static_cast<uint64_t>(size));
}

void* OsMapIoSpaceCached(uint64_t physical, uint64_t size)
{
    if (size == 0 || RaisedIrql())
        return nullptr;
    return MapIoSpace(physical, size, CachingOfThisSystem());
}

// The size must be the one given when mapping. Above passive level nothing happens and the mapping
// stays.
void OsUnmapIoSpace(void* address, uint32_t size)
{
    if (address != nullptr && !RaisedIrql())
        MmUnmapIoSpace(address, size);
}

void* OsMapPhysicalView(HANDLE process, const OsPhysicalViewRecord* record)
{
    if (!MayMapInto(process) || record == nullptr || RaisedIrql())
        return nullptr;
    // The record holds a virtual address, and the view runs on from the physical address of its
    // first byte. Memory that spans several pages therefore has to be physically contiguous.
    uint64_t physical = static_cast<uint64_t>(MmGetPhysicalAddress(record->address).QuadPart);
    return MapPhysicalSection(process, physical, physical, record->size, PAGE_READWRITE);
}

void* OsMapBusMemoryView(HANDLE process, const OsBusMemoryRecord* record, uint32_t flag)
{
    if (flag == 0 || !MayMapInto(process) || record == nullptr || RaisedIrql())
        return nullptr;
    INTERFACE_TYPE interfaceType = static_cast<INTERFACE_TYPE>(record->interfaceType);
    PHYSICAL_ADDRESS start;
    start.QuadPart = static_cast<int64_t>(record->busAddress);
    PHYSICAL_ADDRESS end;
    end.QuadPart = static_cast<int64_t>(record->busAddress + record->length);
    ULONG startSpace = record->addressSpace;
    ULONG endSpace = record->addressSpace;
    PHYSICAL_ADDRESS translatedStart;
    PHYSICAL_ADDRESS translatedEnd;
    // Both ends are translated, the end being one past the last byte. Equal results mean an empty
    // range, and a space other than 0 means I/O ports, which cannot be viewed as memory.
    if (!HalTranslateBusAddress(interfaceType, record->bus, start, &startSpace, &translatedStart) ||
        !HalTranslateBusAddress(interfaceType, record->bus, end, &endSpace, &translatedEnd) ||
        translatedStart.QuadPart == translatedEnd.QuadPart || startSpace != 0)
        return nullptr;
    uint64_t first = static_cast<uint64_t>(translatedStart.QuadPart);
    // The view starts on the page and grows by the distance skipped. With first at 0xFEB01234 and
    // a length of 0x100, it starts at 0xFEB01000 and covers 0x334 bytes.
    uint64_t pageStart = first & ~kPageOffset;
    uint64_t viewSize = static_cast<uint64_t>(translatedEnd.QuadPart) - pageStart;
    return MapPhysicalSection(process, first, pageStart, static_cast<SIZE_T>(viewSize), kBusViewProtection);
}

NTSTATUS OsUnmapView(HANDLE process, void* view)
{
    if (!MayMapInto(process))
        return STATUS_ACCESS_DENIED;
    if (RaisedIrql())
        return STATUS_UNSUCCESSFUL;
    // The address may lie anywhere inside the view, so the pointers given by the two mapping
    // functions can be passed as they are.
    return ZwUnmapViewOfSection(process, view);
}

// Above passive level the answer is 0, which a caller cannot tell from a failed translation.
PHYSICAL_ADDRESS OsGetPhysicalAddress(void* address)
{
    PHYSICAL_ADDRESS none;
    none.QuadPart = 0;
    return RaisedIrql() ? none : MmGetPhysicalAddress(address);
}

// The array ends with an entry of zeros and is allocated for the caller, who has to free it.
PHYSICAL_MEMORY_RANGE* OsGetPhysicalMemoryRanges() { return RaisedIrql() ? nullptr : MmGetPhysicalMemoryRanges(); }

uint32_t OsHalGetBusData(uint32_t busDataType, uint32_t bus, uint32_t slot, void* buffer, uint32_t length)
{
    return RaisedIrql() ? 0 : HalGetBusData(static_cast<BUS_DATA_TYPE>(busDataType), bus, slot, buffer, length);
}

uint32_t OsHalSetBusData(uint32_t busDataType, uint32_t bus, uint32_t slot, void* buffer, uint32_t length)
{
    return RaisedIrql() ? 0 : HalSetBusData(static_cast<BUS_DATA_TYPE>(busDataType), bus, slot, buffer, length);
}

BOOLEAN OsHalTranslateBusAddress(uint32_t interfaceType, uint32_t bus, PHYSICAL_ADDRESS busAddress,
                                 uint32_t* addressSpace, PHYSICAL_ADDRESS* translated)
{
    if (RaisedIrql() || addressSpace == nullptr || translated == nullptr)
        return 0;
    // The HAL wants a ULONG, a different type from the caller's, so the value goes through a
    // local. It is copied back even when the translation fails.
    ULONG space = *addressSpace;
    BOOLEAN answer =
        HalTranslateBusAddress(static_cast<INTERFACE_TYPE>(interfaceType), bus, busAddress, &space, translated);
    *addressSpace = space;
    return answer;
}

// The conflict flag becomes 1 when memory runs out or a conflict is found, and 0 otherwise.
// Arguments that are refused leave it unchanged, so the caller should set it beforehand.
void OsReportResourceUsage(const CM_PARTIAL_RESOURCE_DESCRIPTOR* isa, uint32_t isaCount,
                           const CM_PARTIAL_RESOURCE_DESCRIPTOR* pci, uint32_t pciCount, uint32_t* conflict)
{
    if ((isaCount == 0 && pciCount == 0) || conflict == nullptr || RaisedIrql() ||
        (isa == nullptr && isaCount != 0) || (pci == nullptr && pciCount != 0))
        return;
    uint32_t lists = (isaCount != 0 ? 1 : 0) + (pciCount != 0 ? 1 : 0);
    // Calculated in 64 bits so that large counts cannot wrap; the total must then fit the ULONG of
    // the report. With descriptors of 20 bytes, one ISA and two PCI entries take 4 + 2 * 16 + 3 *
    // 20 = 96 bytes.
    uint64_t size = kResourceListHeader + kFullDescriptorHeader * lists +
                    sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) * (static_cast<uint64_t>(isaCount) + pciCount);
    uint8_t* list =
        size <= 0xFFFFFFFFull
            ? static_cast<uint8_t*>(ExAllocatePoolWithTag(PagedPool, static_cast<SIZE_T>(size), OS_POOL_TAG))
            : nullptr;
    if (list == nullptr)
    {
        *conflict = 1;
        return;
    }
    std::memset(list, 0, static_cast<size_t>(size));
    std::memcpy(list, &lists, 4);
    uint8_t* at = list + kResourceListHeader;
    // Each call writes one list at the current position and moves it on, so the lists lie end to
    // end. An empty kind writes nothing, which matches the count in the header.
    auto append = [&](INTERFACE_TYPE interfaceType, const CM_PARTIAL_RESOURCE_DESCRIPTOR* descriptors, uint32_t count) {
        if (count == 0)
            return;
        auto* full = reinterpret_cast<CM_FULL_RESOURCE_DESCRIPTOR*>(at);
        full->InterfaceType = interfaceType;
        full->BusNumber = 0;
        full->PartialResourceList.Count = count;
        at += kFullDescriptorHeader;
        std::memcpy(at, descriptors, count * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
        at += count * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
    };
    append(Isa, isa, isaCount);
    append(PCIBus, pci, pciCount);
    UNICODE_STRING className;
    RtlInitUnicodeString(&className, OS_RESOURCE_CLASS);
    BOOLEAN found = 0;
    IoReportResourceUsage(&className, OsDriverObject, nullptr, 0, OsDeviceObject,
                          reinterpret_cast<PCM_RESOURCE_LIST>(list), static_cast<ULONG>(size), 0, &found);
    *conflict = found;
    ExFreePoolWithTag(list, OS_POOL_TAG);
}
