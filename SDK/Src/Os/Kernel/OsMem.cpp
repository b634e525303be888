#include "SDK/Src/Os/Kernel/OsMem.h"

#include <cstring>

#include "Platform/WinKernel/HcNtKernel.h"

IHcAllocator* RuntimeAllocator = nullptr;
IHcAllocator2* RuntimeAllocator2 = nullptr;

namespace
{
struct PoolTrailer
{
    uint32_t guard;
    uint32_t zero;
    PMDL mdl;
    void (*freeRoutine)(void*);
};
static_assert(sizeof(PoolTrailer) == 24, "trailer of an own pool block");
static_assert(16 + sizeof(PoolTrailer) == OS_POOL_OVERHEAD, "own pool overhead");

uint8_t* HeaderOf(void* block) { return static_cast<uint8_t*>(block) - 16; }
}  // namespace

void* HcMemAllocate(uint64_t size, const char* sourceText, uint32_t line)
{
    if (RuntimeAllocator != nullptr)
        return RuntimeAllocator->Allocate(size, sourceText, line);
    return OsPoolAllocate(size);
}

void HcMemFree(void* block)
{
    if (RuntimeAllocator != nullptr)
    {
        RuntimeAllocator->Free(block, nullptr);
        return;
    }
    if (block != nullptr)
        OsPoolFree(block);
}

uint64_t OsMemMaxSize(uint8_t kind)
{
    if (RuntimeAllocator != nullptr)
        return RuntimeAllocator->MaxSize(kind);
    return ~0ull;
}

void* OsPoolAllocate(uint64_t size)
{
    // The MDL describes the whole block with a 32-bit length.
    if (size > 0xFFFFFFFFull - OS_POOL_OVERHEAD)
        return nullptr;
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
    std::memcpy(header + 16 + size, &trailer, sizeof trailer);
    std::memset(header + 16, 0xAB, size);
    return header + 16;
}

void OsPoolFree(void* block)
{
    uint8_t* header = HeaderOf(block);
    uint64_t guard;
    std::memcpy(&guard, header + 8, 8);
    if (guard == OS_POOL_HEADER_GUARD || guard == OS_POOL_HEADER_CLEARED)
    {
        uint64_t size;
        std::memcpy(&size, header, 8);
        PoolTrailer trailer;
        std::memcpy(&trailer, header + 16 + size, sizeof trailer);
        if (guard == OS_POOL_HEADER_GUARD && trailer.guard == OS_POOL_TRAILER_GUARD)
        {
            MmUnlockPages(trailer.mdl);
            IoFreeMdl(trailer.mdl);
        }
        std::memset(header + 16, 0xBB, size);
        std::memcpy(header + 16 + size, &OS_POOL_TRAILER_FREED, 4);
    }
    ExFreePoolWithTag(header, 0);
}
