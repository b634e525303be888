// Hardware access of the CE OS layer, through the platform's support driver "KRV1:": PCI
// configuration, sizing and mapping of base-address registers, mappings of physical memory and
// physically contiguous allocations. Each request opens the device anew, sends one request and
// closes it. The driver's records hold 32-bit addresses of the caller's process, so this is built
// only where pointers are 4 bytes. The runtime's PnP device, the process views and resource
// reports have no counterpart here.
#pragma once

#include <cstdint>

#include <windows.h>
#include "OsPci.h"

constexpr WCHAR OS_PLATFORM_DRIVER[] = u"KRV1:";
constexpr DWORD OS_PLATFORM_DEVICE_TYPE = 0x15;
constexpr DWORD OsPlatformRequestCode(DWORD function)
{
    return CTL_CODE(OS_PLATFORM_DEVICE_TYPE, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
constexpr DWORD OS_PLATFORM_MAP = OsPlatformRequestCode(0x200);
constexpr DWORD OS_PLATFORM_UNMAP = OsPlatformRequestCode(0x201);
constexpr DWORD OS_PLATFORM_READ_BUS_DATA = OsPlatformRequestCode(0x202);
constexpr DWORD OS_PLATFORM_TRANSLATE = OsPlatformRequestCode(0x203);
constexpr DWORD OS_PLATFORM_WRITE_AT_OFFSET = OsPlatformRequestCode(0x204);
constexpr DWORD OS_PLATFORM_READ_AT_OFFSET = OsPlatformRequestCode(0x205);
constexpr DWORD OS_PLATFORM_ALLOCATE = OsPlatformRequestCode(0x206);
constexpr DWORD OS_PLATFORM_RELEASE = OsPlatformRequestCode(0x207);
constexpr DWORD OS_PLATFORM_QUERY = OsPlatformRequestCode(0x220);
static_assert(OS_PLATFORM_MAP == 0x150800 && OS_PLATFORM_RELEASE == 0x15081C && OS_PLATFORM_QUERY == 0x150880,
              "platform driver codes");

// A mapping of the physical address's low 32 bits; both forms alike. 0 on any failure.
void* OsMapIoSpace(uint64_t physical, uint32_t size);
void* OsMapIoSpaceCached(uint64_t physical, uint32_t size);
// 0, or 0xC0000001 when the device cannot be opened or the request fails. A null address sends
// nothing.
uint32_t OsUnmapIoSpace(void* address, uint32_t size);

// OsPciGetBar, OsPciGetIoBase, OsPciGetInterruptLine and OsPciMapBar as the kernel layer's
// (OsPci.h): 256 bytes of configuration, a register translated on the PCI bus.
// Sized under the layer's global lock (the IRQ mask in run-as-device mode), the caller's values
// written back whatever the read-back did; 1 or 0.
uint32_t OsPciGetBarSizes(uint32_t bus, uint32_t slot, uint32_t count, const uint32_t* values, uint32_t* sizes);
// All six registers sized under the global lock, the chosen one translated there and mapped for
// its size, which goes to `size` first. Subsystem ids, once either is given, match as a pair.
void* OsPciSizeAndMapBar(uint32_t bus, uint32_t slot, uint32_t index, uint32_t* size, uint16_t vendorId,
                         uint16_t deviceId, uint16_t subsystemVendorId, uint16_t subsystemId);
// The record's bus address (its low 32 bits) mapped untranslated for `size` bytes.
void* OsMapBusMemoryView(const OsBusMemoryRecord* record, uint32_t size);

// The driver's allocation: its first word goes to `first`, the second is the answer; 0 on
// failure.
uint32_t OsAllocateContiguous(uint32_t size, uint32_t* first);
void OsFreeContiguous(uint32_t value);
// 1 when the driver answered the eight bytes.
uint32_t OsPlatformQuery(uint32_t value, void* eightBytes);

// Without a counterpart in this build: each answers 0 or does nothing.
uint32_t OsPnpReadPciConfig(uint32_t busType, uint32_t* bus, uint32_t* slot, void* buffer, uint32_t length,
                            uint32_t searchFlag, const OsPciIds* ids);
uint32_t OsPnpGetBarInfo(uint32_t bus, uint32_t device, uint32_t function, uint32_t count, const uint64_t* values,
                         uint64_t* results);
uint32_t OsPnpTranslateBusAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t length,
                                  uint64_t busAddress, uint32_t* addressSpace, uint64_t* translated);
void* OsMapPhysicalView(const OsPhysicalViewRecord* record);
uint32_t OsUnmapView(void* view);
void OsReportResourceUsage(const void* isa, uint32_t isaCount, const void* pci, uint32_t pciCount, uint32_t* conflict);
