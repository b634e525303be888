// The runtime's memory-range registry: learns of every range the OS layer allocates.
#pragma once

#include <cstdint>

#include "SDK/Src/Module/HcBase.h"

struct GUID;

// Kinds of range told to the registry.
constexpr uint32_t HC_MEM_RANGE_POOL_BLOCK = 0;
constexpr uint32_t HC_MEM_RANGE_COMMITTED_PAGES = 1;

struct IHcRtMemoryRegistry
{
    virtual uint32_t AddRef() = 0;                                              // 0
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;         // 1
    virtual uint32_t Release() = 0;                                             // 2
    virtual void RegisterRange(void* address, uint64_t length, uint32_t kind) = 0;  // 3
};
