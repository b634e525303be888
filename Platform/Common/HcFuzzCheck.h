// What a fuzz target asserts: a failed check stops the run like a crash, so libFuzzer keeps the
// input that made it.
#pragma once

inline void HcFuzzCheck(bool condition)
{
    if (!condition)
        __builtin_trap();
}
