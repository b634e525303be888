// Messages for the fuzz targets, taken from the input in blocks of exactly their header and
// stated data, so that a read past the stated data is caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "HcOs.h"
#include "OvmAddr.h"

// Message and body memory of exactly the size asked.
class CNrpExactAllocator final : public IHcAllocator
{
public:
    void* Allocate(uint64_t size, const char*, uint32_t) override { return std::malloc(size != 0 ? size : 1); }
    void* AllocateMessage(int64_t size, void*) override { return size < 0 ? nullptr : Allocate(size, nullptr, 0); }
    void Free(void* block, void*) override { std::free(block); }
    void Reserved3() override {}
    uint64_t MaxSize(uint8_t) override { return UINT32_MAX; }
};

// The header at the start of the input, its stated data length cut to what the input holds, so
// that bodies whose own lengths disagree with the header still come through; false when the
// input is shorter than a header.
inline bool NrpFuzzHeader(const uint8_t* data, size_t size, OvmHeader& header)
{
    if (size < sizeof(OvmHeader))
        return false;
    std::memcpy(&header, data, sizeof header);
    const uint32_t present = static_cast<uint32_t>(size - sizeof(OvmHeader));
    if (header.dataLength > present)
        header.dataLength = present;
    return true;
}

// A block (std::malloc) of the header and the stated data that follows it in the input.
inline OvmHeader* NrpFuzzMessage(const OvmHeader& header, const uint8_t* data)
{
    OvmHeader* message = static_cast<OvmHeader*>(std::malloc(sizeof(OvmHeader) + header.dataLength));
    std::memcpy(message, &header, sizeof header);
    std::memcpy(OvmMessageData(message), data + sizeof header, header.dataLength);
    return message;
}
