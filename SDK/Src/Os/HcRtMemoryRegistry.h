// The runtime's memory-range registry: learns of every range the OS layer allocates.
#pragma once

#include <cstdint>

#include "HcInterfaces.h"

// Kinds of range told to the registry.
constexpr uint32_t HC_MEM_RANGE_POOL_BLOCK = 0;
constexpr uint32_t HC_MEM_RANGE_COMMITTED_PAGES = 1;

struct IHcRtMemoryRegistry : IHcUnknown
{
    virtual void RegisterRange(void* address, uint64_t length, uint32_t kind) = 0;  // 3
};

constexpr HcGuid IID_IHcRtMemoryRegistry = {0x02000102, 0x0000, 0x0000, {0xE0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};
