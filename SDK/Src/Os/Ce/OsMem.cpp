/*
 * Allocates, resizes and frees memory through RuntimeAllocator when it is set, else through the CE
 * C runtime heap. The choice is made anew on each call, so a block must be freed under the setting
 * it was allocated under. OsMemAllocateMultiTry uses the C runtime heap in either case.
 */
#include "OsMem.h"

#include <cstdio>

#include <windows.h>
#include "OsEvent.h"

IHcAllocator* RuntimeAllocator = nullptr;
IHcAllocator2* RuntimeAllocator2 = nullptr;
uint32_t OsMemMultiTryEventCount = 0;

void* HcMemAllocate(uint64_t size, const char* sourceText, uint32_t line)
{
    if (RuntimeAllocator != nullptr)
        return RuntimeAllocator->Allocate(size, sourceText, line);
    // Tested before the cast, which with a 32-bit size_t would turn 0x100000010 into a request for
    // 16 bytes.
    if (size > OS_HEAP_MAX_REQUEST)
        return nullptr;
    return CeCrt::malloc(static_cast<size_t>(size));
}

void HcMemFree(void* block)
{
    if (RuntimeAllocator != nullptr)
    {
        RuntimeAllocator->Free(block, nullptr);
        return;
    }
    if (block != nullptr)
        CeCrt::free(block);
}

void* OsMemReallocate(void* block, uint64_t size, const char* sourceText, uint32_t line)
{
    // Without the second interface the answer is null and the old block still belongs to the
    // caller.
    if (RuntimeAllocator != nullptr)
        return RuntimeAllocator2 != nullptr ? RuntimeAllocator2->Reallocate(block, size, sourceText, line) : nullptr;
    if (size > OS_HEAP_MAX_REQUEST)
        return nullptr;
    return CeCrt::realloc(block, static_cast<size_t>(size));
}

uint64_t OsMemMaxSize(uint8_t kind)
{
    if (RuntimeAllocator != nullptr)
        return RuntimeAllocator->MaxSize(kind);
    return OS_HEAP_MAX_REQUEST;
}

void* OsMemAllocateMultiTry(uint32_t size, uint32_t waitMs, uint32_t tries)
{
    if (size == 0)
        return nullptr;
    void* block = CeCrt::malloc(size);
    if (block != nullptr)
        return block;

    ++OsMemMultiTryEventCount;
    char name[64];
    // The counter is part of the name; the first failing call gets
    // "W32Evt_OsMemAllocateMultiTry_EVENT_1".
    std::snprintf(name, sizeof name, "%s%s_EVENT_%d", "W32Evt_", "OsMemAllocateMultiTry",
                  static_cast<int>(OsMemMultiTryEventCount));
    // Nothing signals the event: each wait lasts its full time.
    COsNamedEvent event(name);
    for (uint32_t attempt = 0; attempt < tries && block == nullptr; ++attempt)
    {
        // Without an event the tries follow each other at once. With one, 5 tries of 20 ms wait
        // about 100 ms at most.
        if (event.IsValid())
            event.Wait(waitMs);
        block = CeCrt::malloc(size);
    }
    event.Close();
    return block;
}

// Only this form tests for null first (the other forms are shared with the kernel host).
void HcOperatorDelete(void* block)
{
    if (block != nullptr)
        HcMemFree(block);
}
