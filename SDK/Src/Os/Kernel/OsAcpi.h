// Serial (COM-port) devices that the ACPI firmware enumerates, for modules that drive such a
// port directly: listed by index with an optional hardware-id filter, each with its instance
// path, device name and hardware id, and its memory resources found and mapped. Found through
// the COM-port interface links, the devices' object names, a target-relation request for the
// physical device object and the device properties. Passive level only.
#pragma once

#include <cstdint>

#include <ntddk.h>

constexpr GUID OS_COMPORT_INTERFACE_CLASS = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
// Only links of this beginning count.
constexpr const char16_t OS_ACPI_LINK_PREFIX[] = u"\\??\\ACPI#";
constexpr const char OS_SERIAL_PORT_MAP[] = "\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr uint32_t OS_ACPI_HARDWARE_ID_BYTES = 128;
constexpr uint32_t OS_ACPI_RESOURCE_BYTES = 400;

// The record OsAcpiEnumDevice writes: the three lengths (without terminators), a word left as
// it was and 0, then from byte 16 the instance path, the device name and the hardware id, each
// terminated.
struct OsAcpiDeviceRecord
{
    uint32_t instancePathLength;
    uint32_t deviceNameLength;
    uint32_t unwritten;
    uint32_t zero;
};
static_assert(sizeof(OsAcpiDeviceRecord) == 16, "ACPI device record header");
constexpr uint32_t OS_ACPI_RECORD_OVERHEAD = sizeof(OsAcpiDeviceRecord) + 3;

// Answers of OsAcpiEnumDevice.
constexpr uint32_t OS_ACPI_FOUND = 0;
constexpr uint32_t OS_ACPI_NONE = 1;
constexpr uint32_t OS_ACPI_RECORD_TOO_SMALL = 2;
constexpr uint32_t OS_ACPI_BAD_ARGUMENTS = 3;
constexpr uint32_t OS_ACPI_NO_INTERFACES = 4;
constexpr uint32_t OS_ACPI_CONVERSION_FAILED = 5;

// The device at the index among those whose hardware id equals the filter (null, empty or
// beginning with '0': every device). The size needed is written whenever a device is taken.
uint32_t OsAcpiEnumDevice(uint32_t index, const char* hardwareIdFilter, void* record, uint32_t recordSize,
                          uint32_t* needed);
// The object-name record of the device the link opens, in a block of HcMemAllocate that the
// caller gives back with HcMemFree. At a raised level: 0 without a name.
NTSTATUS OsAcpiGetDeviceName(PUNICODE_STRING link, OBJECT_NAME_INFORMATION** name);
// The physical device object below the named device, referenced for the caller, or null.
PDEVICE_OBJECT OsAcpiGetPdo(PUNICODE_STRING deviceName);
// Completion of OsAcpiGetPdo's request: sets the event of the context when the request was
// pending, and keeps the request for its owner.
NTSTATUS OsAcpiRequestCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);

// The memory descriptor with the index (from 0) among the device's translated resources.
bool OsAcpiGetPhyiscalAddress(const char* instancePath, uint32_t index, uint64_t* start, uint32_t* length);
// That range mapped non-cached; its length goes to both outputs.
void* OsAcpiMapDevice(const char* instancePath, uint32_t index, uint32_t* length, uint64_t* mappedLength);
void OsAcpiUnmapDevice(void* address, uint32_t length);
