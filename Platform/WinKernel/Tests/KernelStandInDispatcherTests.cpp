// The kernel stand-in's dispatcher: events and mutexes in the caller's memory, resources, waits,
// timers with their DPCs and the flush, and system threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcTestSupport.h"
#include "StandInTestSupport.h"

namespace Kernel = HcPlatform::Kernel;
using StandInTest::CCaptureFaults;

namespace
{
HcPlatform::CProcessResetRegistrar resetKernel(Kernel::Reset);

// A negative time is relative to now, in 100 ns units: 10000 becomes -10000, one millisecond
// ahead.
LARGE_INTEGER Relative(int64_t units)
{
    LARGE_INTEGER time;
    time.QuadPart = -units;
    return time;
}

// Zero units make this a poll that returns at once. Tests that want to wait without limit call
// KeWaitForSingleObject directly with a null timeout.
NTSTATUS Wait(PVOID object, int64_t units)
{
    LARGE_INTEGER timeout = Relative(units);
    return KeWaitForSingleObject(object, Executive, KernelMode, 1, &timeout);
}

TEST(KernelStandInDispatcher, NotificationEventsStaySetSynchronizationEventsResetOnTheirWait)
{
    KEVENT notification;
    KEVENT synchronization;
    KeInitializeEvent(&notification, NotificationEvent, 0);
    KeInitializeEvent(&synchronization, SynchronizationEvent, 1);
    EXPECT_EQ(Wait(&notification, 0), STATUS_TIMEOUT);
    EXPECT_EQ(KeSetEvent(&notification, 0, 0), 0);
    EXPECT_EQ(Wait(&notification, 0), STATUS_SUCCESS);
    // The second success shows that the first wait did not use the event up; the synchronization
    // event below times out at the same point.
    EXPECT_EQ(Wait(&notification, 0), STATUS_SUCCESS);
    EXPECT_EQ(Wait(&synchronization, 0), STATUS_SUCCESS);
    EXPECT_EQ(Wait(&synchronization, 0), STATUS_TIMEOUT);
    // KeSetEvent returns the previous state, so the first call gives 0 and the repeated one 1.
    EXPECT_EQ(KeSetEvent(&synchronization, 0, 0), 0);
    EXPECT_EQ(KeSetEvent(&synchronization, 0, 0), 1);
    KeClearEvent(&synchronization);
    EXPECT_FALSE(Kernel::IsEventSignalled(&synchronization));
}

TEST(KernelStandInDispatcher, InjectedStatusesAnswerWithoutTouchingTheObject)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, 1);
    // Two waits are to be answered this way, one with a timeout and one without.
    Kernel::InjectWaitStatus(STATUS_ALERTED, 2);
    EXPECT_EQ(Wait(&event, 10000), STATUS_ALERTED);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, 1, nullptr), STATUS_ALERTED);
    // The event is of the kind that resets on a wait, so still being set proves that neither
    // injected answer consumed it. The last wait is a real one again.
    EXPECT_TRUE(Kernel::IsEventSignalled(&event));
    EXPECT_EQ(Wait(&event, 10000), STATUS_SUCCESS);
}

TEST(KernelStandInDispatcher, WithALimitATimedWaitWaitsForReal)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, 0);
    Kernel::SetTimedWaitLimit(5000);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        KeSetEvent(&event, 0, 0);
    });
    // The timeout is 2 s and the event comes after about 20 ms, so success means that the wait
    // really blocked until another thread set it.
    EXPECT_EQ(Wait(&event, 20000000), STATUS_SUCCESS);
    setter.join();

    // The lesser of the timeout and the limit.
    auto start = std::chrono::steady_clock::now();
    // The first wait reset the event, so this one has to run out its 200000 units, which are 20
    // ms.
    EXPECT_EQ(Wait(&event, 200000), STATUS_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    Kernel::SetTimedWaitLimit(30);
    start = std::chrono::steady_clock::now();
    // The timeout here is 60 s, so returning within five seconds shows that the limit of 30
    // decided. The wide bound leaves room for a slow machine.
    EXPECT_EQ(Wait(&event, 600000000), STATUS_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(KernelStandInDispatcher, MutexesRecurseForTheirOwnerAndRefuseStrangers)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, 1, nullptr), STATUS_SUCCESS);
    // The second acquisition returns at once because the thread already owns the mutex; each one
    // needs its own release.
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, 1, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Kernel::MutexOwner(&mutex), KeGetCurrentThread());
    // Ownership belongs to a thread, so only a different thread can show the refusal. Its release
    // must be reported as a fault and leave the owner's two holds intact, as the releases below
    // confirm.
    std::thread stranger([&] {
        EXPECT_EQ(Wait(&mutex, 0), STATUS_TIMEOUT);
        CCaptureFaults capture;
        KeReleaseMutex(&mutex, 0);
        EXPECT_EQ(capture.faults.size(), 1u);
    });
    stranger.join();
    // The result is the state before the release: -1 while held twice, 0 while held once. Only the
    // second release frees the mutex.
    EXPECT_EQ(KeReleaseMutex(&mutex, 0), -1);
    EXPECT_EQ(KeReleaseMutex(&mutex, 0), 0);
    EXPECT_EQ(Kernel::MutexOwner(&mutex), nullptr);
}

TEST(KernelStandInDispatcher, ResourcesShareReadersAndExcludeAWriter)
{
    ERESOURCE resource{};
    ExInitializeResourceLite(&resource);
    EXPECT_TRUE(ExAcquireResourceSharedLite(&resource, 1));
    // The last argument 0 means do not wait, so a refusal comes back as false and the thread
    // cannot hang.
    std::thread other([&] {
        EXPECT_TRUE(ExAcquireResourceSharedLite(&resource, 0)) << "readers share";
        ExReleaseResourceLite(&resource);
        EXPECT_FALSE(ExAcquireResourceExclusiveLite(&resource, 0)) << "a reader holds it";
    });
    other.join();
    ExReleaseResourceLite(&resource);
    EXPECT_TRUE(ExAcquireResourceExclusiveLite(&resource, 1));
    // Counts as a second hold on top of the exclusive one, which is why two releases follow.
    EXPECT_TRUE(ExAcquireResourceSharedLite(&resource, 0)) << "the writer may read";
    std::thread blocked([&] { EXPECT_FALSE(ExAcquireResourceSharedLite(&resource, 0)); });
    blocked.join();
    ExReleaseResourceLite(&resource);
    ExReleaseResourceLite(&resource);
    {
        CCaptureFaults capture;
        // Both holds are gone by now, so this release has nothing to give back and must raise a
        // fault.
        ExReleaseResourceLite(&resource);
        EXPECT_EQ(capture.faults.size(), 1u);
    }
    ExDeleteResourceLite(&resource);
    EXPECT_FALSE(Kernel::IsResourceLive(&resource));
}

// Lets a test stop a DPC halfway: set hold first, wait for inside, and clear hold to let it
// finish.
struct DpcProbe
{
    std::atomic<int> runs{0};
    std::atomic<KIRQL> irql{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> inside{false};
};

void ProbeDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    DpcProbe* probe = static_cast<DpcProbe*>(context);
    probe->irql = KeGetCurrentIrql();
    probe->inside = true;
    while (probe->hold)
        std::this_thread::yield();
    probe->inside = false;
    // Raised last, so a run is counted once the routine is through.
    ++probe->runs;
}

TEST(KernelStandInDispatcher, ATimerExpiresWhenFiredAndRunsItsDpcAtDispatchLevel)
{
    KTIMER timer;
    KDPC dpc;
    DpcProbe probe;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, ProbeDpc, &probe);
    EXPECT_FALSE(Kernel::FireTimer(&timer)) << "not set";
    EXPECT_EQ(KeSetTimer(&timer, Relative(10000), &dpc), 0);
    // Returns 1 because the timer was still set; the new due time replaces the old one.
    EXPECT_EQ(KeSetTimer(&timer, Relative(20000), &dpc), 1);
    EXPECT_TRUE(Kernel::FireTimer(&timer));
    // The DPC has run by the time FireTimer returns, so no waiting is needed before the check.
    EXPECT_EQ(probe.runs, 1);
    EXPECT_EQ(probe.irql, DISPATCH_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_FALSE(Kernel::IsTimerSet(&timer)) << "one expiry";
    EXPECT_EQ(Wait(&timer, 0), STATUS_SUCCESS) << "an expired timer is signalled";

    // Returns 0: the single expiry above left the timer unset. With a period of 5 it stays set
    // through both firings that follow.
    EXPECT_EQ(KeSetTimerEx(&timer, Relative(10000), 5, &dpc), 0);
    EXPECT_TRUE(Kernel::FireTimer(&timer));
    EXPECT_TRUE(Kernel::FireTimer(&timer));
    EXPECT_TRUE(Kernel::IsTimerSet(&timer)) << "periodic";
    EXPECT_EQ(KeCancelTimer(&timer), 1);
    EXPECT_EQ(KeCancelTimer(&timer), 0);
    // One run from the single expiry and two from the periodic timer.
    EXPECT_EQ(probe.runs, 3);

    std::vector<Kernel::TimerCall> calls = Kernel::TimerCalls();
    // Two KeSetTimer, one KeSetTimerEx and two KeCancelTimer calls. Firing is not recorded, while
    // cancelling an unset timer is, so index 2 is the periodic set and index 3 the first cancel.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[2].kind, Kernel::TimerCall::SetEx);
    EXPECT_EQ(calls[2].dueTime, -10000);
    EXPECT_EQ(calls[2].period, 5);
    EXPECT_EQ(calls[3].kind, Kernel::TimerCall::Cancel);
}

TEST(KernelStandInDispatcher, TheFlushWaitsForARunningDpcAndIsRefusedAbovePassive)
{
    KTIMER timer;
    KDPC dpc;
    DpcProbe probe;
    probe.hold = true;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, ProbeDpc, &probe);
    KeSetTimer(&timer, Relative(1), &dpc);
    // FireTimer stays inside the held DPC, so it needs a thread of its own.
    std::thread processor([&] { Kernel::FireTimer(&timer); });
    // Without this the flush could start before the DPC does and find nothing to wait for.
    while (!probe.inside)
        std::this_thread::yield();
    EXPECT_EQ(Kernel::DpcsInFlight(), 1u);
    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        KeFlushQueuedDpcs();
        flushed = true;
    });
    // Gives the flusher time to return too early, which the next check would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(flushed);
    // Must come before the joins, as both threads are waiting for the DPC to end.
    probe.hold = false;
    flusher.join();
    processor.join();
    EXPECT_TRUE(flushed);
    EXPECT_EQ(Kernel::DpcFlushCount(), 1u);

    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    CCaptureFaults capture;
    KeFlushQueuedDpcs();
    EXPECT_EQ(capture.faults.size(), 1u);
    // The refused flush is not counted, so the number stays at 1.
    EXPECT_EQ(Kernel::DpcFlushCount(), 1u);
    // Puts the level back for whatever runs next on this thread.
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);
}

TEST(KernelStandInDispatcher, FreeingTheMemoryOfASetTimerOrARunningDpcIsAFault)
{
    auto* timer = static_cast<PKTIMER>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER), 1));
    auto* dpc = static_cast<PKDPC>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KDPC), 1));
    DpcProbe probe;
    probe.hold = true;
    KeInitializeTimer(timer);
    KeInitializeDpc(dpc, ProbeDpc, &probe);
    // The period keeps the timer set after it has fired, which the first expected fault depends
    // on.
    KeSetTimerEx(timer, Relative(1), 1, dpc);
    std::thread processor([&] { Kernel::FireTimer(timer); });
    while (!probe.inside)
        std::this_thread::yield();
    {
        CCaptureFaults capture;
        ExFreePoolWithTag(timer, 1);
        ExFreePoolWithTag(dpc, 1);
        // Asserted because the next lines index both entries; they stand in the order of the two
        // frees.
        ASSERT_EQ(capture.faults.size(), 2u);
        EXPECT_NE(capture.faults[0].find("timer is set"), std::string::npos);
        EXPECT_NE(capture.faults[1].find("queued or running"), std::string::npos);
    }
    probe.hold = false;
    processor.join();
}

// The starting values mark a thread that has not run yet: 0xFF cannot be mistaken for
// PASSIVE_LEVEL, and self is null. endWith needs no atomic because it is set before the thread is
// created.
struct ThreadProbe
{
    std::atomic<bool> release{false};
    std::atomic<KIRQL> irql{0xFF};
    std::atomic<PKTHREAD> self{nullptr};
    NTSTATUS endWith = STATUS_SUCCESS;
};

void ProbeThread(PVOID context)
{
    ThreadProbe* probe = static_cast<ThreadProbe*>(context);
    probe->irql = KeGetCurrentIrql();
    // Stored after irql, so a test that has seen self may also read the level.
    probe->self = KeGetCurrentThread();
    while (!probe->release)
        std::this_thread::yield();
    // With the default status the routine simply returns; otherwise the thread ends itself with
    // the chosen one.
    if (probe->endWith != STATUS_SUCCESS)
        PsTerminateSystemThread(probe->endWith);
}

TEST(KernelStandInDispatcher, ASystemThreadIsWaitableAndLivesWhileReferenced)
{
    ThreadProbe probe;
    probe.endWith = 0x1234;
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, ProbeThread, &probe), STATUS_SUCCESS);
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &object, nullptr), STATUS_SUCCESS);
    // From here on the reference alone keeps the thread object alive.
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    PKTHREAD thread = static_cast<PKTHREAD>(object);
    while (probe.self == nullptr)
        std::this_thread::yield();
    EXPECT_EQ(probe.self, thread);
    EXPECT_EQ(probe.irql, PASSIVE_LEVEL);
    EXPECT_TRUE(Kernel::IsThreadRunning(thread));
    // A thread becomes signalled when it ends, so polling a running one times out.
    EXPECT_EQ(Wait(thread, 0), STATUS_TIMEOUT);
    // Returns the previous priority, 8.
    EXPECT_EQ(KeSetPriorityThread(thread, 16), 8);
    EXPECT_EQ(Kernel::ThreadPriority(thread), 16);

    probe.release = true;
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Kernel::ThreadExitStatus(thread), 0x1234);
    // The thread has ended, yet its object remains until the last reference goes; the dereference
    // below returns 0 and removes it.
    EXPECT_EQ(Kernel::LiveThreadObjectCount(), 1u);
    EXPECT_EQ(ObfDereferenceObject(thread), 0);
    EXPECT_EQ(Kernel::LiveThreadObjectCount(), 0u);
}

TEST(KernelStandInDispatcher, FailuresAndLeftoversOfThreads)
{
    ThreadProbe probe;
    // Released in advance, so the thread that does start ends without further help.
    probe.release = true;
    HANDLE handle = nullptr;
    Kernel::FailNthThreadCreation(1, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, ProbeThread, &probe),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Kernel::LiveThreadObjectCount(), 0u);

    ASSERT_EQ(PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, ProbeThread, &probe), STATUS_SUCCESS);
    Kernel::FailNthObjectReference(1, STATUS_INVALID_HANDLE);
    PVOID object = nullptr;
    // The failed attempt takes no reference, so only the next one counts at the end.
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &object, nullptr), STATUS_INVALID_HANDLE);
    ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &object, nullptr), STATUS_SUCCESS);
    // The thread must be over before the reset, so that just the leftovers are reported.
    KeWaitForSingleObject(object, Executive, KernelMode, 0, nullptr);
    {
        CCaptureFaults capture;
        // The calling thread was not made by PsCreateSystemThread, so the call is a fault and
        // returns.
        PsTerminateSystemThread(0);
        EXPECT_EQ(capture.faults.size(), 1u) << "not a system thread";
    }
    CCaptureFaults capture;
    // The handle was never closed and the reference never dropped: one fault for each, after which
    // no thread object is left.
    Kernel::Reset();
    EXPECT_EQ(capture.faults.size(), 2u) << "the handle and the reference left";
    EXPECT_EQ(Kernel::LiveThreadObjectCount(), 0u);
}

}  // namespace
