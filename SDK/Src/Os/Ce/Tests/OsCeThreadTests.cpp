// Threads of the CE layer: a running thread, its handle, raw waits and priorities.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HcCeControl.h"
#include "OsEvent.h"
#include "OsThread.h"

namespace Ce = HcPlatform::Ce;

namespace
{
// Checks thread creation, waits, priorities and handle release through a worker that blocks on an
// event until the test lets it go. WorkerMain runs the start hook, waits for `go`, then sets
// `ran`, so the test decides when the thread ends. The worker lives on the test's stack and closes
// its event on destruction, so the thread must have finished before the test returns.
struct Worker
{
    COsEvent go{1, 0};
    std::atomic<bool> ran{false};
    ~Worker() { go.Close(); }
};

DWORD WorkerMain(LPVOID argument)
{
    Worker* worker = static_cast<Worker*>(argument);
    OsThreadStartHook();
    worker->go.Wait();
    worker->ran = true;
    return 0;
}

TEST(OsCeThread, RunsAtOnceAndIsWaitedOnByItsHandle)
{
    Worker worker;
    void* thread = OsCreateThread(WorkerMain, &worker);
    ASSERT_NE(thread, nullptr);
    std::vector<Ce::ThreadRecord> records = Ce::Threads();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].creationFlags, 0u);
    EXPECT_EQ(records[0].stackSize, 0u);
    EXPECT_FALSE(records[0].idAsked);

    EXPECT_EQ(OsWaitForObject(thread, 0), WAIT_TIMEOUT) << "0 ms only tests the thread";
    EXPECT_EQ(OsSetThreadPriority(thread, 128), 1u);
    EXPECT_EQ(Ce::ThreadPriority(thread), 128);
    worker.go.Set();
    EXPECT_EQ(OsWaitForObject(thread, INFINITE), WAIT_OBJECT_0);
    // A finished thread stays signalled, so even a wait of 0 ms succeeds now.
    EXPECT_EQ(OsWaitForObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(worker.ran);
    OsReleaseThread(thread);
    EXPECT_EQ(OsWaitForObject(thread, 0), WAIT_FAILED) << "the handle is gone";
    EXPECT_EQ(Ce::RunningThreadCount(), 0u);
}

TEST(OsCeThread, ReleasingTheHandleLeavesTheThreadRunning)
{
    Worker worker;
    void* thread = OsCreateThread(WorkerMain, &worker);
    OsReleaseThread(thread);
    EXPECT_EQ(Ce::RunningThreadCount(), 1u);
    worker.go.Set();
    // Without a handle, the running count is the only sign that the thread has ended.
    while (Ce::RunningThreadCount() != 0)
        std::this_thread::yield();
    EXPECT_TRUE(worker.ran);

    Ce::FailNthThreadCreation(1);
    EXPECT_EQ(OsCreateThread(WorkerMain, &worker), nullptr);
    EXPECT_EQ(OsThreadStartHook(), 0u);
}
}  // namespace
