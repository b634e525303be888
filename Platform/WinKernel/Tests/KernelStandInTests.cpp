// The kernel stand-in's own rules: levels, locks, events, ports and what a test leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcTestSupport.h"
#include "StandInTestSupport.h"

namespace Kernel = HcPlatform::Kernel;
using StandInTest::CCaptureFaults;

namespace
{
HcPlatform::CProcessResetRegistrar resetKernel(Kernel::Reset);

// The counted string only points at the characters of `name`. Each successful call hands out a
// handle that the caller must close with ZwClose.
PKEVENT CreateEvent(const char16_t* name, HANDLE* handle)
{
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    return IoCreateSynchronizationEvent(&text, handle);
}

TEST(KernelStandIn, SpinLockRaisesToDispatchAndRestores)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // 0xFF is none of the levels, so the check below proves the acquire wrote the old one.
    KIRQL old = 0xFF;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_NE(lock, 0u);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(lock, 0u);

    // The level is passive again here, so the acquire and the release each report one fault.
    CCaptureFaults capture;
    KeAcquireSpinLockAtDpcLevel(&lock);
    KeReleaseSpinLockFromDpcLevel(&lock);
    EXPECT_EQ(capture.faults.size(), 2u) << "the Dpc-level forms need dispatch level";
}

TEST(KernelStandIn, SpinLockExcludesOtherProcessors)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    uint64_t shared = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i)
        {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            // Read and write are separate steps, so a lock that let both threads in would lose
            // increments and end below 2 x 20000 = 40000.
            uint64_t seen = shared;
            shared = seen + 1;
            KeReleaseSpinLock(&lock, old);
        }
    };
    std::thread other(work);
    work();
    other.join();
    EXPECT_EQ(shared, 40000u);
}

TEST(KernelStandIn, CallsAboveTheirLevelAreFaults)
{
    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    void* nonPaged = ExAllocatePoolWithTag(NonPagedPool, 8, 1);
    EXPECT_NE(nonPaged, nullptr);
    {
        CCaptureFaults capture;
        void* paged = ExAllocatePoolWithTag(PagedPool, 8, 1);
        HANDLE handle = nullptr;
        CreateEvent(u"\\x", &handle);
        ZwClose(handle);
        // One fault each for the paged allocation, the event creation and the close.
        EXPECT_EQ(capture.faults.size(), 3u);
        // Paged pool may only be used at passive level, so the level drops before the free.
        Kernel::SetCurrentIrql(PASSIVE_LEVEL);
        ExFreePoolWithTag(paged, 0);
    }
    ExFreePoolWithTag(nonPaged, 1);
}

TEST(KernelStandIn, PoolFaultsOnAWrongTagAndASecondFree)
{
    void* block = ExAllocatePoolWithTag(NonPagedPool, 8, 0x41414141);
    CCaptureFaults capture;
    ExFreePoolWithTag(block, 0x42424242);
    ASSERT_EQ(capture.faults.size(), 1u);
    // The refused free left the block allocated, so the right tag still frees it without a new
    // fault.
    ExFreePoolWithTag(block, 0x41414141);
    EXPECT_EQ(capture.faults.size(), 1u);
    // Tag 0 skips the tag comparison, so this fault can only come from the second free.
    ExFreePoolWithTag(block, 0);
    EXPECT_EQ(capture.faults.size(), 2u);
}

TEST(KernelStandIn, EventsReopenByNameAndWaitsAnswerAtOnce)
{
    HANDLE first = nullptr;
    HANDLE second = nullptr;
    PKEVENT event = CreateEvent(u"\\Device\\E", &first);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(CreateEvent(u"\\Device\\E", &second), event);
    EXPECT_NE(first, second);
    EXPECT_TRUE(Kernel::IsEventSignalled(event)) << "a new event starts signalled";

    LARGE_INTEGER timeout;
    // Relative time in 100 ns units: 10000 x 100 ns = 1 ms.
    timeout.QuadPart = -10000;
    EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, 0, &timeout), STATUS_SUCCESS);
    EXPECT_FALSE(Kernel::IsEventSignalled(event)) << "the wait it satisfies resets it";
    EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, 1, &timeout), STATUS_TIMEOUT);
    // The return value is the previous state: 0 after the wait reset the event, then 1 because it
    // is already set.
    EXPECT_EQ(KeSetEvent(event, 0, 0), 0);
    EXPECT_EQ(KeSetEvent(event, 0, 0), 1);
    KeClearEvent(event);
    EXPECT_FALSE(Kernel::IsEventSignalled(event));

    std::vector<Kernel::WaitRecord> waits = Kernel::Waits();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].timeout, -10000);
    EXPECT_EQ(waits[1].alertable, 1);
    EXPECT_EQ(waits[1].status, STATUS_TIMEOUT);

    EXPECT_EQ(ZwClose(first), STATUS_SUCCESS);
    EXPECT_FALSE(Kernel::IsEventSignalled(event)) << "one handle still holds it";
    EXPECT_EQ(ZwClose(second), STATUS_SUCCESS);
    EXPECT_EQ(Kernel::OpenHandleCount(), 0u);
    HANDLE again = nullptr;
    PKEVENT reopened = CreateEvent(u"\\Device\\E", &again);
    // The old event was left cleared, so a signalled state shows that this is a new one.
    EXPECT_TRUE(Kernel::IsEventSignalled(reopened)) << "the last close ended the old event";
    ZwClose(again);
}

TEST(KernelStandIn, WaitWithoutTimeoutBlocksUntilTheEventIsSet)
{
    HANDLE handle = nullptr;
    PKEVENT event = CreateEvent(u"\\Device\\W", &handle);
    // A new event starts signalled, which would satisfy the wait at once.
    KeClearEvent(event);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, 0, nullptr), STATUS_SUCCESS);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    KeSetEvent(event, 0, 0);
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(Kernel::IsEventSignalled(event));
    ZwClose(handle);
}

TEST(KernelStandIn, PortReadsOfOneAnswerAreCounted)
{
    Kernel::SetPortReadValue(0x61, 0x20);
    PUCHAR gate = reinterpret_cast<PUCHAR>(0x61);
    EXPECT_EQ(READ_PORT_UCHAR(gate), 0x20);
    READ_PORT_UCHAR(gate);
    ULONG64 flags = __readeflags();
    _disable();
    // Port and answer match the earlier reads, but interrupts are now off, so this gets its own
    // entry. Five accesses thus make four entries, the first counting two reads.
    READ_PORT_UCHAR(gate);
    WRITE_PORT_UCHAR(gate, 0x23);
    // The flags were saved before _disable, so restoring them turns interrupts back on.
    __writeeflags(flags);
    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x42)), 0);

    std::vector<Kernel::PortAccess> log = Kernel::PortLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].count, 2u);
    EXPECT_TRUE(log[0].interruptsEnabled);
    EXPECT_EQ(log[1].count, 1u);
    EXPECT_FALSE(log[1].interruptsEnabled);
    EXPECT_TRUE(log[2].write);
    EXPECT_EQ(log[2].value, 0x23);
    EXPECT_EQ(log[3].port, 0x42);
    EXPECT_TRUE(Kernel::InterruptsEnabled());
    EXPECT_EQ(flags & EFLAGS_INTERRUPT_FLAG, EFLAGS_INTERRUPT_FLAG);
}

TEST(KernelStandIn, ResetReportsWhatATestLeftHeld)
{
    int page = 0;
    PMDL mdl = IoAllocateMdl(&page, sizeof page, 0, 0, nullptr);
    MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
    HANDLE handle = nullptr;
    CreateEvent(u"\\Device\\Left", &handle);
    Kernel::SetCurrentIrql(APC_LEVEL);
    CCaptureFaults capture;
    Kernel::Reset();
    // Three things were left behind: a locked MDL, an open handle and a raised level.
    EXPECT_EQ(capture.faults.size(), 3u);
    EXPECT_EQ(Kernel::LiveMdlCount(), 0u);
    EXPECT_EQ(Kernel::OpenHandleCount(), 0u);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

}  // namespace
