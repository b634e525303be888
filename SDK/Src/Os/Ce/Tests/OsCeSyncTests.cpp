// Mutex, shared/exclusive resource with real threads, the critical-section forms, the IRQ mask
// and the guarded sections in both modes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "HcCeControl.h"
#include "HcCeProcessorControl.h"
#include "OsSync.h"

namespace Ce = HcPlatform::Ce;

namespace
{
// Long enough for a blocked thread to have got as far as it can.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

TEST(OsCeMutex, LockPassesTheRawWaitResultOn)
{
    COsMutex mutex;
    EXPECT_EQ(mutex.Lock(), WAIT_OBJECT_0);
    // The owner may lock again without blocking, but each Lock needs its own Unlock. The third
    // Unlock finds nothing held and answers false.
    EXPECT_EQ(mutex.Lock(), WAIT_OBJECT_0);
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock());

    // The thread ends while it owns the mutex, which abandons it. The next Lock still gains
    // ownership along with WAIT_ABANDONED, so it has to be unlocked as usual.
    std::thread owner([&] { EXPECT_EQ(mutex.Lock(), WAIT_OBJECT_0); });
    owner.join();
    EXPECT_EQ(mutex.Lock(), WAIT_ABANDONED);
    EXPECT_TRUE(mutex.Unlock());
    mutex.Close();
    // After Close a Lock fails at once and does not block, so a caller that ignores the result
    // would go on without the lock.
    EXPECT_EQ(mutex.Lock(), WAIT_FAILED);
    EXPECT_EQ(Ce::OpenHandleCount(), 0u);
}

TEST(OsCeMutex, AFailedCreationLeavesNoHandle)
{
    // Armed before the object is declared, because the constructor creates the mutex.
    Ce::FailNthMutexCreation(1);
    COsMutex mutex;
    EXPECT_EQ(mutex.Lock(), WAIT_FAILED);
    EXPECT_FALSE(mutex.Unlock());
}

class OsCeResource : public testing::Test
{
protected:
    void SetUp() override { m_resource.Init(); }
    void TearDown() override
    {
        m_resource.Delete();
        // The count is taken after Delete, which has to close the handles that Init opened.
        EXPECT_EQ(Ce::OpenHandleCount(), 0u);
    }

    COsResource m_resource;
};

TEST_F(OsCeResource, ReadersShareAndAWriterWaitsForTheLastOne)
{
    m_resource.AcquireShared();
    // The second hold comes from the same thread. What counts is the number of holds, so the
    // writer needs both released.
    m_resource.AcquireShared();
    std::atomic<int> stage{0};
    std::thread writer([&] {
        m_resource.AcquireExclusive();
        stage = 1;
        m_resource.ReleaseExclusive();
    });
    Settle();
    // A slow writer thread can at worst hide an error here; it cannot make the check fail without
    // cause.
    EXPECT_EQ(stage.load(), 0);
    m_resource.ReleaseShared();
    Settle();
    EXPECT_EQ(stage.load(), 0);
    m_resource.ReleaseShared();
    writer.join();
    EXPECT_EQ(stage.load(), 1);
}

TEST_F(OsCeResource, AReaderArrivingBehindAWaitingWriterWaitsAtTheGate)
{
    m_resource.AcquireShared();
    std::atomic<int> order{0};
    std::atomic<int> writerAt{0};
    std::atomic<int> readerAt{0};
    std::thread writer([&] {
        m_resource.AcquireExclusive();
        writerAt = ++order;
        Settle();
        m_resource.ReleaseExclusive();
    });
    // The writer has to be waiting before the reader starts, or the reader would simply share the
    // resource.
    Settle();
    std::thread reader([&] {
        m_resource.AcquireShared();
        readerAt = ++order;
        m_resource.ReleaseShared();
    });
    Settle();
    // Only a shared hold is in place, yet the reader waits. If newcomers could join it, a steady
    // stream of readers would keep the writer out.
    EXPECT_EQ(readerAt.load(), 0);
    EXPECT_EQ(writerAt.load(), 0);
    m_resource.ReleaseShared();
    writer.join();
    reader.join();
    EXPECT_EQ(writerAt.load(), 1);
    EXPECT_EQ(readerAt.load(), 2);
}

TEST_F(OsCeResource, WritersExcludeEachOther)
{
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
            {
                m_resource.AcquireExclusive();
                // The increment answers the new value, so anything but 1 means that another writer
                // is inside.
                if (++inside != 1)
                    overlapped = true;
                // Giving up the processor inside the section makes an overlap more likely to show.
                std::this_thread::yield();
                --inside;
                m_resource.ReleaseExclusive();
                // The shared round between two exclusive ones makes readers and writers contend as
                // well.
                m_resource.AcquireShared();
                m_resource.ReleaseShared();
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_FALSE(overlapped.load());
}

TEST(OsCeLocks, TheRecursiveLockIsACriticalSectionItsOwnerMayTakeAgain)
{
    COsRecursiveSpinLock lock;
    lock.Init();
    lock.Acquire();
    lock.Acquire();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        lock.Acquire();
        taken = true;
        lock.Release();
    });
    // Two acquisitions need two releases, so after the first one the other thread must still be
    // kept out.
    lock.Release();
    Settle();
    EXPECT_FALSE(taken.load());
    lock.Release();
    other.join();
    EXPECT_TRUE(taken.load());
    lock.Delete();

    // The dispatch-level pair has nothing to do here.
    uint64_t word = 0;
    OsAcquireSpinLockAtDpcLevel(&word);
    OsReleaseSpinLockFromDpcLevel(&word);
    EXPECT_EQ(word, 0u);
}

TEST(OsCeLocks, InterruptRoutinesAnswerThePreviousMaskBit)
{
    EXPECT_EQ(OsDisableInterrupts(), 0u);
    EXPECT_TRUE(Ce::IrqMasked());
    EXPECT_EQ(OsDisableInterrupts(), 1u);
    // Enable unmasks whatever the state before.
    EXPECT_EQ(OsEnableInterrupts(), 1u);
    EXPECT_FALSE(Ce::IrqMasked());
    // Masking does not nest: one enable undid two disables, and this one finds the interrupts
    // already open.
    EXPECT_EQ(OsEnableInterrupts(), 0u);
}

// The guarded pattern: the section's own critical section, or the IRQ mask in run-as-device
// mode, which also skips the set-up and removal of the critical section.
TEST(OsCeGuarded, TheModeDecidesBetweenTheCriticalSectionAndTheMask)
{
    CRITICAL_SECTION section;
    OsGuardedInit(&section);
    OsGuardedEnter(&section);
    EXPECT_TRUE(Ce::IsCriticalSectionHeldByCaller(&section));
    EXPECT_FALSE(Ce::IrqMasked());
    OsGuardedLeave(&section);
    // One entry so far; the number is compared again after the round in the other mode.
    EXPECT_EQ(Ce::CriticalSectionEntries(&section), 1u);

    RunAsDeviceFlag = 1;
    OsGuardedEnter(&section);
    EXPECT_TRUE(Ce::IrqMasked());
    EXPECT_FALSE(Ce::IsCriticalSectionHeldByCaller(&section));
    OsGuardedLeave(&section);
    EXPECT_FALSE(Ce::IrqMasked());
    // The count has not moved, so the second round did not touch the critical section.
    EXPECT_EQ(Ce::CriticalSectionEntries(&section), 1u);

    // A section set up before the switch is not deleted after it.
    OsCsDeleteGuarded(&section);
    EXPECT_TRUE(Ce::IsCriticalSectionLive(&section));
    CRITICAL_SECTION later{};
    OsGuardedInit(&later);
    EXPECT_FALSE(Ce::IsCriticalSectionLive(&later));

    RunAsDeviceFlag = 0;
    OsCsDeleteGuarded(&section);
    EXPECT_FALSE(Ce::IsCriticalSectionLive(&section));
}

TEST(OsCeGuarded, PlainFormsIgnoreTheMode)
{
    RunAsDeviceFlag = 1;
    CRITICAL_SECTION section;
    OsCsInit(&section);
    OsCsEnter(&section);
    EXPECT_TRUE(Ce::IsCriticalSectionHeldByCaller(&section));
    OsCsLeave(&section);
    OsCsDelete(&section);
    EXPECT_FALSE(Ce::IsCriticalSectionLive(&section));
    // Counting the calls also catches a mask followed by an unmask, which would leave no trace in
    // the final state.
    EXPECT_EQ(Ce::IrqMaskCalls(), 0u);
}

TEST(OsCeGuarded, TheGlobalLockExistsFromProcessStartAndSerialises)
{
    // No set-up call comes before this check, so the lock has to exist without one.
    EXPECT_TRUE(Ce::IsCriticalSectionLive(&OsGlobalLock));
    OsGlobalLockEnter();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        OsGlobalLockEnter();
        entered = true;
        OsGlobalLockLeave();
    });
    Settle();
    EXPECT_FALSE(entered.load());
    OsGlobalLockLeave();
    other.join();
    EXPECT_TRUE(entered.load());

    // The global lock follows the mode like the guarded forms, so with the flag set it masks
    // interrupts.
    RunAsDeviceFlag = 1;
    OsGlobalLockEnter();
    EXPECT_TRUE(Ce::IrqMasked());
    OsGlobalLockLeave();
    EXPECT_FALSE(Ce::IrqMasked());
}
}  // namespace
