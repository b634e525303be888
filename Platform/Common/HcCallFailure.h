// Failure injection of the stand-ins: a count of a routine's calls and the run of them that is
// to fail, counted from the moment it is armed. Not locked: its owner's lock covers it.
#pragma once

#include <cstdint>

namespace HcPlatform
{

struct CCallFailure
{
    uint64_t calls = 0;
    uint64_t first = 0;  // absolute call numbers of the run, 0 none
    uint64_t last = 0;

    // The nth call from now (1 = the next) fails; 0 cancels.
    void FailNth(uint64_t nth) { FailRun(nth, nth == 0 ? 0 : 1); }
    // The next `count` calls fail; 0 cancels.
    void FailNext(uint64_t count) { FailRun(count == 0 ? 0 : 1, count); }
    // Every call from the nth from now on fails; 0 cancels.
    void FailFromNth(uint64_t nth) { FailRun(nth, nth == 0 ? 0 : UINT64_MAX - calls - nth + 1); }
    // Counts one call; true when it is to fail.
    bool CountCall()
    {
        ++calls;
        return first != 0 && calls >= first && calls <= last;
    }

private:
    void FailRun(uint64_t nth, uint64_t count)
    {
        first = nth == 0 ? 0 : calls + nth;
        last = nth == 0 ? 0 : first + count - 1;
    }
};

}  // namespace HcPlatform
