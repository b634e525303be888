// The kernel build's spin and ticket locks over the stand-in's per-thread interrupt flag, and
// the interrupt guard with the runtime's hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HcNtKernelControl.h"
#include "IrqSpinLock.h"
#include "NrpGuard.h"
#include "NrpHostedTestSupport.h"

namespace Kernel = HcPlatform::Kernel;

namespace
{
// Waits until another thread has spun at least this many more times.
void WaitForSpins(uint64_t from, uint64_t spins)
{
    // The count must take in spins of other threads, as the caller itself only yields to the
    // scheduler here and adds none.
    while (Kernel::YieldProcessorCount() < from + spins)
        std::this_thread::yield();
}

TEST(IrqSpinLock, LeavesTheInterruptFlagAsItFoundIt)
{
    // Both starting states are needed: a Release that simply enabled interrupts would pass with
    // true alone.
    for (bool enabled : {false, true})
    {
        Kernel::SetInterruptsEnabled(enabled);
        IrqSpinLock lock;
        lock.Init();
        lock.Acquire();
        EXPECT_FALSE(Kernel::InterruptsEnabled());
        EXPECT_EQ(lock.LockWord(), 1u);
        EXPECT_EQ(lock.Release(), 1u);
        EXPECT_EQ(lock.LockWord(), 0u);
        EXPECT_EQ(Kernel::InterruptsEnabled(), enabled);
    }
}

TEST(IrqSpinLock, ReleaseIfHeldTouchesAFreeLockNot)
{
    IrqSpinLock lock;
    lock.Init();
    Kernel::SetInterruptsEnabled(false);
    EXPECT_EQ(lock.ReleaseIfHeld(), 0u);
    EXPECT_FALSE(Kernel::InterruptsEnabled());
    Kernel::SetInterruptsEnabled(true);
    // Taken after the flag is set, so that the comparison below covers ReleaseIfHeld and nothing
    // else.
    uint64_t disables = Kernel::InterruptDisableCount();
    EXPECT_EQ(lock.ReleaseIfHeld(), 0u);
    EXPECT_TRUE(Kernel::InterruptsEnabled());
    EXPECT_EQ(Kernel::InterruptDisableCount(), disables);

    Kernel::SetInterruptsEnabled(true);
    lock.Acquire();
    EXPECT_EQ(lock.ReleaseIfHeld(), 1u);
    EXPECT_TRUE(Kernel::InterruptsEnabled());
    EXPECT_EQ(lock.LockWord(), 0u);
}

TEST(IrqSpinLock, ExcludesAnotherThread)
{
    IrqSpinLock lock;
    lock.Init();
    // Two threads of 20000 rounds add up to 40000 only if no count is lost to both being inside at
    // once.
    EXPECT_EQ(NrpTest::CountOnTwoThreads(20000, [&] { lock.Acquire(); }, [&] { lock.Release(); }), 40000u);
}

// A waiter whose interrupts were enabled lets them in between its attempts (each attempt
// disables them again); one whose interrupts were disabled keeps them disabled.
TEST(IrqSpinLock, WaiterEnablesInterruptsBetweenAttemptsOnlyWhenTheyWereEnabled)
{
    for (bool enabled : {true, false})
    {
        IrqSpinLock lock;
        lock.Init();
        lock.Acquire();
        uint64_t disables = 0;
        // Starts as the opposite of what is expected, so the last check cannot pass unless the
        // waiter wrote it.
        bool enabledAfter = !enabled;
        // Read before the thread starts, so that the waiter's first spins are counted too.
        uint64_t spinsBefore = Kernel::YieldProcessorCount();
        std::thread waiter([&] {
            // The flag belongs to the thread, so the waiter has to set its own.
            Kernel::SetInterruptsEnabled(enabled);
            uint64_t before = Kernel::InterruptDisableCount();
            lock.Acquire();
            disables = Kernel::InterruptDisableCount() - before;
            lock.Release();
            enabledAfter = Kernel::InterruptsEnabled();
        });
        // Three spins prove three failed attempts while this thread still holds the lock.
        WaitForSpins(spinsBefore, 3);
        lock.Release();
        waiter.join();
        // An enabled waiter disables once at the start and once after each of at least three
        // spins: 1 + 3 = 4.
        EXPECT_EQ(disables >= 4, enabled) << disables;
        if (!enabled)
        {
            // Acquire calls _disable in this case too, so the count expected here rises only when
            // the flag really changes from enabled to disabled. The check above would still let 1
            // to 3 pass.
            EXPECT_EQ(disables, 0u);
        }
        EXPECT_EQ(enabledAfter, enabled);
    }
}

TEST(IrqTicketLock, StartsAtTicketOneAndGivesBackTheSavedState)
{
    IrqTicketLock lock;
    EXPECT_EQ(lock.Init(), &lock);
    EXPECT_EQ(lock.Serving(), 1u);
    EXPECT_EQ(lock.NextTicket(), 0u);
    Kernel::SetInterruptsEnabled(true);
    EXPECT_EQ(lock.Acquire(), 1u);
    EXPECT_FALSE(Kernel::InterruptsEnabled());
    EXPECT_EQ(lock.Release(), EFLAGS_INTERRUPT_FLAG);
    EXPECT_TRUE(Kernel::InterruptsEnabled());
    // The second round starts disabled: the saved state is 0 and Release must not enable anything.
    Kernel::SetInterruptsEnabled(false);
    EXPECT_EQ(lock.Acquire(), 2u);
    EXPECT_EQ(lock.Release(), 0u);
    EXPECT_FALSE(Kernel::InterruptsEnabled());
    // Serving starts at 1 and goes up by one with each of the two releases.
    EXPECT_EQ(lock.Serving(), 3u);
}

// Three threads draw their tickets in a forced order while the lock is held: they get the lock
// in that order, and none of them enables interrupts while it waits.
TEST(IrqTicketLock, ServesWaitersInTheOrderOfTheirTickets)
{
    IrqTicketLock lock;
    lock.Init();
    // This thread keeps ticket 1, so the waiters draw 2, 3 and 4 and none can get in before the
    // release below.
    ASSERT_EQ(lock.Acquire(), 1u);
    std::vector<int> order;
    uint32_t tickets[3] = {};
    uint64_t disables[3] = {};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
    {
        waiters.emplace_back([&, i] {
            Kernel::SetInterruptsEnabled(true);
            uint64_t before = Kernel::InterruptDisableCount();
            tickets[i] = lock.Acquire();
            disables[i] = Kernel::InterruptDisableCount() - before;
            // The vector has no guard but the lock under test, so it must be filled before the
            // release.
            order.push_back(i);
            lock.Release();
        });
        // NextTicket is the last ticket drawn. Waiter 0 brings it from 1 to 2, and only then is
        // waiter 1 started, which fixes the order of the draws.
        while (lock.NextTicket() != static_cast<uint32_t>(i) + 2)
            std::this_thread::yield();
    }
    // Counts from now on, so that waiters are seen spinning after all three tickets are drawn.
    WaitForSpins(Kernel::YieldProcessorCount(), 3);
    lock.Release();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(tickets[i], static_cast<uint32_t>(i) + 2);
        // One change to disabled for the whole wait: had interrupts been let in between polls, the
        // count would be higher.
        EXPECT_EQ(disables[i], 1u);
    }
    // Four releases, this thread's and the three waiters', take it from 1 to 5.
    EXPECT_EQ(lock.Serving(), 5u);
}

std::vector<std::string> HookCalls;

// Notes the flag at the moment of the call, which shows whether the guard disabled interrupts
// before the hook ran.
void EnterHook() { HookCalls.push_back(Kernel::InterruptsEnabled() ? "enter, enabled" : "enter, disabled"); }
uint32_t LeaveHookAnswering0()
{
    HookCalls.push_back("leave");
    return 0;
}
uint32_t LeaveHookAnswering1()
{
    HookCalls.push_back("leave");
    return 1;
}

// Runs each leave hook from both starting states. The outcome depends on the hook's answer alone:
// 1 leaves interrupts disabled, while 0 or no hook enables them even if they were disabled before.
TEST(NrpIrqGuard, DisablesThenCallsTheHooksAndEnablesUnlessTheLeaveHookSaysNo)
{
    struct Row
    {
        OsIrqLeaveRoutine leave;
        bool enabledBefore;
        bool enabledAfter;
    };
    const Row rows[] = {
        {nullptr, true, true},
        {nullptr, false, true},  // the guard does not restore an earlier disabled state
        {LeaveHookAnswering0, true, true},
        {LeaveHookAnswering0, false, true},
        {LeaveHookAnswering1, true, false},
        {LeaveHookAnswering1, false, false},
    };
    for (const Row& row : rows)
    {
        HookCalls.clear();
        // The two hooks are set or cleared together, so a row without a leave hook expects no
        // calls at all.
        OsIrqEnterHook = row.leave != nullptr ? EnterHook : nullptr;
        OsIrqLeaveHook = row.leave;
        Kernel::SetInterruptsEnabled(row.enabledBefore);
        CNrpIrqGuard guard;
        guard.Init();
        {
            // The inner block ends the section, and so leaves the guard, before the flag is
            // checked again.
            CNrpGuardedSection section(guard);
            EXPECT_FALSE(Kernel::InterruptsEnabled());
        }
        guard.Delete();
        EXPECT_EQ(Kernel::InterruptsEnabled(), row.enabledAfter) << row.enabledBefore;
        std::vector<std::string> expected;
        if (row.leave != nullptr)
            expected = {"enter, disabled", "leave"};
        EXPECT_EQ(HookCalls, expected);
    }
}
}  // namespace
