// The CE layer's timer: its thread and events, the resolution it begins, start, stop and rearm
// with a manual multimedia tick, and the end of its thread, cooperative or by termination.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

#include "HcCeControl.h"
#include "OsTimer.h"
#include "StandInTestSupport.h"

namespace Ce = HcPlatform::Ce;
using StandInTest::CCaptureFaults;

namespace
{
// What the ticks saw; a tick can be made to block in a wait that nothing ends.
struct TickProbe
{
    std::atomic<int> calls{0};
    std::atomic<bool> onTestThread{false};
    std::thread::id testThread = std::this_thread::get_id();
    // Null lets each tick return at once.
    HANDLE stuck = nullptr;
    // Set just before the blocking wait, so the test knows that the tick has begun and will not
    // return.
    std::atomic<bool> inside{false};

    // Runs on whichever thread delivers the tick. The thread check is stored before the count goes
    // up, so a test that sees the new count also sees its result.
    void Run()
    {
        onTestThread = std::this_thread::get_id() == testThread;
        ++calls;
        if (stuck != nullptr)
        {
            inside = true;
            WaitForSingleObject(stuck, INFINITE);
        }
    }
};

// Turns either timer base into a concrete class whose ticks go to a probe. The remaining
// constructor arguments pass unchanged to the base.
template <class Base>
class CTestTimer final : public Base
{
public:
    template <class... Args>
    explicit CTestTimer(TickProbe& probe, Args... args) : Base(args...), m_probe(probe)
    {
    }
    ~CTestTimer() = default;
    // OsDeleteObject gets the complete type here, so the flags decide about the memory of the
    // whole derived object.
    void DeletingDestructor(uint32_t flags) override { OsDeleteObject(this, flags); }
    void OnTimer() override { m_probe.Run(); }

private:
    // Held by reference: the probe must outlive the timer, so tests declare it first.
    TickProbe& m_probe;
};

using CPeriodic = CTestTimer<COsTimer>;
using COneShot = CTestTimer<COsOneShotTimer>;

// The hand-over waits of the timer take real time.
class OsCeTimer : public testing::Test
{
protected:
    void SetUp() override { Ce::SetTimedWaitLimit(10000); }

    // Fires the timer's multimedia timer and waits until the tick has been counted.
    static void Tick(const COsTimer& timer)
    {
        // Read before firing: the timer thread may count the tick at once, and a later reading
        // would leave the loop waiting for a second one.
        uint64_t before = timer.TickCount();
        ASSERT_TRUE(Ce::FireMultimediaTimer(timer.TimerId()));
        while (timer.TickCount() == before)
            std::this_thread::yield();
    }
};

TEST_F(OsCeTimer, MadeStoppedItHasASuspendedThreadAtPriority63AndItsTwoEvents)
{
    TickProbe probe;
    {
        // The last argument 0 leaves the timer stopped; the tests that pass 1 fire it without
        // calling Start.
        CPeriodic timer(probe, 10, 0);
        ASSERT_NE(timer.Thread(), nullptr);
        EXPECT_NE(timer.ThreadId(), 0u);
        EXPECT_EQ(Ce::SuspendCount(timer.Thread()), 1u);
        EXPECT_EQ(Ce::ThreadPriority(timer.Thread()), 63);
        EXPECT_EQ(timer.EventType(), 0x11u);
        EXPECT_FALSE(timer.IsRunning());
        EXPECT_EQ(Ce::OpenHandleCount(), 3u) << "thread, wake and acknowledge events";
        EXPECT_TRUE(Ce::MultimediaTimerCalls().empty());
        std::vector<Ce::ThreadRecord> threads = Ce::Threads();
        ASSERT_EQ(threads.size(), 1u);
        EXPECT_EQ(threads[0].creationFlags, CREATE_SUSPENDED);
        EXPECT_TRUE(threads[0].idAsked);
    }
    EXPECT_EQ(probe.calls, 0);
    // The inner scope has run the destructor, which must close all three handles and let the
    // suspended thread run to its end.
    EXPECT_EQ(Ce::OpenHandleCount(), 0u);
    EXPECT_EQ(Ce::RunningThreadCount(), 0u) << "it ended without termination";
    EXPECT_TRUE(Ce::Terminations().empty());
}

TEST_F(OsCeTimer, TicksRunOnTheTimerThreadOnlyWhileRunningAndTheCountGoesOn)
{
    TickProbe probe;
    CPeriodic timer(probe, 5, 0);
    timer.Start();
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(Ce::SuspendCount(timer.Thread()), 0u);
    std::vector<Ce::MultimediaTimerCall> calls = Ce::MultimediaTimerCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].delay, 5u);
    EXPECT_EQ(calls[0].resolution, 1u) << "1, not the resolution begun";
    EXPECT_EQ(calls[0].event, timer.WakeEvent());
    EXPECT_EQ(calls[0].user, 0u);
    // The timer passes its event type on as the flags of the multimedia timer.
    EXPECT_EQ(calls[0].flags, 0x11u);
    Tick(timer);
    Tick(timer);
    EXPECT_EQ(probe.calls, 2);
    EXPECT_FALSE(probe.onTestThread) << "the timer's own thread ticks";

    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(Ce::KilledMultimediaTimers(), std::vector<UINT>{calls[0].id});
    // Stop both kills the multimedia timer and suspends the thread again, the state it had after
    // construction.
    EXPECT_EQ(Ce::SuspendCount(timer.Thread()), 1u);
    EXPECT_EQ(Ce::FireMultimediaTimers(), 0u);
    timer.Stop();
    EXPECT_EQ(Ce::KilledMultimediaTimers().size(), 1u) << "a stopped timer stops once";

    timer.Start();
    Tick(timer);
    // Two ticks before the stop and one after it: a restart does not reset the count.
    EXPECT_EQ(timer.TickCount(), 3u);
    EXPECT_EQ(probe.calls, 3);
    timer.Rearm();
    EXPECT_EQ(Ce::MultimediaTimerCalls().size(), 2u) << "a periodic timer is not re-armed";
}

TEST_F(OsCeTimer, TheOneShotTimerFiresAfterConstructionAndOncePerRearm)
{
    TickProbe probe;
    COneShot timer(probe, 20);
    // No Start was called; the one-shot timer starts itself when constructed.
    EXPECT_TRUE(timer.IsRunning());
    std::vector<Ce::MultimediaTimerCall> calls = Ce::MultimediaTimerCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].flags, 0x10u);
    Tick(timer);
    EXPECT_FALSE(Ce::FireMultimediaTimer(calls[0].id)) << "fired once";
    timer.Start();
    EXPECT_EQ(Ce::MultimediaTimerCalls().size(), 1u) << "running: Start does nothing";
    // Rearm sets a second multimedia timer, and Tick fetches its id afresh through TimerId().
    timer.Rearm();
    Tick(timer);
    EXPECT_EQ(probe.calls, 2);
    timer.Stop();
    timer.Rearm();
    EXPECT_EQ(Ce::MultimediaTimerCalls().size(), 2u) << "stopped: no re-arming";
}

// One answer of the timer capabilities query and the resolution expected from it; 0 means that no
// period is in force.
struct CapsCase
{
    bool capsAnswer;
    UINT periodMin;
    UINT periodMax;
    bool beginFails;
    uint16_t resolution;
};

TEST_F(OsCeTimer, TheResolutionIsTheSmallestPeriodAtLeastOneAndAtMostTheLargest)
{
    // The smallest period is raised to 1 and then cut to the largest: 0 becomes 1, 5 stays, 12
    // with a largest of 10 becomes 10. A failed query or a failed begin gives 0.
    const CapsCase cases[] = {{true, 0, 10, false, 1},   {true, 5, 10, false, 5}, {true, 10, 10, false, 10},
                              {true, 12, 10, false, 10}, {false, 1, 10, false, 0}, {true, 2, 10, true, 0}};
    for (const CapsCase& c : cases)
    {
        // Each row needs empty period records. The wait limit from SetUp is set again after the
        // reset.
        Ce::Reset();
        Ce::SetTimedWaitLimit(10000);
        Ce::SetTimerCaps(c.periodMin, c.periodMax);
        Ce::FailTimerCaps(!c.capsAnswer);
        Ce::FailTimeBeginPeriod(c.beginFails);
        TickProbe probe;
        {
            CPeriodic timer(probe, 1, 0);
            EXPECT_EQ(timer.Resolution(), c.resolution) << c.periodMin << ".." << c.periodMax;
        }
        // Checked after the timer is gone: a period that was begun must be ended once with the
        // same value, and a failed one must not be ended.
        std::vector<UINT> ended = c.resolution != 0 ? std::vector<UINT>{c.resolution} : std::vector<UINT>{};
        EXPECT_EQ(Ce::EndedPeriods(), ended) << c.periodMin << ".." << c.periodMax;
        EXPECT_EQ(Ce::BegunPeriods(), ended);
    }
}

TEST_F(OsCeTimer, AStuckTickGetsItsThreadSuspendedAndThenTerminated)
{
    TickProbe probe;
    // A manual-reset event that is never set, so the tick cannot return by itself.
    probe.stuck = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Allocated with HcMemAllocate because the deleting destructor below frees the object's memory
    // too.
    void* memory = HcMemAllocate(sizeof(CPeriodic), nullptr, 0);
    CPeriodic* timer = new (memory) CPeriodic(probe, 1, 1);
    // Taken now, since the timer no longer exists when the terminations are compared.
    DWORD id = timer->ThreadId();
    ASSERT_TRUE(Ce::FireMultimediaTimer(timer->TimerId()));
    // Deleting before the tick is inside its wait could let the thread end cooperatively, and
    // nothing would be terminated.
    while (!probe.inside)
        std::this_thread::yield();
    // Neither the acknowledge nor the end of the thread comes.
    Ce::TimeOutNextTimedWaits(2);
    timer->DeletingDestructor(OS_DELETE_FREE);
    std::vector<Ce::Termination> terminations = Ce::Terminations();
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].threadId, id);
    EXPECT_EQ(terminations[0].exitCode, 0xFFFFFFFFu);
    // The stuck thread waits on the event, so the handle is closed only once that thread is gone.
    while (Ce::RunningThreadCount() != 0)
        std::this_thread::yield();
    EXPECT_EQ(probe.calls, 1);
    CloseHandle(probe.stuck);
    EXPECT_EQ(Ce::OpenHandleCount(), 0u);
}

TEST_F(OsCeTimer, WithoutItsThreadThereAreNoEventsAndTheTimerDoesNothing)
{
    Ce::FailNthThreadCreation(1);
    TickProbe probe;
    {
        CPeriodic timer(probe, 1, 1);
        EXPECT_EQ(timer.Thread(), nullptr);
        EXPECT_EQ(timer.WakeEvent(), nullptr);
        EXPECT_FALSE(timer.IsRunning());
        // None of the three calls may reach the multimedia timer or open a handle.
        timer.Start();
        timer.Rearm();
        timer.Stop();
        EXPECT_TRUE(Ce::MultimediaTimerCalls().empty());
        EXPECT_EQ(Ce::OpenHandleCount(), 0u);
        EXPECT_EQ(timer.Resolution(), 1u);
    }
    // The destructor does nothing at all, so the period it began stays begun.
    EXPECT_TRUE(Ce::EndedPeriods().empty());
    // Must be in place before Reset, which reports the period still begun as a fault.
    CCaptureFaults capture;
    Ce::Reset();
    ASSERT_EQ(capture.faults.size(), 1u);
    EXPECT_NE(capture.faults[0].find("timeBeginPeriod(1)"), std::string::npos);
}
}  // namespace
