/*
 * Serves memory from the bound RuntimeAllocator, or, while none is bound, from malloc with each
 * block entered in a ledger.
 */
#include "HcRtModuleMemory.h"

#include <cstdlib>

#include "HcOs.h"

IHcAllocator* RuntimeAllocator = nullptr;
IHcAllocator2* RuntimeAllocator2 = nullptr;

namespace HcPlatform
{
CBlockLedger& ModuleHeapLedger()
{
    static CBlockLedger ledger("module heap");
    return ledger;
}
}  // namespace HcPlatform

using HcPlatform::ModuleHeapLedger;

void* HcMemAllocate(uint64_t size, const char* sourceText, uint32_t line)
{
    if (RuntimeAllocator != nullptr)
        return RuntimeAllocator->Allocate(size, sourceText, line);
    // The call is counted before the size is looked at, so an oversized request uses up a count
    // too.
    if (ModuleHeapLedger().CountCallAndCheckFailure() || size > SIZE_MAX)
        return nullptr;
    void* block = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    if (block != nullptr)
        ModuleHeapLedger().Add(block, size);
    return block;
}

// A block goes back to whichever of the two served it.
void HcMemFree(void* block)
{
    if (block == nullptr)
        return;
    // The ledger is asked first: a block made before the runtime allocator was bound must still go
    // to std::free and not to that allocator.
    if (ModuleHeapLedger().IsLive(block) || RuntimeAllocator == nullptr)
    {
        if (ModuleHeapLedger().Remove(block))
            std::free(block);
        return;
    }
    RuntimeAllocator->Free(block, nullptr);
}

// A Linux process: the kernel saves every register set it enables.
uint32_t OsFpuSavedState() { return HC_OS_FP_STATE_AVX | HC_OS_FP_STATE_AVX512; }

uint64_t OsMemMaxSize(uint8_t kind) { return RuntimeAllocator != nullptr ? RuntimeAllocator->MaxSize(kind) : ~0ull; }
