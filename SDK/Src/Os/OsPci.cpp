/*
 * Answers questions about a PCI function by reading its whole configuration space on every call,
 * checking the ids and then picking out one field. Nothing is kept between calls. The register
 * getters and the mapping share one checked read.
 */
#include "OsPci.h"

namespace
{
// The register of a function whose ids match.
bool ReadBar(uint32_t bus, uint32_t slot, uint32_t index, const OsPciIds& ids, uint32_t* value)
{
    uint8_t configuration[OS_PCI_CONFIGURATION_SIZE];
    // The index is tested first, so a bad one causes no hardware read. The last valid index, 5,
    // gives offset 0x10 + 20 = 0x24.
    if (index >= OS_PCI_BAR_COUNT || !OsPciReadWholeConfiguration(bus, slot, configuration) ||
        !OsPciIdsMatch(configuration, ids))
        return false;
    *value = OsPciU32(configuration, OS_PCI_BARS + 4 * index);
    return true;
}
}  // namespace

uint32_t OsPciGetBar(uint32_t bus, uint32_t slot, uint32_t index, uint16_t vendorId, uint16_t deviceId,
                     uint16_t subsystemVendorId, uint16_t subsystemId)
{
    uint32_t value = 0;
    // A register that really holds 0 looks the same as a failure here; OsPciMapBar keeps the two
    // apart by testing ReadBar's result.
    return ReadBar(bus, slot, index, OsPciIds{vendorId, deviceId, subsystemVendorId, subsystemId}, &value) ? value : 0;
}

uint32_t OsPciGetIoBase(uint32_t bus, uint32_t slot, uint32_t index, uint32_t, uint16_t vendorId, uint16_t deviceId,
                        uint16_t subsystemVendorId, uint16_t subsystemId)
{
    // For example, 0xE001 becomes 0xE000; a failed read stays 0.
    return OsPciGetBar(bus, slot, index, vendorId, deviceId, subsystemVendorId, subsystemId) & 0xFFF0;
}

uint8_t OsPciGetInterruptLine(uint32_t bus, uint32_t slot, uint16_t vendorId, uint16_t deviceId,
                              uint16_t subsystemVendorId, uint16_t subsystemId)
{
    uint8_t configuration[OS_PCI_CONFIGURATION_SIZE];
    if (!OsPciReadWholeConfiguration(bus, slot, configuration) ||
        !OsPciIdsMatch(configuration, OsPciIds{vendorId, deviceId, subsystemVendorId, subsystemId}))
        return 0;
    return configuration[OS_PCI_INTERRUPT_LINE];
}

void* OsPciMapBar(uint32_t bus, uint32_t slot, uint32_t index, uint32_t size, uint16_t vendorId, uint16_t deviceId,
                  uint16_t subsystemVendorId, uint16_t subsystemId)
{
    uint32_t value = 0;
    if (!ReadBar(bus, slot, index, OsPciIds{vendorId, deviceId, subsystemVendorId, subsystemId}, &value))
        return nullptr;
    return OsPciMapBarValue(bus, slot, value, size);
}
