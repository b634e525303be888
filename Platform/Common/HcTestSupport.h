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

// The position of a virtual operation in its class's table (the Itanium C++ layout of a
// pointer to a virtual member: the table offset plus one).
template <class Member>
size_t SlotOf(Member member)
{
    static_assert(sizeof(Member) == 2 * sizeof(uintptr_t), "pointer to member");
    uintptr_t representation[2];
    std::memcpy(representation, &member, sizeof representation);
    return (representation[0] - 1) / sizeof(void*);
}

}  // namespace HcPlatform
