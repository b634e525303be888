// The OS layer every host provides: memory for all module code, and the bindings to the
// runtime's allocator. Each image links exactly one implementation of these functions.
#pragma once

#include <cstddef>
#include <cstdint>

// The runtime's allocator: a bare table of operations (it has no IHcUnknown head).
struct IHcAllocator
{
    virtual void* Allocate(uint64_t size, const char* sourceText, uint32_t line) = 0;  // 0
    virtual void* AllocateMessage(int64_t size, void* port) = 0;                       // 1
    virtual void Free(void* block, void* port) = 0;                                    // 2
    virtual void Reserved3() = 0;                                                      // 3
    virtual uint64_t MaxSize(uint8_t kind) = 0;                                        // 4
};

struct IHcAllocator2 : IHcAllocator
{
    virtual void* Reallocate(void* block, uint64_t size, const char* sourceText, uint32_t line) = 0;  // 5
};

// Image-wide bindings; null while unbound. Written only by attach and detach of the module.
extern IHcAllocator* RuntimeAllocator;
extern IHcAllocator2* RuntimeAllocator2;

// The runtime allocator while bound, else the host's own allocator. New contents are undefined.
void* HcMemAllocate(uint64_t size, const char* sourceText, uint32_t line);
// Gives a block back through the allocator bound at the time of the call.
void HcMemFree(void* block);
// Largest allocation the bound runtime allocator accepts for the kind; no limit while unbound.
uint64_t OsMemMaxSize(uint8_t kind);

// Writes a text to the host's debug output.
void OsDebugOutput(const char* text);
