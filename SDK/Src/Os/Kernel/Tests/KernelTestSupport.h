// Shared by the kernel OS layer's tests.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "OsMem.h"
#include "OsServices.h"

namespace KernelTest
{

struct RangeCall
{
    void* address;
    uint64_t length;
    uint32_t kind;
};

// The IHcUnknown head of a fake runtime object: it counts its references (the test holds the
// first) and answers no further interface.
template <class Interface>
class CCountedFake : public Interface
{
public:
    uint32_t AddRef() override { return ++references; }
    HRESULT QueryInterface(const HcGuid&, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t Release() override { return --references; }

    uint32_t references = 1;
};

// The runtime's memory-range registry, recording what it is told.
class CMemoryRegistryFake final : public CCountedFake<IHcRtMemoryRegistry>
{
public:
    void RegisterRange(void* address, uint64_t length, uint32_t kind) override
    {
        calls.push_back(RangeCall{address, length, kind});
    }

    std::vector<RangeCall> calls;
};

// Binds the registry for one scope, as the OS-services binding would.
class CBindMemoryRegistry
{
public:
    explicit CBindMemoryRegistry(IHcRtMemoryRegistry& registry) { OsSetMemoryRegistry(&registry); }
    ~CBindMemoryRegistry() { OsSetMemoryRegistry(nullptr); }
    CBindMemoryRegistry(const CBindMemoryRegistry&) = delete;
    CBindMemoryRegistry& operator=(const CBindMemoryRegistry&) = delete;
};

inline std::vector<uint8_t> Bytes(const void* at, size_t count)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(at);
    return std::vector<uint8_t>(bytes, bytes + count);
}

inline uint8_t* HeaderOf(void* block) { return static_cast<uint8_t*>(block) - OS_POOL_HEADER_SIZE; }

template <class T>
T ReadAt(const void* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <class T>
void WriteAt(void* at, T value)
{
    std::memcpy(at, &value, sizeof value);
}

// Runs the work on a thread whose stack the layer takes for a real-time stack, as a bound
// runtime would report it; the bounds are cleared again afterwards. The block is large enough
// for a sanitised thread.
inline void RunOnRtStack(const std::function<void()>& work)
{
    constexpr size_t kBlock = 0x100000;
    void* stack = std::aligned_alloc(kBlock, kBlock);
    OsRtStackBase = reinterpret_cast<uintptr_t>(stack);
    OsRtStackTop = OsRtStackBase + kBlock - 1;
    OsRtStackMask = ~static_cast<uint64_t>(kBlock - 1);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kBlock);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)) == 0)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    OsRtStackBase = 0;
    OsRtStackTop = 0;
    OsRtStackMask = 0;
    std::free(stack);
}

}  // namespace KernelTest
