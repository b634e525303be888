// A random GUID for the stand-ins' GUID and UUID services.
#pragma once

#include <cstdint>
#include <cstring>

namespace HcPlatform
{

// Version 4 of the RFC 4122 variant, into the 16 bytes of a GUID {u32, u16, u16, u8[8]} of this
// (little-endian) machine.
template <class Random>
void FillRandomGuid(void* guid, Random& random)
{
    uint64_t halves[2] = {random(), random()};
    uint8_t bytes[16];
    std::memcpy(bytes, halves, sizeof bytes);
    bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // the high nibble of the third field
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::memcpy(guid, bytes, sizeof bytes);
}

}  // namespace HcPlatform
