// The kernel layer's timers: due times, the start forms and the running flag, ticks fired on
// real threads, the skipped overlapping tick, one-shot ticks, inert timers, and destruction
// while a tick runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "HcNtKernelControl.h"
#include "OsInterval.h"
#include "OsSync.h"
#include "OsTimer.h"
#include "StandInTestSupport.h"

namespace Kernel = HcPlatform::Kernel;
using StandInTest::CCaptureFaults;

namespace
{
// What a tick saw, and a latch that can hold it inside OnTimer.
struct TickProbe
{
    // Counts entries into Run, not completed ticks. A tick held inside is already counted here
    // while the timer's own TickCount is not yet raised.
    std::atomic<int> calls{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> inside{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> passive{true};

    // The order matters to the waiting tests: passive and calls are written before inside, so
    // whoever sees inside can rely on them. The flag returned is set last, after the latch has
    // opened. With hold false the tick runs straight through.
    void Run()
    {
        passive = OsIsPassiveLevel();
        ++calls;
        inside = true;
        while (hold)
            std::this_thread::yield();
        inside = false;
        returned = true;
    }
    // Needs hold set before the tick is fired. Otherwise inside can go up and down again between
    // two looks, and this loop would never end.
    void AwaitInside() const
    {
        while (!inside)
            std::this_thread::yield();
    }
};

// Passes each OnTimer call to a probe that it only refers to. The probe must outlive the timer,
// which also lets a test read it after the timer has been destroyed.
class CTestTimer final : public COsTimer
{
public:
    CTestTimer(uint32_t period, uint32_t start, TickProbe& probe) : COsTimer(period, start), m_probe(probe) {}
    ~CTestTimer() = default;
    void DeletingDestructor(uint32_t flags) override { OsDeleteObject(this, flags); }
    void OnTimer() override { m_probe.Run(); }

    // Builds the object in a block from HcMemAllocate, so that DeletingDestructor with
    // OS_DELETE_FREE can return it and the pool ledger counts it along with the timer's own
    // blocks.
    static CTestTimer* New(uint32_t period, uint32_t start, TickProbe& probe)
    {
        void* memory = HcMemAllocate(sizeof(CTestTimer), nullptr, 0);
        return new (memory) CTestTimer(period, start, probe);
    }

private:
    TickProbe& m_probe;
};

// The one-shot counterpart: it takes a delay and no period or start argument, so it is set only by
// a call to Start.
class CTestOneShot final : public COsOneShotTimer
{
public:
    CTestOneShot(uint32_t delay, TickProbe& probe) : COsOneShotTimer(delay), m_probe(probe) {}
    ~CTestOneShot() = default;
    void DeletingDestructor(uint32_t flags) override { OsDeleteObject(this, flags); }
    void OnTimer() override { m_probe.Run(); }

private:
    TickProbe& m_probe;
};

// Counts the cancel entries in the log of timer calls; each comparison adds 0 or 1. The log
// records calls, so a cancel counts even when the timer had already expired.
size_t Cancels()
{
    size_t count = 0;
    for (const Kernel::TimerCall& call : Kernel::TimerCalls())
        count += call.kind == Kernel::TimerCall::Cancel;
    return count;
}

// The complement of x is -x - 1, so 10 ms gives 10 * 10000 = 100000 and then -100001. The product
// is cut to 32 bits first: 429497 * 10000 = 4294970000, less 4294967296 leaves 2704, hence -2705.
TEST(OsTimerDueTime, IsTheComplementOfTheProductSoTheFirstExpiryIsOneUnitLater)
{
    EXPECT_EQ(OsTimerDueTime(0), -1);
    EXPECT_EQ(OsTimerDueTime(1), -10001);
    EXPECT_EQ(OsTimerDueTime(10), -100001);
    EXPECT_EQ(OsTimerDueTime(429496), -4294960001ll);
    EXPECT_EQ(OsTimerDueTime(429497), -2705) << "wraps as the intervals do";
}

TEST(OsTimer, KeepsTheDueTimeAndPeriodAndTakesTwoNonPagedBlocks)
{
    TickProbe probe;
    {
        CTestTimer timer(10, 0, probe);
        EXPECT_EQ(timer.DueTime(), -100001);
        EXPECT_EQ(timer.Period(), 10u);
        EXPECT_FALSE(timer.IsRunning());
        // One block holds the kernel timer and the other its DPC. The object itself is on the
        // stack here and adds none.
        EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 2u);
        EXPECT_EQ(Kernel::PoolTypeOf(timer.Timer()), NonPagedPool);
        EXPECT_EQ(Kernel::PoolTypeOf(timer.Dpc()), NonPagedPool);
        EXPECT_TRUE(Kernel::TimerCalls().empty()) << "made stopped";
        // FireTimer answers false for a timer that is not set, and OnTimer is not called.
        EXPECT_FALSE(Kernel::FireTimer(timer.Timer()));
    }
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 0u);
    EXPECT_EQ(probe.calls, 0);
}

// Every way of starting sets the running flag, so each way of ending cancels the timer.
struct StartCase
{
    // Names the way of starting: the constructor argument, Start or StartIfStopped.
    const char* start;
    // True leaves the cancelling to the destructor; false calls Stop first.
    bool destroy;
};

class OsTimerStartStop : public testing::TestWithParam<StartCase>
{
};

// Both ways of ending must come to exactly one cancel. Stop clears the running flag, so the
// destructor that follows it finds nothing to cancel, while without Stop the destructor does it.
TEST_P(OsTimerStartStop, EveryStartIsCancelledByStopAndByTheDestructor)
{
    const StartCase& c = GetParam();
    TickProbe probe;
    std::string start = c.start;
    CTestTimer* timer = CTestTimer::New(5, start == "constructor" ? 1 : 0, probe);
    if (start == "Start")
    {
        // The answer is false because the timer was not set before this call.
        EXPECT_FALSE(timer->Start());
    }
    if (start == "StartIfStopped")
        timer->StartIfStopped();
    EXPECT_TRUE(timer->IsRunning());
    ASSERT_TRUE(Kernel::IsTimerSet(timer->Timer()));
    Kernel::TimerCall set = Kernel::TimerCalls().front();
    EXPECT_EQ(set.kind, Kernel::TimerCall::SetEx);
    // 5 ms is 50000 units, and its complement is -50001. The period next to it stays in
    // milliseconds.
    EXPECT_EQ(set.dueTime, -50001);
    EXPECT_EQ(set.period, 5);
    EXPECT_EQ(set.dpc, timer->Dpc());
    if (!c.destroy)
    {
        timer->Stop();
        EXPECT_FALSE(timer->IsRunning());
        EXPECT_EQ(Cancels(), 1u);
        timer->Stop();
        EXPECT_EQ(Cancels(), 1u) << "a stopped timer is not cancelled again";
    }
    // Taken before the deletion, because the timer object can no longer be asked afterwards. The
    // pointer then serves only to look the timer up.
    PKTIMER kernelTimer = timer->Timer();
    timer->DeletingDestructor(OS_DELETE_FREE);
    EXPECT_EQ(Cancels(), 1u);
    EXPECT_FALSE(Kernel::IsTimerSet(kernelTimer));
    // The destructor flushes the DPCs once in either case, even when Stop has already cancelled,
    // because a tick could still be running.
    EXPECT_EQ(Kernel::DpcFlushCount(), 1u);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, OsTimerStartStop,
                         testing::Values(StartCase{"constructor", false}, StartCase{"constructor", true},
                                         StartCase{"Start", false}, StartCase{"Start", true},
                                         StartCase{"StartIfStopped", false}, StartCase{"StartIfStopped", true}),
                         [](const testing::TestParamInfo<StartCase>& info) {
                             // The suffix keeps the two rows of each start form apart, as in
                             // Start_Stop and Start_Destroy; test names must be unique.
                             return std::string(info.param.start) + (info.param.destroy ? "_Destroy" : "_Stop");
                         });

TEST(OsTimer, StartAnswersWhetherItWasSetAndTheSecondFormOnlyStartsAStoppedTimer)
{
    TickProbe probe;
    CTestTimer timer(2, 0, probe);
    EXPECT_FALSE(timer.Start());
    EXPECT_TRUE(timer.Start()) << "set again";
    timer.StartIfStopped();
    EXPECT_EQ(Kernel::TimerCalls().size(), 2u) << "running: nothing to do";
    timer.Stop();
    timer.StartIfStopped();
    // The log now holds two sets from Start, the cancel from Stop and one more set from
    // StartIfStopped.
    EXPECT_EQ(Kernel::TimerCalls().size(), 4u);
    EXPECT_TRUE(timer.IsRunning());
}

TEST(OsTimer, EachTickCallsOnTimerAtDispatchLevelAndIsCounted)
{
    TickProbe probe;
    CTestTimer timer(1, 0, probe);
    timer.Start();
    // FireTimer runs the tick on the calling thread, so after the join all three ticks are
    // complete and the counters can be compared exactly.
    std::thread processor([&] {
        for (int i = 0; i < 3; ++i)
            Kernel::FireTimer(timer.Timer());
    });
    processor.join();
    EXPECT_EQ(probe.calls, 3);
    EXPECT_EQ(timer.TickCount(), 3u);
    EXPECT_FALSE(probe.passive) << "the tick runs as a DPC";
    timer.Stop();
    EXPECT_FALSE(Kernel::FireTimer(timer.Timer()));
    timer.Start();
    Kernel::FireTimer(timer.Timer());
    EXPECT_EQ(timer.TickCount(), 4u) << "the count goes on after a restart";
}

TEST(OsTimer, ATickWhileThePreviousOneRunsIsSkippedAndNotCounted)
{
    TickProbe probe;
    // Set before the first tick so that it stays inside OnTimer until the test lets it go.
    probe.hold = true;
    CTestTimer timer(1, 0, probe);
    timer.Start();
    std::thread first([&] { Kernel::FireTimer(timer.Timer()); });
    probe.AwaitInside();
    // The answer is still true: the timer did fire, and only the call to OnTimer was left out. The
    // skipped tick does not wait, so this thread can be joined while the first is still held.
    std::thread second([&] { EXPECT_TRUE(Kernel::FireTimer(timer.Timer())); });
    second.join();
    EXPECT_EQ(probe.calls, 1) << "the second processor found the timer busy";
    // The tick count rises only after OnTimer has returned, so the held tick is not in it yet.
    EXPECT_EQ(timer.TickCount(), 0u);
    probe.hold = false;
    first.join();
    EXPECT_EQ(timer.TickCount(), 1u);
    Kernel::FireTimer(timer.Timer());
    EXPECT_EQ(probe.calls, 2) << "the busy count went back to 0";
    EXPECT_EQ(timer.TickCount(), 2u);
}

// The destructor cancels, then waits for the tick that is still running before it frees the
// blocks: it returns only after OnTimer has, and the stand-in reports a block freed under a
// running DPC.
TEST(OsTimer, DestroyingWhileATickRunsWaitsForItBeforeFreeing)
{
    TickProbe probe;
    probe.hold = true;
    CTestTimer* timer = CTestTimer::New(1, 0, probe);
    timer->Start();
    std::thread processor([&] { Kernel::FireTimer(timer->Timer()); });
    probe.AwaitInside();
    std::atomic<bool> destroyed{false};
    std::atomic<bool> returnedFirst{false};
    std::thread destroyer([&] {
        timer->DeletingDestructor(OS_DELETE_FREE);
        // Sampled directly after the destructor and in the same thread, so it tells whether
        // OnTimer had finished by then. The main thread could only look later, when the answer
        // would be true anyway.
        returnedFirst = probe.returned.load();
        destroyed = true;
    });
    // The logged cancel shows that the destructor has begun. The sleep after it gives a destructor
    // that does not wait enough time to finish and be noticed.
    while (Cancels() == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(destroyed) << "still waiting for the tick";
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 3u) << "the object and its two blocks";
    // Must come before the joins: the destructor waits for the tick, and the tick waits for this
    // flag.
    probe.hold = false;
    destroyer.join();
    processor.join();
    EXPECT_TRUE(returnedFirst);
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 0u);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
}

TEST(OsTimer, DestroyingAbovePassiveLevelIsAFaultOfTheCaller)
{
    TickProbe probe;
    CTestTimer timer(1, 1, probe);
    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    CCaptureFaults capture;
    // Stop only cancels and does not flush, so it is allowed at dispatch level and adds no fault
    // to the capture.
    timer.Stop();
    {
        // Made stopped, so it has nothing to cancel. Its destructor still flushes, and that flush
        // is the one fault expected.
        CTestTimer other(1, 0, probe);
        // Its destructor runs here, at dispatch level.
    }
    // Back to passive level before the end of the test, because the destructor of timer flushes
    // too.
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);
    ASSERT_EQ(capture.faults.size(), 1u);
    EXPECT_NE(capture.faults[0].find("KeFlushQueuedDpcs"), std::string::npos);
}

TEST(OsTimer, WithoutItsBlocksATimerIsInert)
{
    // The first or the second of the two allocations fails. Both pointers must be null in either
    // case, so a block already obtained is given back.
    for (uint64_t failing : {1u, 2u})
    {
        TickProbe probe;
        Kernel::FailNthPoolAllocation(failing);
        {
            // The constructor is asked to start the timer, which must be ignored when the blocks
            // are lacking.
            CTestTimer timer(1, 1, probe);
            EXPECT_EQ(timer.Timer(), nullptr);
            EXPECT_EQ(timer.Dpc(), nullptr);
            EXPECT_FALSE(timer.IsRunning());
            EXPECT_FALSE(timer.Start());
            timer.StartIfStopped();
            timer.Stop();
        }
        {
            // Armed again, because the earlier failure was used up by the first timer.
            Kernel::FailNthPoolAllocation(failing);
            CTestOneShot oneShot(1, probe);
            EXPECT_FALSE(oneShot.Start());
        }
        EXPECT_TRUE(Kernel::TimerCalls().empty()) << failing;
        // The destructor does not flush either when there is no DPC.
        EXPECT_EQ(Kernel::DpcFlushCount(), 0u) << failing;
        EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u) << failing;
    }
}

TEST(OsOneShotTimer, FiresOncePerStart)
{
    TickProbe probe;
    {
        CTestOneShot timer(10, probe);
        EXPECT_EQ(timer.DueTime(), -100001);
        EXPECT_FALSE(Kernel::FireTimer(timer.Timer())) << "not started";
        EXPECT_FALSE(timer.Start());
        EXPECT_TRUE(timer.Start()) << "still set";
        std::thread processor([&] {
            EXPECT_TRUE(Kernel::FireTimer(timer.Timer()));
            // Expiry takes a one-shot timer out of the set state, so a second tick needs another
            // Start. This is also why the next Start answers false.
            EXPECT_FALSE(Kernel::FireTimer(timer.Timer()));
        });
        processor.join();
        EXPECT_EQ(timer.TickCount(), 1u);
        EXPECT_FALSE(timer.Start()) << "it expired";
        Kernel::FireTimer(timer.Timer());
        EXPECT_EQ(timer.TickCount(), 2u);
        // Set carries no period, unlike the SetEx of the periodic timer.
        EXPECT_EQ(Kernel::TimerCalls()[0].kind, Kernel::TimerCall::Set);
    }
    EXPECT_EQ(probe.calls, 2);
    // The timer had expired by then, so this cancel does not depend on whether it was still set.
    EXPECT_EQ(Cancels(), 1u) << "the destructor cancels";
    EXPECT_EQ(Kernel::DpcFlushCount(), 1u);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
}

}  // namespace
