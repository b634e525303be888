// Class-level allocation: objects of the module live on HcMemAllocate, never on the C++ heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "HcOs.h"

// The allocating forms are noexcept, so a new-expression answers null when memory is out
// and constructs nothing; callers test the pointer.
struct CHcMemObject
{
    static void* operator new(size_t size) noexcept { return HcMemAllocate(size, nullptr, 0); }
    static void* operator new[](size_t size) noexcept { return HcMemAllocate(size, nullptr, 0); }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* block) noexcept
    {
        if (block != nullptr)
            HcMemFree(block);
    }
    static void operator delete[](void* block) noexcept
    {
        if (block != nullptr)
            HcMemFree(block);
    }
    static void operator delete(void*, void*) noexcept {}
};

// count doubles from the module allocator, zeroed (new blocks carry no defined contents); null
// when there is no such block.
inline double* HcMemAllocateZeroedDoubles(uint64_t count)
{
    if (count > UINT64_MAX / sizeof(double))
        return nullptr;
    void* block = HcMemAllocate(count * sizeof(double), nullptr, 0);
    if (block != nullptr)
        std::memset(block, 0, static_cast<size_t>(count * sizeof(double)));
    return static_cast<double*>(block);
}

// Gives a block of HcMemAllocateZeroedDoubles back, if there is one, and forgets it.
inline void HcMemFreeDoubles(double*& block)
{
    if (block != nullptr)
        HcMemFree(block);
    block = nullptr;
}
