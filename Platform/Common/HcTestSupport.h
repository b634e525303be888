// Test-only support shared by every test binary.
#pragma once

namespace HcPlatform
{

// Functions that put process-wide values back after each test (bindings, counters, hooks).
// They run before the end-of-test leak check.
void RegisterProcessReset(void (*reset)());

struct CProcessResetRegistrar
{
    explicit CProcessResetRegistrar(void (*reset)()) { RegisterProcessReset(reset); }
};

}  // namespace HcPlatform
