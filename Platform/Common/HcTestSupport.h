// Test-only support shared by every test binary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace HcPlatform
{

// Functions that put process-wide values back after each test (bindings, counters, hooks).
// They run before the end-of-test leak check.
void RegisterProcessReset(void (*reset)());

struct CProcessResetRegistrar
{
    explicit CProcessResetRegistrar(void (*reset)()) { RegisterProcessReset(reset); }
};

// The position of a virtual operation in its class's table, from the pointer to the virtual
// member: the Itanium C++ layout holds the table offset plus one; the ARM C++ ABI's holds the
// offset itself and marks a virtual member in the low bit of the this-adjustment instead.
template <class Member>
size_t SlotOf(Member member)
{
    static_assert(sizeof(Member) == 2 * sizeof(uintptr_t), "pointer to member");
    uintptr_t representation[2];
    std::memcpy(representation, &member, sizeof representation);
    const bool armLayout = (representation[1] & 1) != 0;
    return (armLayout ? representation[0] : representation[0] - 1) / sizeof(void*);
}

}  // namespace HcPlatform
