// CE memory: the runtime allocator while bound, else the runtime library's heap; reallocation,
// allocation with timed retries and the class-level new and delete. There is no own pool here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcOs.h"

// The heap's size type is 32-bit: a larger request is refused (null), never cut.
constexpr uint64_t OS_HEAP_MAX_REQUEST = 0xFFFFFFFFull;

// Event names handed out by OsMemAllocateMultiTry so far. Not atomic: two names may coincide.
extern uint32_t OsMemMultiTryEventCount;

// Bound: RuntimeAllocator2's Reallocate, or null (the old block kept) without it. Unbound: the
// heap's realloc, which frees the block and answers null for size 0.
void* OsMemReallocate(void* block, uint64_t size, const char* sourceText, uint32_t line);

// Always the heap, also while the runtime allocator is bound: such blocks go back by the heap.
// After a failed first attempt, up to `tries` further attempts, each after a wait of `waitMs`
// on an event that nothing signals.
void* OsMemAllocateMultiTry(uint32_t size, uint32_t waitMs, uint32_t tries);


// Flag word of the deleting destructors of the layer's own classes: bit 0 frees the object.
constexpr uint32_t OS_DELETE_FREE = 0x1;

// Destroys the object; frees it when the flags ask for it.
template <class T>
void OsDeleteObject(T* object, uint32_t flags)
{
    object->T::~T();
    if ((flags & OS_DELETE_FREE) != 0)
        HcMemFree(object);
}
