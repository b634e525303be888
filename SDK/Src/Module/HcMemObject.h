// Class-level allocation: objects of the module live on HcMemAllocate, never on the C++ heap.
#pragma once

#include <cstddef>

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
