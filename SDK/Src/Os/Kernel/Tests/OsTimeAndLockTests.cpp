// The system time from the shared user-data page, and the recursive spin lock across threads.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "HcNtKernelControl.h"
#include "HcOs.h"
#include "OsRecursiveSpinLock.h"

namespace Kernel = HcPlatform::Kernel;

namespace
{
// 1601-01-01 to 1970-01-01: 369 years with 89 leap days, 134774 days, in seconds.
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;

// Seconds become units of 100 ns by the factor 10000000, and nanoseconds are cut to whole units.
// One second and 500 ns after the start of 1970 gives 11644473601 * 10000000 + 5 =
// 116444736010000005.
uint64_t RealtimeAsSystemTime()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_sec) + kSecondsFrom1601To1970) * 10000000ull +
           static_cast<uint64_t>(now.tv_nsec) / 100;
}

TEST(OsQuerySystemTime, FollowsTheRealtimeClockIn100nsSince1601)
{
    // The queried time must lie between two readings of the same clock. Equality is allowed at
    // both ends because all three can fall into one 100 ns unit.
    uint64_t before = RealtimeAsSystemTime();
    uint64_t time = 0;
    OsQuerySystemTime(&time);
    uint64_t after = RealtimeAsSystemTime();
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
}

TEST(OsQuerySystemTime, AnswersWhatThePageHolds)
{
    const uint64_t values[] = {1, 0x01D9ABCDEF012345ull, 0xFFFFFFFF00000001ull, ~0ull};
    for (uint64_t value : values)
    {
        Kernel::SetSystemTime(value);
        uint64_t time = 0;
        OsQuerySystemTime(&time);
        EXPECT_EQ(time, value) << "one 64-bit load, both halves";
    }
    // A null target is accepted, and returning from the call is all that is checked.
    OsQuerySystemTime(nullptr);
}

// Time is read whole while another processor keeps writing the page: the two values differ in
// both halves, so a torn read would show a third.
TEST(OsQuerySystemTime, NeverReadsATornValue)
{
    // The two values are neighbours, low + 1 == high, yet a mix of their halves is far from both:
    // 0x00000001 with 0x00000000 gives 0x0000000100000000, and 0x00000002 with 0xFFFFFFFF gives
    // 0x00000002FFFFFFFF.
    const uint64_t low = 0x00000001FFFFFFFFull;
    const uint64_t high = 0x0000000200000000ull;
    // Set before the writer starts, so that even the first read finds one of the two accepted
    // values.
    Kernel::SetSystemTime(low);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        uint64_t flip = 0;
        while (!stop)
        {
            Kernel::SetSystemTime((flip++ & 1) != 0 ? low : high);
            HcNtSharedUserData();  // the page is written at each look
        }
    });
    for (int i = 0; i < 20000; ++i)
    {
        uint64_t time = 0;
        OsQuerySystemTime(&time);
        ASSERT_TRUE(time == low || time == high) << std::hex << time;
    }
    // The writer loops until it sees this flag, so it must be set before the join.
    stop = true;
    writer.join();
}

TEST(COsRecursiveSpinLock, OnlyTheOuterReleaseGoesBackToTheOldLevel)
{
    // Both rounds use the same lock, so the second one also depends on the first having left it
    // free and without an owner.
    static COsRecursiveSpinLock lock;  // zero-initialised: usable without Init
    for (KIRQL start : {PASSIVE_LEVEL, APC_LEVEL})
    {
        Kernel::SetCurrentIrql(start);
        lock.Acquire();
        lock.Acquire();
        lock.Acquire();
        EXPECT_EQ(lock.Owner(), KeGetCurrentThread());
        // The count holds the acquisitions beyond the first, so three calls to Acquire give 2.
        EXPECT_EQ(lock.RecursionCount(), 2u);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        lock.Release();
        lock.Release();
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL) << "still held once";
        EXPECT_EQ(lock.Owner(), KeGetCurrentThread());
        lock.Release();
        // The outermost Acquire has to remember the level it came from. The round that starts at
        // APC_LEVEL would fail if Release simply went to PASSIVE_LEVEL.
        EXPECT_EQ(KeGetCurrentIrql(), start);
        EXPECT_EQ(lock.Owner(), nullptr);
        EXPECT_EQ(lock.RecursionCount(), 0u);
    }
}

TEST(COsRecursiveSpinLock, ExcludesTheOtherThreadAndCountsItsWait)
{
    COsRecursiveSpinLock lock;
    lock.Init();
    lock.Acquire();
    std::atomic<bool> acquired{false};
    // A plain variable is enough: the other thread writes it before it ends, and it is read here
    // only after the join.
    KIRQL otherLevelInside = 0;
    std::thread other([&] {
        lock.Acquire();
        otherLevelInside = KeGetCurrentIrql();
        acquired = true;
        lock.Release();
    });
    // A waiter count above 0 shows that the other thread has reached Acquire and is held there.
    // Without this wait, acquired could be false merely because that thread had not started yet.
    while (lock.WaiterCount() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(acquired) << "the owner still holds it";
    lock.Acquire();  // the owner takes it again without waiting
    lock.Release();
    EXPECT_FALSE(acquired);
    // This is the release that matches the first Acquire, so only now can the other thread get in.
    // It must come before the join, or both threads would wait for each other.
    lock.Release();
    other.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(otherLevelInside, DISPATCH_LEVEL);
    EXPECT_EQ(lock.WaiterCount(), 0u);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(COsRecursiveSpinLock, TwoThreadsTakingItRecursively)
{
    COsRecursiveSpinLock lock;
    lock.Init();
    // Not atomic on purpose of the check: only the lock keeps the two threads' updates apart.
    uint64_t shared = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i)
        {
            lock.Acquire();
            lock.Acquire();
            // The read and the write of shared lie on either side of the inner Release. If that
            // release gave the lock up, both threads could read the same value, one increment
            // would be lost and the sum would stay below 40000.
            uint64_t seen = shared;
            lock.Release();
            shared = seen + 1;
            if (KeGetCurrentIrql() != DISPATCH_LEVEL)
                ADD_FAILURE() << "the inner release left dispatch level";
            lock.Release();
        }
        if (KeGetCurrentIrql() != PASSIVE_LEVEL)
            ADD_FAILURE() << "each thread ends at its own level";
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
    EXPECT_EQ(shared, 40000u);
}

}  // namespace
