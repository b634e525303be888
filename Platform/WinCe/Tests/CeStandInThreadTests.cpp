// The CE stand-in's threads, timed waits and multimedia timer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "HcCeControl.h"
#include "HcTestSupport.h"
#include "StandInTestSupport.h"

namespace Ce = HcPlatform::Ce;
using StandInTest::CCaptureFaults;

namespace
{
// Checks simulated threads, waits that take real time and multimedia timers, driven by platform
// calls and observed through the Ce functions. The thread tests pass a Worker on the test's stack
// to WorkerMain: the test sets its event, the thread counts a pass, and the atomics show how far
// it came. A thread must therefore be finished before its Worker goes out of scope, either by
// joining through a wait on its handle or by watching the running count fall to 0.
HcPlatform::CProcessResetRegistrar resetStandIn(Ce::Reset);

// What a test and its thread share. The event resets itself, so one SetEvent lets through one
// wait, and two sets in a row without a wait between them would count as one.
struct Worker
{
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> passes{0};
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    ~Worker() { CloseHandle(go); }
};

// Waits for the event and counts, until it is told to stop.
DWORD WorkerMain(LPVOID parameter)
{
    Worker* worker = static_cast<Worker*>(parameter);
    worker->started = true;
    // The stop flag is looked at only after a wait returns, so a test must set stop first and the
    // event second. That last wake-up adds no pass.
    while (WaitForSingleObject(worker->go, INFINITE) == WAIT_OBJECT_0 && !worker->stop)
        ++worker->passes;
    return 7;
}

// Returns when at least this many passes are counted. It has no time limit, so the event must
// already be set and the thread free to run.
void AwaitPasses(const Worker& worker, int passes)
{
    while (worker.passes < passes)
        std::this_thread::yield();
}

TEST(CeStandInThreads, ASuspendedThreadStartsOnlyWhenResumed)
{
    Worker worker;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WorkerMain, &worker, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(worker.started);
    // ResumeThread returns the suspend count from before the call: 1 here means that the thread
    // now runs.
    EXPECT_EQ(ResumeThread(thread), 1u);
    SetEvent(worker.go);
    AwaitPasses(worker, 1);
    EXPECT_TRUE(worker.started);

    // Suspended inside its wait, it stops on the way out and goes on when resumed.
    while (!Ce::IsThreadWaiting(thread))
        std::this_thread::yield();
    // The loop above made sure that the thread is inside its wait. Suspended earlier, it would not
    // take the event, and the checks below would fail.
    EXPECT_EQ(SuspendThread(thread), 0u);
    SetEvent(worker.go);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Ce::IsEventSignalled(worker.go)) << "the wait took the event";
    EXPECT_EQ(worker.passes, 1);
    EXPECT_EQ(ResumeThread(thread), 1u);
    AwaitPasses(worker, 2);

    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(CeSetThreadPriority(thread, 63));
    EXPECT_EQ(Ce::ThreadPriority(thread), 63);

    worker.stop = true;
    SetEvent(worker.go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    // The record outlives the thread's run, so its creation flags can still be read after it
    // ended.
    std::vector<Ce::ThreadRecord> records = Ce::Threads();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].creationFlags, CREATE_SUSPENDED);
    EXPECT_TRUE(records[0].idAsked);
    CloseHandle(thread);
    EXPECT_EQ(Ce::RunningThreadCount(), 0u);
}

TEST(CeStandInThreads, ATerminatedThreadHasEndedAndNeverComesBackFromItsWait)
{
    Worker worker;
    HANDLE thread = CreateThread(nullptr, 0, WorkerMain, &worker, 0, nullptr);
    // Termination should meet a thread that already runs, not one yet to start.
    while (!worker.started)
        std::this_thread::yield();
    EXPECT_TRUE(TerminateThread(thread, 0xFFFFFFFFu));
    // The handle is signalled as soon as the thread is terminated, while the running count may
    // fall a little later. The loop below waits for that, as the thread still refers to worker.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0xFFFFFFFFu);
    EXPECT_TRUE(Ce::IsThreadTerminated(thread));
    while (Ce::RunningThreadCount() != 0)
        std::this_thread::yield();
    EXPECT_EQ(worker.passes, 0);
    EXPECT_FALSE(Ce::IsEventSignalled(worker.go));
    CloseHandle(thread);
}

TEST(CeStandInThreads, AFailedCreationIsRecordedAndALeftThreadIsAFault)
{
    Ce::FailNthThreadCreation(1);
    Worker worker;
    EXPECT_EQ(CreateThread(nullptr, 0, WorkerMain, &worker, 0, nullptr), nullptr);
    // The refused creation leaves a record too.
    EXPECT_EQ(Ce::Threads().size(), 1u);
    // The handle is not kept, so the reset finds it open, along with the worker's event and the
    // suspended thread: 3 faults.
    ASSERT_NE(CreateThread(nullptr, 0, WorkerMain, &worker, CREATE_SUSPENDED, nullptr), nullptr);
    {
        CCaptureFaults capture;
        Ce::Reset();
        EXPECT_EQ(capture.faults.size(), 3u) << "two handles and the thread";
    }
    // Terminated by the reset, it ends without having run.
    while (Ce::RunningThreadCount() != 0)
        std::this_thread::yield();
    EXPECT_FALSE(worker.started);
}

TEST(CeStandInWaits, TimedWaitsWaitForRealUnderALimitAndTimeOutWhenInjected)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // With a limit set, timed waits up to it take real time instead of answering at once, so the
    // setter's signal after 20 ms can still end the wait.
    Ce::SetTimedWaitLimit(5000);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
    setter.join();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    // The injection is spent only by a wait that would have to wait. The first one below finds the
    // event set and leaves it in place; the second uses it and returns long before its 2000 ms.
    Ce::TimeOutNextTimedWaits(1);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0) << "a signalled object is not timed out";
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 2000), WAIT_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    CloseHandle(event);
}

TEST(CeStandInMultimediaTimer, EventTimersExpireWhenFired)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // With TIME_CALLBACK_EVENT_SET the callback argument carries an event handle, hence the cast.
    LPTIMECALLBACK callback = reinterpret_cast<LPTIMECALLBACK>(event);
    UINT periodic = timeSetEvent(5, 1, callback, 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    UINT oneShot = timeSetEvent(5, 1, callback, 9, TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
    ASSERT_NE(periodic, 0u);
    ASSERT_NE(oneShot, periodic);
    // Both timers expire and set the same event. The one-shot timer is gone afterwards, while the
    // periodic one lasts until it is killed.
    EXPECT_EQ(Ce::FireMultimediaTimers(), 2u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(Ce::FireMultimediaTimer(oneShot)) << "a one-shot timer ends with its expiry";
    EXPECT_TRUE(Ce::FireMultimediaTimer(periodic));
    EXPECT_EQ(timeKillEvent(periodic), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(periodic), MMSYSERR_INVALPARAM);
    EXPECT_EQ(Ce::LiveMultimediaTimerCount(), 0u);
    std::vector<Ce::MultimediaTimerCall> calls = Ce::MultimediaTimerCalls();
    // Timers stay in the call list after they end, and kills add nothing to it.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].user, 9u);
    EXPECT_EQ(calls[1].event, event);

    TIMECAPS caps{};
    Ce::SetTimerCaps(2, 50);
    ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 2u);
    Ce::FailTimeBeginPeriod(true);
    EXPECT_EQ(timeBeginPeriod(2), TIMERR_NOCANDO);
    Ce::FailTimeBeginPeriod(false);
    EXPECT_EQ(timeBeginPeriod(2), TIMERR_NOERROR);
    // The refused timeBeginPeriod is not listed; only the successful one is.
    EXPECT_EQ(Ce::BegunPeriods(), std::vector<UINT>{2});
    {
        CCaptureFaults capture;
        // A period of 3 was never begun, so ending it is refused and gives the first fault. The
        // reset then adds two, for the period of 2 and the open event.
        EXPECT_EQ(timeEndPeriod(3), TIMERR_NOCANDO);
        EXPECT_EQ(capture.faults.size(), 1u);
        Ce::Reset();
        EXPECT_EQ(capture.faults.size(), 3u) << "the period not ended, the event handle";
    }
}

}  // namespace
