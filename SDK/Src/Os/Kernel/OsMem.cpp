/*
 * Provides the kernel layer's memory calls, which go to the runtime's allocator when one is set
 * and to an own nonpaged pool otherwise. An own block carries a header with its size and a guard
 * before the caller's bytes, and a trailer with a second guard and the MDL that locks its pages
 * after them. OsPoolAllocate builds this frame, and OsPoolFree checks it before it releases
 * anything. Reallocation and the retrying allocation are built on these two. Contiguous memory and
 * OsFreePoolAndClear bypass the frame, so their blocks must not be mixed with own blocks.
 */
#include "OsMem.h"

#include <cstdio>
#include <cstring>

#include <ntddk.h>
#include "HcException.h"
#include "OsEvent.h"

// Tested afresh at each call: a block allocated while this was null goes to the runtime's Free if
// the pointer has been set since.
IHcAllocator* RuntimeAllocator = nullptr;
IHcAllocator2* RuntimeAllocator2 = nullptr;
uint32_t OsMemMultiTryEventCount = 0;

namespace
{
IHcRtMemoryRegistry* MemoryRegistry = nullptr;

// Lies directly after the caller's bytes, at whatever alignment their size gives, so it is written
// and read with memcpy rather than through a pointer.
struct PoolTrailer
{
    uint32_t guard;
    uint32_t zero;
    PMDL mdl;
    void (*freeRoutine)(void*);
};
static_assert(sizeof(PoolTrailer) == 24, "trailer of an own pool block");
static_assert(OS_POOL_HEADER_SIZE + sizeof(PoolTrailer) == OS_POOL_OVERHEAD, "own pool overhead");

uint8_t* HeaderOf(void* block) { return static_cast<uint8_t*>(block) - OS_POOL_HEADER_SIZE; }

uint64_t ReadU64(const uint8_t* at)
{
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A guard that does not read as a live own block means a wild pointer, an overrun or a
// second free; giving such a block to the pool would corrupt it.
bool GuardsAreSound(uint64_t guard, const PoolTrailer& trailer)
{
    // A cleared header is accepted without looking at the trailer; OsPoolFree then leaves the MDL
    // alone.
    if (guard == OS_POOL_HEADER_CLEARED)
        return true;
    return guard == OS_POOL_HEADER_GUARD && trailer.guard == OS_POOL_TRAILER_GUARD;
}

// The unbound reallocation; the caller decides on the alarm.
void* GrowOwnBlock(void* block, uint64_t size)
{
    if (block == nullptr)
        return OsPoolAllocate(size);
    uint64_t recorded = OsPoolBlockSize(block);
    // Blocks never shrink: with 100 bytes recorded, a request for 60 returns the same block. A
    // request for 200 copies 100 bytes into a new block, whose other 100 keep the new-block fill.
    if (recorded >= size)
        return block;
    void* fresh = OsPoolAllocate(size);
    // On failure the old block is neither freed nor changed, and the caller still owns it.
    if (fresh == nullptr)
        return nullptr;
    // The copy must come before the free, which overwrites the old contents.
    std::memcpy(fresh, block, static_cast<size_t>(recorded));
    OsPoolFree(block);
    return fresh;
}
}  // namespace

IHcRtMemoryRegistry* OsMemoryRegistry() { return MemoryRegistry; }
void OsSetMemoryRegistry(IHcRtMemoryRegistry* registry) { MemoryRegistry = registry; }

void* HcMemAllocate(uint64_t size, const char* sourceText, uint32_t line)
{
    if (RuntimeAllocator != nullptr)
        return RuntimeAllocator->Allocate(size, sourceText, line);
    // A zero-size request from a named place is a caller's fault worth hearing about.
    if (size == 0 && sourceText != nullptr)
        OsSpeakerAlarm();
    return OsPoolAllocate(size);
}

void HcMemFree(void* block)
{
    if (RuntimeAllocator != nullptr)
    {
        RuntimeAllocator->Free(block, nullptr);
        return;
    }
    // OsPoolFree reads the header in front of the block, so null has to be stopped here.
    if (block != nullptr)
        OsPoolFree(block);
}

void* OsMemReallocate(void* block, uint64_t size, const char* sourceText, uint32_t line)
{
    // Without the second interface the request fails rather than falling back to GrowOwnBlock,
    // which would look for an own header in front of a block the runtime made. The old block stays
    // as it was.
    if (RuntimeAllocator != nullptr)
        return RuntimeAllocator2 != nullptr ? RuntimeAllocator2->Reallocate(block, size, sourceText, line) : nullptr;
    if (size == 0 && sourceText != nullptr)
        OsSpeakerAlarm();
    // Size 0 does not free: an existing block comes back unchanged, and a null block gives a new
    // one of zero usable bytes.
    return GrowOwnBlock(block, size);
}

uint64_t OsMemMaxSize(uint8_t kind)
{
    if (RuntimeAllocator != nullptr)
        return RuntimeAllocator->MaxSize(kind);
    return ~0ull;
}

void OsMemRegisterRange(void* address, uint64_t length, uint32_t kind)
{
    if (MemoryRegistry != nullptr)
        MemoryRegistry->RegisterRange(address, length, kind);
}

void* OsPoolAllocate(uint64_t size)
{
    // The MDL describes the whole block with a 32-bit length; this also keeps size + 40 from
    // wrapping.
    if (size > 0xFFFFFFFFull - OS_POOL_OVERHEAD)
        return nullptr;
    // For 100 bytes the total is 140: the header at 0 to 15, the caller's bytes at 16 to 115, the
    // trailer at 116 to 139.
    ULONG total = static_cast<ULONG>(size + OS_POOL_OVERHEAD);
    uint8_t* header = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, total, OS_POOL_TAG));
    if (header == nullptr)
        return nullptr;
    PMDL mdl = IoAllocateMdl(header, total, 0, 1, nullptr);
    if (mdl == nullptr)
    {
        ExFreePoolWithTag(header, 0);
        return nullptr;
    }
    // MmProbeAndLockPages reports failure by raising, not by a status. Nothing is locked in that
    // case, so the MDL and the pool block are released without an unlock.
    try
    {
        MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
    }
    catch (const KernelException&)
    {
        IoFreeMdl(mdl);
        ExFreePoolWithTag(header, 0);
        return nullptr;
    }
    std::memcpy(header, &size, 8);
    std::memcpy(header + 8, &OS_POOL_HEADER_GUARD, 8);
    PoolTrailer trailer{OS_POOL_TRAILER_GUARD, 0, mdl, OsPoolFree};
    std::memcpy(header + OS_POOL_HEADER_SIZE + size, &trailer, sizeof trailer);
    std::memset(header + OS_POOL_HEADER_SIZE, OS_POOL_NEW_FILL, static_cast<size_t>(size));
    // The range registered is the whole block with header and trailer, not just the caller's part.
    OsMemRegisterRange(header, total, HC_MEM_RANGE_POOL_BLOCK);
    return header + OS_POOL_HEADER_SIZE;
}

void OsPoolFree(void* block)
{
    uint8_t* header = HeaderOf(block);
    uint64_t guard = ReadU64(header + 8);
    // Stays zero under an unrecognised header, whose size field could otherwise send the read
    // anywhere.
    PoolTrailer trailer{};
    uint64_t size = 0;
    // The size is trusted only under a recognised header.
    if (guard == OS_POOL_HEADER_GUARD || guard == OS_POOL_HEADER_CLEARED)
    {
        size = ReadU64(header);
        std::memcpy(&trailer, header + OS_POOL_HEADER_SIZE + size, sizeof trailer);
    }
    if (!GuardsAreSound(guard, trailer))
    {
        DbgPrint("OsPoolFree: block %p has a bad guard word (overwritten or freed before), not freed\n", block);
        return;
    }
    if (guard == OS_POOL_HEADER_GUARD)
    {
        // The pages must be unlocked while the MDL still exists and before the pool block goes
        // back.
        MmUnlockPages(trailer.mdl);
        IoFreeMdl(trailer.mdl);
    }
    std::memset(header + OS_POOL_HEADER_SIZE, OS_POOL_FREED_FILL, static_cast<size_t>(size));
    // Replaces the live trailer guard, so that a second free finds a mismatch as long as these
    // bytes are still intact.
    std::memcpy(header + OS_POOL_HEADER_SIZE + size, &OS_POOL_TRAILER_FREED, 4);
    ExFreePoolWithTag(header, 0);
}

// Reads the recorded size without checking the guards; the block must be a live own block and not
// null.
uint64_t OsPoolBlockSize(void* block) { return ReadU64(HeaderOf(block)); }

void* OsPoolGrow(void* block, uint64_t size) { return GrowOwnBlock(block, size); }

void* OsMemAllocateMultiTry(uint32_t size, uint32_t waitMs, uint32_t tries)
{
    if (size == 0)
        return nullptr;
    // This first attempt is not counted in tries: with tries 3 and waitMs 100 there are up to four
    // attempts and three waits. The counter and the event are touched only once it has failed.
    void* block = OsPoolAllocate(size);
    if (block != nullptr)
        return block;

    ++OsMemMultiTryEventCount;
    char name[96];
    // The counter goes into the name, so the first slow call uses
    // "\Device\OsMemAllocateMultiTry_EVENT_1" and the next one ends in 2.
    std::snprintf(name, sizeof name, "%s%s_EVENT_%d", "\\Device\\", "OsMemAllocateMultiTry",
                  static_cast<int>(OsMemMultiTryEventCount));
    // Nothing signals the event: each wait lasts its full timeout. Without an event the tries
    // follow one another at once.
    COsNamedEvent event(name);
    for (uint32_t attempt = 0; attempt < tries && block == nullptr; ++attempt)
    {
        if (event.IsValid())
            event.Wait(waitMs);
        block = OsPoolAllocate(size);
    }
    event.Close();
    return block;
}

void* OsAllocateContiguous(uint32_t size)
{
    PHYSICAL_ADDRESS highest;
    // Keeps the block below 4 GB, so its physical addresses fit in 32 bits.
    highest.QuadPart = 0xFFFFFFFF;
    return MmAllocateContiguousMemory(size, highest);
}

void OsFreeContiguous(void* block) { MmFreeContiguousMemory(block); }

void OsFreePoolAndClear(void** pool)
{
    if (pool == nullptr)
        return;
    // Expects a pointer to the start of a pool allocation; a block from OsPoolAllocate starts
    // behind its header and belongs to OsPoolFree.
    ExFreePoolWithTag(*pool, 0);
    *pool = nullptr;
}

// A null block goes to HcMemFree too (the other forms are shared with the CE host).
void HcOperatorDelete(void* block) { HcMemFree(block); }

void SizedDeleteNoOp(void*, size_t) {}

void OsRaiseException(void* pointer, uint64_t value, uint32_t value2)
{
    static_assert(sizeof(uintptr_t) >= sizeof(uint64_t), "a u64 argument fits a raise argument");
    // Does not return. The three arguments travel as pointer-sized integers in the order pointer,
    // value, value2.
    throw HcRuntimeException{OS_EXC_KERNEL_RAISE, 3,
                             {reinterpret_cast<uintptr_t>(pointer), static_cast<uintptr_t>(value), value2}};
}
