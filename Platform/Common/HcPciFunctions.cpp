/*
 * Emulates PCI configuration space in memory, one 256-byte array per (bus, slot). Add stores the
 * bytes and takes each base-address register's flag bits from them; Write copies raw bytes in and
 * then corrects every register it touched, so that Read can be a plain copy. Find walks the same
 * map in bus, then slot order.
 */
#include "HcPciFunctions.h"

#include <cstring>

namespace HcPlatform
{
namespace
{
constexpr uint32_t kBarOffset = 0x10;
constexpr uint32_t kSpace = 256;

// Bit 0 set marks an I/O register with two flag bits, clear a memory register with four: 0xE001
// gives 0x1, 0xFE00000C gives 0xC.
uint32_t FlagBits(uint32_t value) { return (value & 1) != 0 ? value & 0x3 : value & 0xF; }
}  // namespace

void CPciFunctions::Add(uint32_t bus, uint32_t slot, const std::vector<uint8_t>& configuration,
                        const std::vector<uint32_t>& barSizes)
{
    Function function;
    // A short configuration leaves the remaining bytes 0; a longer one is cut at 256.
    if (!configuration.empty())
        std::memcpy(function.configuration.data(), configuration.data(),
                    configuration.size() < kSpace ? configuration.size() : kSpace);
    for (uint32_t index = 0; index < kBars && index < barSizes.size(); ++index)
    {
        uint32_t value;
        std::memcpy(&value, &function.configuration[kBarOffset + 4 * index], 4);
        function.sizes[index] = barSizes[index];
        // Kept apart from the bytes, so later writes cannot change a register's flags.
        function.flags[index] = FlagBits(value);
    }
    m_functions[{bus, slot}] = function;
}

uint32_t CPciFunctions::Read(uint32_t bus, uint32_t slot, uint8_t* data, uint32_t offset, uint32_t length) const
{
    auto known = m_functions.find({bus, slot});
    if (known == m_functions.end() || offset >= kSpace)
        return 0;
    // Compared by subtraction, so a huge length cannot wrap: offset 0xFC with length 8 moves 4
    // bytes.
    uint32_t count = length < kSpace - offset ? length : kSpace - offset;
    if (count != 0)
        std::memcpy(data, &known->second.configuration[offset], count);
    return count;
}

uint32_t CPciFunctions::Write(uint32_t bus, uint32_t slot, const uint8_t* data, uint32_t offset, uint32_t length)
{
    auto known = m_functions.find({bus, slot});
    if (known == m_functions.end() || offset >= kSpace)
        return 0;
    Function& function = known->second;
    uint32_t count = length < kSpace - offset ? length : kSpace - offset;
    if (count != 0)
        std::memcpy(&function.configuration[offset], data, count);
    for (uint32_t index = 0; index < kBars; ++index)
    {
        uint32_t at = kBarOffset + 4 * index;
        // Skips registers the write did not overlap. One written byte is enough to have the whole
        // register masked again.
        if (at + 4 <= offset || at >= offset + count)
            continue;
        uint32_t value;
        std::memcpy(&value, &function.configuration[at], 4);
        uint32_t size = function.sizes[index];
        uint32_t flagBits = (function.flags[index] & 1) != 0 ? 0x3 : 0xF;
        // Works for sizes that are powers of two. All ones written to a register of size 0x1000
        // with flags 0x8 becomes 0xFFFFF008; with size 0x20 and flags 0x1 it becomes 0xFFFFFFE1.
        value = size == 0 ? 0 : (value & ~(size - 1) & ~flagBits) | function.flags[index];
        std::memcpy(&function.configuration[at], &value, 4);
    }
    return count;
}

std::vector<uint8_t> CPciFunctions::Configuration(uint32_t bus, uint32_t slot) const
{
    auto known = m_functions.find({bus, slot});
    if (known == m_functions.end())
        return {};
    return std::vector<uint8_t>(known->second.configuration.begin(), known->second.configuration.end());
}

bool CPciFunctions::Find(const uint16_t ids[4], uint32_t* bus, uint32_t* slot) const
{
    static const uint32_t kIdOffsets[4] = {0x00, 0x02, 0x2C, 0x2E};
    // The starting location itself is included, so a caller looking for the next match must pass a
    // position after the last one. Without a match, bus and slot stay unchanged.
    for (auto function = m_functions.lower_bound({*bus, *slot}); function != m_functions.end(); ++function)
    {
        bool matches = true;
        for (int id = 0; id < 4; ++id)
        {
            uint16_t value;
            std::memcpy(&value, &function->second.configuration[kIdOffsets[id]], 2);
            matches = matches && (ids[id] == 0 || ids[id] == value);
        }
        if (matches)
        {
            *bus = function->first.first;
            *slot = function->first.second;
            return true;
        }
    }
    return false;
}

std::array<uint32_t, CPciFunctions::kBars> CPciFunctions::BarSizes(uint32_t bus, uint32_t slot) const
{
    auto known = m_functions.find({bus, slot});
    // An unknown location answers all zeros, the same as a function without registers.
    return known != m_functions.end() ? known->second.sizes : std::array<uint32_t, kBars>{};
}

std::vector<uint8_t> CPciFunctions::Space(uint16_t vendorId, uint16_t deviceId, uint16_t subsystemVendorId,
                                          uint16_t subsystemId, const std::array<uint32_t, kBars>& bars,
                                          uint8_t interruptLine)
{
    std::vector<uint8_t> bytes(kSpace, 0);
    for (uint32_t at = 0x40; at < kSpace; ++at)
        bytes[at] = static_cast<uint8_t>(at);
    std::memcpy(&bytes[0x00], &vendorId, 2);
    std::memcpy(&bytes[0x02], &deviceId, 2);
    std::memcpy(&bytes[kBarOffset], bars.data(), 4 * kBars);
    std::memcpy(&bytes[0x2C], &subsystemVendorId, 2);
    std::memcpy(&bytes[0x2E], &subsystemId, 2);
    bytes[0x3C] = interruptLine;
    return bytes;
}

}  // namespace HcPlatform
