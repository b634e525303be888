// Relative kernel intervals (100 ns units, negative = relative) from milliseconds and
// microseconds. The product is taken in 32 bits under a high word of all ones, as the kernel
// layer has always done: exact up to 429496 ms (or 429496729 us), wrapping beyond.
#pragma once

#include <cstdint>

// A zero wait is a zero interval (a poll), not the 2^32 units the formula would give.
inline int64_t OsRelativeIntervalMs(uint32_t ms)
{
    if (ms == 0)
        return 0;
    return static_cast<int64_t>(0xFFFFFFFF00000000ull | static_cast<uint32_t>(0u - ms * 10000u));
}

inline int64_t OsRelativeIntervalUs(uint32_t us)
{
    if (us == 0)
        return 0;
    return static_cast<int64_t>(0xFFFFFFFF00000000ull | static_cast<uint32_t>(0u - us * 10u));
}

// A timer's relative due time: the complement of the 32-bit product under a high word of all
// ones, so the first expiry comes ms x 10000 + 1 units after the start.
inline int64_t OsTimerDueTime(uint32_t ms)
{
    return static_cast<int64_t>(0xFFFFFFFF00000000ull | static_cast<uint32_t>(~(ms * 10000u)));
}
