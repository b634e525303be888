// System threads of the kernel layer: creation, the reference handed out, waits on the thread,
// priority and affinity.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HcNtKernelControl.h"
#include "OsEvent.h"
#include "OsSync.h"
#include "OsThread.h"

namespace Kernel = HcPlatform::Kernel;

namespace
{
// The test and the thread it starts share one of these on the test's stack. The thread reads it
// until just before it ends, so a test must not return before the thread is gone.
struct Worker
{
    COsEvent go{1, 0};
    std::atomic<bool> ran{false};
    std::atomic<bool> passive{false};
    NTSTATUS exitStatus = 0;
};

// Records the level before it blocks and sets ran only after go is signalled, so ran proves that
// the thread got past the wait. It ends through OsTerminateThread instead of returning, which is
// how exitStatus reaches the thread object.
void WorkerMain(void* argument)
{
    Worker* worker = static_cast<Worker*>(argument);
    worker->passive = OsIsPassiveLevel();
    worker->go.Wait();
    worker->ran = true;
    OsTerminateThread(worker->exitStatus);
}

TEST(OsCreateThread, HandsOutAReferencedThreadObjectAndNoHandle)
{
    Worker worker;
    worker.exitStatus = 0x4711;
    void* thread = OsCreateThread(WorkerMain, &worker);
    ASSERT_NE(thread, nullptr);
    // The handle made during creation is already closed, so the one counted reference is what
    // keeps the object for the caller.
    EXPECT_EQ(Kernel::OpenHandleCount(), 0u);
    EXPECT_EQ(Kernel::ThreadReferenceCount(static_cast<PKTHREAD>(thread)), 1u);
    EXPECT_EQ(OsWaitForObject(thread, 1), OS_WAIT_TIMED_OUT) << "still running";

    EXPECT_EQ(OsSetThreadPriority(thread, 16), 1u);
    EXPECT_EQ(Kernel::ThreadPriority(static_cast<PKTHREAD>(thread)), 16);
    worker.go.Set();
    // The worker has only just been released, so a timeout of 0 has to wait for the end of the
    // thread and not merely poll.
    EXPECT_EQ(OsWaitForObject(thread, 0), OS_WAIT_SIGNALLED);
    EXPECT_TRUE(worker.ran);
    EXPECT_TRUE(worker.passive);
    EXPECT_EQ(Kernel::ThreadExitStatus(static_cast<PKTHREAD>(thread)), 0x4711);
    // Gives back the single reference from the creation. With the thread ended, the object goes
    // away.
    OsDereferenceObject(thread);
    EXPECT_EQ(Kernel::LiveThreadObjectCount(), 0u);
}

TEST(OsCreateThread, EitherFailureAnswersNullAndLeavesNoHandle)
{
    Worker worker;
    Kernel::FailNthThreadCreation(1, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(OsCreateThread(WorkerMain, &worker), nullptr);
    EXPECT_EQ(Kernel::LiveThreadObjectCount(), 0u);

    // The thread was made but cannot be referenced: it runs on, and its handle is closed.
    Kernel::FailNthObjectReference(1, STATUS_INVALID_HANDLE);
    // The caller gets no pointer to the running thread and so cannot wait on it.
    EXPECT_EQ(OsCreateThread(WorkerMain, &worker), nullptr);
    EXPECT_EQ(Kernel::OpenHandleCount(), 0u);
    worker.go.Set();
    // Polling the object count stands in for that wait. Without it, worker could leave the stack
    // while the thread still uses it.
    while (Kernel::LiveThreadObjectCount() != 0)
        std::this_thread::yield();
    EXPECT_TRUE(worker.ran);
}

TEST(OsSetThreadAffinity, SetsTheMaskThenMovesAndAnswersTheFirstStatus)
{
    Kernel::SetThreadInformationStatus(STATUS_INVALID_PARAMETER);
    EXPECT_EQ(OsSetThreadAffinity(0x5), STATUS_INVALID_PARAMETER);
    std::vector<Kernel::ThreadInformationCall> calls = Kernel::ThreadInformationCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, NtCurrentThread());
    EXPECT_EQ(calls[0].informationClass, 4u);
    EXPECT_EQ(calls[0].length, 8u);
    EXPECT_EQ(calls[0].value, 0x5u);
    std::vector<Kernel::DelayRecord> delays = Kernel::Delays();
    ASSERT_EQ(delays.size(), 1u) << "the delay follows also a failed first step";
    // A negative interval is relative, so -1 is the shortest delay, one unit of 100 ns.
    EXPECT_EQ(delays[0].interval, -1);
    EXPECT_EQ(delays[0].waitMode, KernelMode);
    EXPECT_EQ(delays[0].alertable, 0);

    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    EXPECT_EQ(OsSetThreadAffinity(0x1), STATUS_UNSUCCESSFUL);
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);
    // Above passive level neither step is taken, so both counts stay at the 1 left by the first
    // call.
    EXPECT_EQ(Kernel::ThreadInformationCalls().size(), 1u);
    EXPECT_EQ(Kernel::Delays().size(), 1u);
}

}  // namespace
