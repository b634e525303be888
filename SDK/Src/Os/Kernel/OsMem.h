// Kernel memory: the driver's own guarded pool beside the runtime allocator, reallocation,
// allocation with timed retries, contiguous memory and the class-level new and delete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcOs.h"
#include "HcRtMemoryRegistry.h"

// Pool tag of every own block, reading "HALC" in a pool dump.
constexpr uint32_t OS_POOL_TAG = 0x434C4148u;
// Own pool block: u64 size | u64 header guard | user bytes | u32 trailer guard | u32 0 |
// MDL pointer | pointer to OsPoolFree. The trailer starts at 16 + size.
constexpr uint64_t OS_POOL_HEADER_SIZE = 16;
constexpr uint64_t OS_POOL_OVERHEAD = 40;
constexpr uint64_t OS_POOL_HEADER_GUARD = 0xCCCCCCCCFFFECCCCull;
constexpr uint64_t OS_POOL_HEADER_CLEARED = 0xCCCCCCCCCCCCCCCCull;
constexpr uint32_t OS_POOL_TRAILER_GUARD = 0xABABABABu;
constexpr uint32_t OS_POOL_TRAILER_FREED = 0xBBBBBBBBu;
constexpr uint8_t OS_POOL_NEW_FILL = 0xAB;
constexpr uint8_t OS_POOL_FREED_FILL = 0xBB;

// Raised by OsRaiseException, non-continuable, with three arguments.
constexpr uint32_t OS_EXC_KERNEL_RAISE = 0xE8918400u;

// The runtime's memory-range registry; null while the OS services are not bound. The
// binding owns the reference; this layer only reads the pointer.
IHcRtMemoryRegistry* OsMemoryRegistry();
void OsSetMemoryRegistry(IHcRtMemoryRegistry* registry);

// Event names handed out by OsMemAllocateMultiTry so far. Not atomic: two names may coincide.
extern uint32_t OsMemMultiTryEventCount;

// Through RuntimeAllocator2 while bound (null without it, the old block kept); else the own
// pool. Blocks never shrink.
void* OsMemReallocate(void* block, uint64_t size, const char* sourceText, uint32_t line);
// Tells the registry of a range when it is bound (kind: HC_MEM_RANGE_...).
void OsMemRegisterRange(void* address, uint64_t length, uint32_t kind);

// The own pool: non-paged, locked by an MDL, guarded, reported to the registry.
void* OsPoolAllocate(uint64_t size);
// Gives an own block back (not null). A block whose guards are damaged, or which was given
// back before, is left alone and reported on the debug output.
void OsPoolFree(void* block);
uint64_t OsPoolBlockSize(void* block);
// The own pool's reallocation, also while the runtime allocator is bound.
void* OsPoolGrow(void* block, uint64_t size);

// Own pool, with up to `tries` further attempts `waitMs` apart. Its blocks go back by
// OsPoolFree, also while the runtime allocator is bound.
void* OsMemAllocateMultiTry(uint32_t size, uint32_t waitMs, uint32_t tries);

// Alarm melodies on the PC speaker, played with interrupts disabled (about 0.6 s).
void OsSpeakerAlarm();
void OsSpeakerAlarmLong();

// Physically contiguous memory below 4 GB.
void* OsAllocateContiguous(uint32_t size);
void OsFreeContiguous(void* block);
// Frees a raw pool block and clears the pointer to it.
void OsFreePoolAndClear(void** pool);

// Stands in for a free where the memory must stay (an object in memory it does not own).
void SizedDeleteNoOp(void* block, size_t size);

[[noreturn]] void OsRaiseException(void* pointer, uint64_t value, uint32_t value2);

// Flag word of the deleting destructors of the kernel build's own classes.
constexpr uint32_t OS_DELETE_FREE = 0x1;
constexpr uint32_t OS_DELETE_KEEP_MEMORY = 0x4;

// Destroys the object; frees it when the flags ask for it.
template <class T>
void OsDeleteObject(T* object, uint32_t flags)
{
    object->T::~T();  // this class exactly: the deleting destructor is the virtual step
    if ((flags & OS_DELETE_FREE) == 0)
        return;
    if ((flags & OS_DELETE_KEEP_MEMORY) != 0)
        SizedDeleteNoOp(object, sizeof(T));
    else
        HcMemFree(object);
}
