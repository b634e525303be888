// PCI functions as both Windows stand-ins present them behind their bus-data calls: 256 bytes of
// configuration space per location, and base-address registers that keep only the bits above
// their size and their own low flag bits (four for memory, two for I/O), so that all ones read
// back as ~(size - 1) | flags. Not locked: its owner's lock covers it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace HcPlatform
{

class CPciFunctions
{
public:
    static constexpr uint32_t kBars = 6;

    // A slot is the device (bits 0 to 4) and the function (bits 5 to 7). Sizes of 0 are
    // registers that do not exist (they read 0).
    void Add(uint32_t bus, uint32_t slot, const std::vector<uint8_t>& configuration,
             const std::vector<uint32_t>& barSizes);
    bool Has(uint32_t bus, uint32_t slot) const { return m_functions.count({bus, slot}) != 0; }
    // Bytes moved, up to the end of the 256; 0 without a function.
    uint32_t Read(uint32_t bus, uint32_t slot, uint8_t* data, uint32_t offset, uint32_t length) const;
    uint32_t Write(uint32_t bus, uint32_t slot, const uint8_t* data, uint32_t offset, uint32_t length);
    // Empty without a function.
    std::vector<uint8_t> Configuration(uint32_t bus, uint32_t slot) const;
    // The first function from (bus, slot) on whose vendor, device, subsystem vendor and
    // subsystem ids match the non-zero ones given.
    bool Find(const uint16_t ids[4], uint32_t* bus, uint32_t* slot) const;
    std::array<uint32_t, kBars> BarSizes(uint32_t bus, uint32_t slot) const;
    void Clear() { m_functions.clear(); }

    // A configuration space for tests: the ids, the registers and the interrupt line, the bytes
    // from 0x40 on counting up, the rest 0.
    static std::vector<uint8_t> Space(uint16_t vendorId, uint16_t deviceId, uint16_t subsystemVendorId,
                                      uint16_t subsystemId, const std::array<uint32_t, kBars>& bars,
                                      uint8_t interruptLine);

private:
    struct Function
    {
        std::array<uint8_t, 256> configuration{};
        std::array<uint32_t, kBars> sizes{};
        std::array<uint32_t, kBars> flags{};
    };

    std::map<std::pair<uint32_t, uint32_t>, Function> m_functions;
};

}  // namespace HcPlatform
