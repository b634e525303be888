// Allocation with timed retries: the event it waits on, the intervals and the attempts.
#include <gtest/gtest.h>

#include <string>

#include "HcNtKernelControl.h"
#include "HcRtAllocator.h"
#include "OsInterval.h"
#include "OsMem.h"

namespace Kernel = HcPlatform::Kernel;

namespace
{
// The number at the end is the event count after its increment, so these tests hold only when
// OsMemMultiTryEventCount is zero as each one starts.
const std::u16string kFirstName = u"\\Device\\OsMemAllocateMultiTry_EVENT_1";

// Every own-pool attempt fails at its MDL, so the raw name buffer still comes from the pool.
constexpr uint64_t kAlways = 1000;

struct TryCase
{
    uint32_t waitMs;
    uint32_t tries;
    // Expected timeout in 100 ns units, negative because it is relative. 429497 ms gives
    // 4294970000, which wraps in 32 bits to 2704, hence -2704.
    int64_t interval;
};
// gtest finds this by argument-dependent lookup when it prints a failing row, so it must stay in
// the namespace of TryCase.
void PrintTo(const TryCase& c, std::ostream* os) { *os << c.waitMs << " ms, " << c.tries << " tries"; }

class OsMemMultiTryFailing : public testing::TestWithParam<TryCase>
{
};

TEST_P(OsMemMultiTryFailing, WaitsTheFullIntervalBeforeEachTryAndClosesTheEvent)
{
    const TryCase& c = GetParam();
    // One attempt without a wait comes first, then one attempt after each wait, so a row uses at
    // most four of these failures.
    Kernel::FailNextMdlAllocations(kAlways);
    EXPECT_EQ(OsMemAllocateMultiTry(64, c.waitMs, c.tries), nullptr);

    // The rows with no tries expect the name too: the event is asked for before the tries are
    // counted out.
    EXPECT_EQ(Kernel::EventNamesAsked(), std::vector<std::u16string>{kFirstName});
    std::vector<Kernel::WaitRecord> waits = Kernel::Waits();
    // A wrong count ends the test here. With no tries the loop below does not run, so waits[0] is
    // not read from an empty list.
    ASSERT_EQ(waits.size(), c.tries);
    for (const Kernel::WaitRecord& wait : waits)
    {
        EXPECT_EQ(wait.object, waits[0].object);
        EXPECT_EQ(wait.waitReason, Executive);
        EXPECT_EQ(wait.waitMode, KernelMode);
        EXPECT_EQ(wait.alertable, 1);
        // A zero interval must still be passed as a timeout, because a kernel wait without one
        // lasts until the object is signalled.
        EXPECT_TRUE(wait.hasTimeout);
        EXPECT_EQ(wait.timeout, c.interval);
        // The new event was cleared, so nothing ends a wait early.
        EXPECT_EQ(wait.status, STATUS_TIMEOUT);
    }
    EXPECT_EQ(Kernel::OpenHandleCount(), 0u);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
    EXPECT_EQ(Kernel::LiveMdlCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Intervals, OsMemMultiTryFailing,
                         testing::Values(TryCase{0, 0, 0}, TryCase{1, 0, 0}, TryCase{0, 3, 0},
                                         TryCase{1, 3, -10000}, TryCase{429497, 3, -2704},
                                         TryCase{429496, 1, -4294960000ll}));

TEST(OsMemMultiTry, ZeroSizeAllocatesNothing)
{
    // The call count also shows allocations that were given back, so it proves that neither a
    // block nor a name buffer was taken.
    uint64_t poolCalls = Kernel::PoolLedger().CallCount();
    EXPECT_EQ(OsMemAllocateMultiTry(0, 1, 3), nullptr);
    EXPECT_EQ(Kernel::PoolLedger().CallCount(), poolCalls);
    EXPECT_TRUE(Kernel::EventNamesAsked().empty());
    EXPECT_EQ(OsMemMultiTryEventCount, 0u);
}

TEST(OsMemMultiTry, FirstSuccessNeedsNoEvent)
{
    void* block = OsMemAllocateMultiTry(16, 5, 3);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(OsPoolBlockSize(block), 16u);
    EXPECT_TRUE(Kernel::EventNamesAsked().empty());
    EXPECT_EQ(OsMemMultiTryEventCount, 0u);
    OsPoolFree(block);
}

TEST(OsMemMultiTry, StopsAtTheFirstSuccessfulRetry)
{
    // The first attempt and the first try fail and the second try succeeds, which makes two waits
    // out of the five tries allowed.
    Kernel::FailNextMdlAllocations(2);
    void* block = OsMemAllocateMultiTry(16, 2, 5);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Kernel::Waits().size(), 2u);
    EXPECT_EQ(Kernel::OpenHandleCount(), 0u);
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 1u);
    OsPoolFree(block);
}

TEST(OsMemMultiTry, EachFallbackNamesANewEvent)
{
    Kernel::FailNextMdlAllocations(kAlways);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(OsMemAllocateMultiTry(8, 0, 1), nullptr);
    EXPECT_EQ(Kernel::EventNamesAsked(),
              (std::vector<std::u16string>{kFirstName, u"\\Device\\OsMemAllocateMultiTry_EVENT_2",
                                           u"\\Device\\OsMemAllocateMultiTry_EVENT_3"}));
    EXPECT_EQ(OsMemMultiTryEventCount, 3u);
}

TEST(OsMemMultiTry, WithoutAnEventTheTriesRunBackToBack)
{
    for (int way = 0; way < 2; ++way)
    {
        // Armed again in each pass, so that all five attempts of both passes fail whatever the
        // pass before used up.
        Kernel::FailNextMdlAllocations(kAlways);
        if (way == 0)
            Kernel::FailNthEventCreation(1);
        else
            Kernel::FailNthPoolAllocation(2);  // the name buffer, after the first attempt's block
        uint64_t poolCalls = Kernel::PoolLedger().CallCount();
        EXPECT_EQ(OsMemAllocateMultiTry(8, 1000, 4), nullptr) << way;
        EXPECT_TRUE(Kernel::Waits().empty()) << way;
        EXPECT_EQ(Kernel::OpenHandleCount(), 0u) << way;
        // First attempt, the name buffer, four tries.
        EXPECT_EQ(Kernel::PoolLedger().CallCount() - poolCalls, 6u) << way;
        EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u) << way;
    }
    // Only the first pass reaches the event creation, which records the name and then fails. The
    // second pass uses up number 2 without asking for it.
    EXPECT_EQ(Kernel::EventNamesAsked(), std::vector<std::u16string>{kFirstName});
    EXPECT_EQ(OsMemMultiTryEventCount, 2u) << "the name is counted before its buffer is taken";
}

TEST(OsMemMultiTry, ServesTheOwnPoolWhileTheRuntimeIsBound)
{
    HcPlatform::CRtAllocator runtime;
    HcPlatform::CBindRuntimeAllocator binding(runtime);
    void* block = OsMemAllocateMultiTry(32, 0, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(runtime.allocateCalls.empty());
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 1u);
    // The block belongs to the own pool, so it goes back through OsPoolFree; HcMemFree would hand
    // it to the bound runtime.
    OsPoolFree(block);
}

TEST(OsRelativeInterval, ProductIsTakenInThirtyTwoBits)
{
    EXPECT_EQ(OsRelativeIntervalMs(0), 0);
    EXPECT_EQ(OsRelativeIntervalMs(1), -10000);
    // 429496 is the largest count of milliseconds whose product fits 32 bits. The negation is done
    // in 64 bits, or this value could not be held.
    EXPECT_EQ(OsRelativeIntervalMs(429496), -4294960000ll);
    EXPECT_EQ(OsRelativeIntervalMs(429497), -2704);
    EXPECT_EQ(OsRelativeIntervalMs(500000), -705032704);
    EXPECT_EQ(OsRelativeIntervalUs(0), 0);
    EXPECT_EQ(OsRelativeIntervalUs(1), -10);
    // 429496730 times 10 is 4294967300, which is 4 past the 32-bit range.
    EXPECT_EQ(OsRelativeIntervalUs(429496730), -4);
}

}  // namespace
