// Device-protocol bodies byte by byte, for tests that build or compare them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace NrpTest
{

// The words little-endian, one after the other.
inline std::vector<uint8_t> Le32(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t word : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    return bytes;
}

inline std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace NrpTest
