// What both Windows layers' hardware services share: PCI locations and configuration offsets,
// the id filters, the base-address-register size rule, the records of the memory views, and
// the configuration reads (OsPci.cpp, compiled into each layer) over each layer's own two
// steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A PCI slot word: the device in bits 0 to 4, the function in bits 5 to 7.
constexpr uint32_t OsPciSlotDevice(uint32_t slot) { return slot & 0x1F; }
constexpr uint32_t OsPciSlotFunction(uint32_t slot) { return slot >> 5 & 0x7; }

// Configuration header offsets.
constexpr uint32_t OS_PCI_VENDOR_ID = 0x00;
constexpr uint32_t OS_PCI_DEVICE_ID = 0x02;
constexpr uint32_t OS_PCI_BARS = 0x10;
constexpr uint32_t OS_PCI_BAR_COUNT = 6;
constexpr uint32_t OS_PCI_SUBSYSTEM_VENDOR_ID = 0x2C;
constexpr uint32_t OS_PCI_SUBSYSTEM_ID = 0x2E;
constexpr uint32_t OS_PCI_INTERRUPT_LINE = 0x3C;
constexpr uint32_t OS_PCI_CONFIGURATION_SIZE = 256;
// Bus data type of PCI configuration space, interface type of the PCI bus.
constexpr uint32_t OS_PCI_CONFIGURATION = 4;
constexpr uint32_t OS_PCI_BUS = 5;

// The size of a base-address register from what it reads back after all ones were written:
// I/O and memory flag bits dropped, at most 256 MB, 64-bit registers taken by their low half.
constexpr uint32_t OsPciBarSize(uint32_t readBack) { return ~((readBack & ~0xFu) | 0xF0000000u) + 1; }

// Ids to match; 0 matches any.
struct OsPciIds
{
    uint16_t vendorId;
    uint16_t deviceId;
    uint16_t subsystemVendorId;
    uint16_t subsystemId;
};
static_assert(sizeof(OsPciIds) == 8, "PCI ids");

inline uint16_t OsPciU16(const uint8_t* configuration, uint32_t offset)
{
    uint16_t value;
    std::memcpy(&value, configuration + offset, sizeof value);
    return value;
}

inline uint32_t OsPciU32(const uint8_t* configuration, uint32_t offset)
{
    uint32_t value;
    std::memcpy(&value, configuration + offset, sizeof value);
    return value;
}

// Each id on its own.
inline bool OsPciIdsMatch(const uint8_t* configuration, const OsPciIds& ids)
{
    auto matches = [](uint16_t wanted, uint16_t value) { return wanted == 0 || wanted == value; };
    return matches(ids.vendorId, OsPciU16(configuration, OS_PCI_VENDOR_ID)) &&
           matches(ids.deviceId, OsPciU16(configuration, OS_PCI_DEVICE_ID)) &&
           matches(ids.subsystemVendorId, OsPciU16(configuration, OS_PCI_SUBSYSTEM_VENDOR_ID)) &&
           matches(ids.subsystemId, OsPciU16(configuration, OS_PCI_SUBSYSTEM_ID));
}

// The check before a register is sized and mapped: a function is there (vendor not 0xFFFF),
// vendor and device match, and the subsystem ids, once either is given, match as a pair.
inline bool OsPciFunctionMatches(const uint8_t* configuration, const OsPciIds& ids)
{
    uint16_t vendor = OsPciU16(configuration, OS_PCI_VENDOR_ID);
    bool subsystemGiven = ids.subsystemVendorId != 0 || ids.subsystemId != 0;
    return vendor != 0xFFFF && (ids.vendorId == 0 || ids.vendorId == vendor) &&
           (ids.deviceId == 0 || ids.deviceId == OsPciU16(configuration, OS_PCI_DEVICE_ID)) &&
           (!subsystemGiven || (ids.subsystemVendorId == OsPciU16(configuration, OS_PCI_SUBSYSTEM_VENDOR_ID) &&
                                ids.subsystemId == OsPciU16(configuration, OS_PCI_SUBSYSTEM_ID)));
}

// A view of physical memory: a system address whose physical memory is wanted.
struct OsPhysicalViewRecord
{
    void* address;
    size_t size;
};
static_assert(sizeof(OsPhysicalViewRecord) == 2 * sizeof(void*), "physical view record");

struct OsBusMemoryRecord
{
    uint32_t interfaceType;
    uint32_t bus;
    uint64_t busAddress;
    uint32_t addressSpace;
    uint32_t length;
};
static_assert(sizeof(OsBusMemoryRecord) == 24 && offsetof(OsBusMemoryRecord, busAddress) == 8,
              "bus memory record");

// Each layer's steps: the whole configuration space of a function, false when fewer bytes can
// be read; a register's value translated as a memory-space bus address and mapped for the size
// without its low four bits, null when either fails.
bool OsPciReadWholeConfiguration(uint32_t bus, uint32_t slot, uint8_t* configuration);
void* OsPciMapBarValue(uint32_t bus, uint32_t slot, uint32_t value, uint32_t size);

// The register, or 0 when the configuration cannot be read, the ids do not match or there is no
// such register (six of them).
uint32_t OsPciGetBar(uint32_t bus, uint32_t slot, uint32_t index, uint16_t vendorId, uint16_t deviceId,
                     uint16_t subsystemVendorId, uint16_t subsystemId);
// The register's low 16 bits without the low four.
uint32_t OsPciGetIoBase(uint32_t bus, uint32_t slot, uint32_t index, uint32_t unused, uint16_t vendorId,
                        uint16_t deviceId, uint16_t subsystemVendorId, uint16_t subsystemId);
uint8_t OsPciGetInterruptLine(uint32_t bus, uint32_t slot, uint16_t vendorId, uint16_t deviceId,
                              uint16_t subsystemVendorId, uint16_t subsystemId);
// The register mapped for `size` bytes; its I/O bit and a 64-bit register's upper half are not
// looked at.
void* OsPciMapBar(uint32_t bus, uint32_t slot, uint32_t index, uint32_t size, uint16_t vendorId, uint16_t deviceId,
                  uint16_t subsystemVendorId, uint16_t subsystemId);
