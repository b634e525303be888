// Kernel memory: the driver's own guarded pool beside the runtime allocator.
#pragma once

#include <cstdint>

#include "SDK/Src/Os/HcOs.h"

// Pool tag of every own block, reading "HALC" in a pool dump.
constexpr uint32_t OS_POOL_TAG = 0x434C4148u;
// Header (size, guard) and trailer (guard, 0, MDL, free routine) around the user bytes.
constexpr uint64_t OS_POOL_OVERHEAD = 40;
constexpr uint64_t OS_POOL_HEADER_GUARD = 0xCCCCCCCCFFFECCCCull;
constexpr uint64_t OS_POOL_HEADER_CLEARED = 0xCCCCCCCCCCCCCCCCull;
constexpr uint32_t OS_POOL_TRAILER_GUARD = 0xABABABABu;
constexpr uint32_t OS_POOL_TRAILER_FREED = 0xBBBBBBBBu;

void* OsPoolAllocate(uint64_t size);
void OsPoolFree(void* block);
