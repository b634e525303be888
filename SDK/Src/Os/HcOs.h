// The OS layer every host provides: memory for all module code, the bindings to the runtime's
// allocator, the system time and the lookup of loaded images. Each image links exactly one
// implementation of these functions.
#pragma once

#include <cstddef>
#include <cstdint>

struct IHcOsServices;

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

// Vector register sets beyond x87 and SSE whose contents the host keeps across the switches of
// the threads that run module code: the upper halves of the YMM registers (AVX), and the upper
// halves of the ZMM registers, ZMM16-31 and the mask registers (AVX-512). Module code uses a set
// only when the host keeps it and the processor and its system have it enabled.
constexpr uint32_t HC_OS_FP_STATE_AVX = 1u << 0;
constexpr uint32_t HC_OS_FP_STATE_AVX512 = 1u << 1;
uint32_t OsFpuSavedState();

// The system time in 100 ns units since 1601-01-01 UTC. A null pointer is left alone.
void OsQuerySystemTime(uint64_t* time);

// Load address of the loaded image with that file name (case ignored), or null when it is not
// loaded or the lookup finds no memory. When found, its size goes to `size` (when not null) and
// its full path into the buffer (when not null and the length is not 0): at most length - 1
// characters and a terminating zero.
void* OsGetModuleInfo(const char* imageName, uint32_t* size, char* pathBuffer, uint64_t bufferLength);

// Binds (services given) or unbinds (null) the runtime's OS services: an image-wide count, the
// first bind takes what the OS layer needs, the last unbind releases it. Answers 0.
uint32_t OsBindServices(IHcOsServices* services);

// Class-level new and delete of the hosts with an OS layer of their own, on HcMemAllocate and
// HcMemFree (HcOsOperators.cpp).
void* HcOperatorNew(size_t size);
void* HcOperatorNew(size_t size, const char* sourceText, uint32_t line);
void* HcOperatorNewArray(size_t size);
void* HcOperatorNewArray(size_t size, const char* sourceText, uint32_t line);
void HcOperatorDelete(void* block);
void HcOperatorDelete(void* block, size_t size);
void HcOperatorDeleteArray(void* block);
void HcOperatorDeleteArray(void* block, size_t size);
