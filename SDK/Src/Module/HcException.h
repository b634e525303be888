// Runtime exceptions: raised, never returned. On the real runtime these are structured
// exceptions; here they travel as a C++ exception that carries the code and its arguments.
#pragma once

#include <cstdint>

constexpr uint32_t HC_EXC_OUT_OF_MEMORY = 0xE8910102u;

struct HcRuntimeException
{
    uint32_t code;
    uint32_t argumentCount;
    uintptr_t arguments[3];
};

// Non-continuable raise without arguments.
[[noreturn]] inline void HcRaiseException(uint32_t code)
{
    throw HcRuntimeException{code, 0, {0, 0, 0}};
}
