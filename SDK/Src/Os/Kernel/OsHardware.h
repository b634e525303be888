// Hardware access of the kernel OS layer: PCI configuration space (through the runtime's PnP
// device "\Device\HcPnp" where it exists, the HAL's bus data otherwise), sizing and mapping of
// base-address registers, physical and bus memory mapped into system space or into a process,
// and resource reports. Passive level only: at a higher level every operation fails or does
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include <ntddk.h>
#include "OsPci.h"

// The requests of the runtime's PnP device (type 0x2A, buffered) and their records.
constexpr ULONG OS_HCPNP_TRANSLATE = CTL_CODE(0x2A, 5, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG OS_HCPNP_READ_CONFIGURATION = CTL_CODE(0x2A, 6, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG OS_HCPNP_BAR_INFORMATION = CTL_CODE(0x2A, 7, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(OS_HCPNP_TRANSLATE == 0x2A0014 && OS_HCPNP_BAR_INFORMATION == 0x2A001C, "HcPnp codes");

struct OsHcPnpTranslateRequest
{
    uint32_t bus;
    uint32_t device;
    uint32_t function;
    uint32_t length;
    uint64_t busAddress;
    uint32_t addressSpace;  // 0 memory, 1 I/O
    uint32_t padding;
};
static_assert(sizeof(OsHcPnpTranslateRequest) == 32 && offsetof(OsHcPnpTranslateRequest, busAddress) == 16,
              "HcPnp translation request");

struct OsHcPnpTranslateReply
{
    uint64_t translated;
    uint32_t addressSpace;
    uint32_t padding;
};
static_assert(sizeof(OsHcPnpTranslateReply) == 16, "HcPnp translation reply");

// Flag bit 0: search for the ids; bit 1: the ids are valid.
constexpr uint32_t OS_HCPNP_SEARCH = 0x1;
constexpr uint32_t OS_HCPNP_IDS_VALID = 0x2;
struct OsHcPnpConfigurationRequest
{
    uint32_t bus;
    uint32_t device;
    uint32_t function;
    uint32_t flags;
    OsPciIds ids;
};
static_assert(sizeof(OsHcPnpConfigurationRequest) == 24, "HcPnp configuration request");

// The location of the device found, then its configuration space.
struct OsHcPnpConfigurationReply
{
    uint32_t bus;
    uint32_t device;
    uint32_t function;
    uint8_t configuration[OS_PCI_CONFIGURATION_SIZE];
};
static_assert(sizeof(OsHcPnpConfigurationReply) == 268, "HcPnp configuration reply");
constexpr uint32_t OS_HCPNP_LOCATION_SIZE = 12;

struct OsHcPnpBarRequest
{
    uint32_t bus;
    uint32_t device;
    uint32_t function;
    uint32_t zero;
    uint64_t values[OS_PCI_BAR_COUNT];
};
static_assert(sizeof(OsHcPnpBarRequest) == 64, "HcPnp BAR request");

struct OsHcPnpBarReply
{
    uint64_t results[OS_PCI_BAR_COUNT];
};
static_assert(sizeof(OsHcPnpBarReply) == 48, "HcPnp BAR reply");

// Bytes copied into the buffer (0 on failure): min(length, what the reply holds after the
// location). On success the reported location goes into the bus and slot words (the slot keeps
// its bits above 7). PCI configuration (bus type 4) only.
uint32_t OsPnpReadPciConfig(uint32_t busType, uint32_t* bus, uint32_t* slot, void* buffer, uint32_t length,
                            uint32_t searchFlag, const OsPciIds* ids);
// At most six values; on success the first `count` results.
NTSTATUS OsPnpGetBarInfo(uint32_t bus, uint32_t device, uint32_t function, uint32_t count, const uint64_t* values,
                         uint64_t* results);
NTSTATUS OsPnpTranslateBusAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t length,
                                  uint64_t busAddress, uint32_t* addressSpace, uint64_t* translated);

// Bytes read: through HcPnp, else through the HAL.
uint32_t OsPciReadConfig(uint32_t busType, uint32_t bus, uint32_t slot, void* buffer, uint32_t length);
// The same with a search for the ids; the location found goes into the bus and slot words.
uint32_t OsPciReadConfigEx(uint32_t busType, uint32_t* bus, uint32_t* slot, void* buffer, uint32_t length,
                           const OsPciIds* ids);

// The sizes of the first `count` registers (at most six), which hold `values`: 1 or 0. Without
// HcPnp the registers are sized with interrupts disabled and hold all ones meanwhile.
uint32_t OsPciGetBarSizes(uint32_t bus, uint32_t slot, uint32_t count, const uint32_t* values, uint32_t* sizes,
                          uint32_t useHcPnp);
// OsPciGetBar, OsPciGetIoBase, OsPciGetInterruptLine and OsPciMapBar: in OsPci.h.
// Sizes all six registers and maps the chosen one for its size, written to `size` first. The
// subsystem ids, once either is given, must both match.
void* OsPciSizeAndMapBar(uint32_t bus, uint32_t slot, uint32_t index, uint32_t* size, uint16_t vendorId,
                         uint16_t deviceId, uint16_t subsystemVendorId, uint16_t subsystemId);

// Non-cached; null for size 0.
void* OsMapIoSpace(uint64_t physical, uint32_t size);
void* OsMapIoSpace(uint64_t physical, uint64_t size);
// Cached on systems of version 5.1 and later.
void* OsMapIoSpaceCached(uint64_t physical, uint32_t size);
void* OsMapIoSpaceCached(uint64_t physical, uint64_t size);
void OsUnmapIoSpace(void* address, uint32_t size);

// Views of physical memory in a process (the records in OsPci.h). Only a kernel-mode request
// may map memory into a process, and only into the one it names by a real handle (not null, not
// the current-process pseudo-handle): anything else maps nothing.
// The address in the process of the record's memory, or 0.
void* OsMapPhysicalView(HANDLE process, const OsPhysicalViewRecord* record);
// Flag 0 maps nothing; I/O space maps nothing.
void* OsMapBusMemoryView(HANDLE process, const OsBusMemoryRecord* record, uint32_t flag);
// STATUS_ACCESS_DENIED for a request that may not map.
NTSTATUS OsUnmapView(HANDLE process, void* view);

PHYSICAL_ADDRESS OsGetPhysicalAddress(void* address);
PHYSICAL_MEMORY_RANGE* OsGetPhysicalMemoryRanges();
uint32_t OsHalGetBusData(uint32_t busDataType, uint32_t bus, uint32_t slot, void* buffer, uint32_t length);
uint32_t OsHalSetBusData(uint32_t busDataType, uint32_t bus, uint32_t slot, void* buffer, uint32_t length);
BOOLEAN OsHalTranslateBusAddress(uint32_t interfaceType, uint32_t bus, PHYSICAL_ADDRESS busAddress,
                                 uint32_t* addressSpace, PHYSICAL_ADDRESS* translated);

// The driver's objects, named in resource reports: recorded by the driver frame when it makes
// its device, cleared at unload.
extern PDRIVER_OBJECT OsDriverObject;
extern PDEVICE_OBJECT OsDeviceObject;

constexpr const char16_t OS_RESOURCE_CLASS[] = u"Halcyra Resources";
// One resource list of an ISA and a PCI descriptor (each when it has partial descriptors),
// reported for the driver's device. The conflict flag is 1 when the list cannot be made.
void OsReportResourceUsage(const CM_PARTIAL_RESOURCE_DESCRIPTOR* isa, uint32_t isaCount,
                           const CM_PARTIAL_RESOURCE_DESCRIPTOR* pci, uint32_t pciCount, uint32_t* conflict);
