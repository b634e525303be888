// The kernel layer's mutex, resource, dispatch-level spin lock and interrupt-level tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "HcNtKernelControl.h"
#include "OsMem.h"
#include "OsSync.h"

namespace Kernel = HcPlatform::Kernel;

namespace
{
// Follows one mutex from its pool block through a double lock to its deletion. Two holds need two
// unlocks before the second thread gets it.
TEST(OsMutex, AKernelMutexInItsOwnNonPagedBlock)
{
    COsMutex mutex;
    ASSERT_NE(mutex.Mutex(), nullptr);
    EXPECT_EQ(Kernel::PoolTypeOf(mutex.Mutex()), NonPagedPool);
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 1u);
    EXPECT_EQ(Kernel::PoolLedger().LiveBytes(), sizeof(KMUTEX));
    EXPECT_EQ(mutex.Lock(), STATUS_SUCCESS);
    EXPECT_EQ(mutex.Lock(), STATUS_SUCCESS) << "its owner takes it again";
    EXPECT_FALSE(Kernel::Waits().back().hasTimeout);
    EXPECT_EQ(Kernel::Waits().back().alertable, 1);
    std::atomic<bool> taken{false};
    // Started while this thread holds the mutex twice, so its Lock has to wait.
    std::thread other([&] {
        EXPECT_EQ(mutex.Lock(), STATUS_SUCCESS);
        taken = true;
        mutex.Unlock();
    });
    mutex.Unlock();
    // Gives the other thread time to get through wrongly. A slow start could hide an error here
    // but cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken) << "held once more";
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(taken);
    mutex.Delete();
    EXPECT_EQ(mutex.Mutex(), nullptr);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
    // Deleting again, with the block already gone, must do nothing.
    mutex.Delete();
}

TEST(OsMutex, LockAnswersTheWaitStatusAndWithoutItsBlockNothingIsWaitedOn)
{
    {
        COsMutex mutex;
        Kernel::InjectWaitStatus(STATUS_ALERTED);
        EXPECT_EQ(mutex.Lock(), STATUS_ALERTED);
        // An alerted wait ends without ownership, so a caller has to check the status before it
        // relies on the mutex or unlocks it.
        EXPECT_EQ(Kernel::MutexOwner(mutex.Mutex()), nullptr);
    }
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u) << "the destructor frees the block";
    // Makes the next pool allocation fail, which leaves the following mutex without its block.
    Kernel::FailNthPoolAllocation(1);
    COsMutex without;
    EXPECT_EQ(without.Lock(), STATUS_INSUFFICIENT_RESOURCES);
    without.Unlock();
    // The one wait is the alerted one above; Lock and Unlock on the mutex without a block added
    // none.
    EXPECT_EQ(Kernel::Waits().size(), 1u);
}

TEST(OsResource, ReadersShareAWriterWaitsForTheLastOne)
{
    COsResource resource;
    // Dirties the memory after construction, so the zeros checked below must come from Init.
    std::memset(static_cast<void*>(resource.Resource()), 0x5A, sizeof(ERESOURCE));
    resource.Init();
    for (size_t i = 0; i < sizeof(ERESOURCE); ++i)
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(resource.Resource())[i], 0) << "zeroed first";
    resource.AcquireShared();
    std::atomic<bool> reading{false};
    std::atomic<bool> writing{false};
    std::thread reader([&] {
        resource.AcquireShared();
        reading = true;
        resource.ReleaseShared();
    });
    // This thread still holds the resource shared. If readers excluded each other, the join would
    // never return.
    reader.join();
    EXPECT_TRUE(reading) << "readers share";
    std::thread writer([&] {
        resource.AcquireExclusive();
        writing = true;
        resource.ReleaseExclusive();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The writer is held up only by this thread's shared hold, which is released next.
    EXPECT_FALSE(writing);
    resource.ReleaseShared();
    writer.join();
    EXPECT_TRUE(writing);
    resource.Delete();
    EXPECT_FALSE(Kernel::IsResourceLive(resource.Resource()));
}

TEST(OsSpinLockAtDpcLevel, TakesAndGivesBackWithoutChangingTheLevel)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // The routines under test expect the caller to be at this level already; they neither raise
    // nor lower it.
    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    OsAcquireSpinLockAtDpcLevel(&lock);
    EXPECT_NE(lock, 0u);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    OsReleaseSpinLockFromDpcLevel(&lock);
    EXPECT_EQ(lock, 0u);
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);
}

// An interrupt level with the answers of the three tests. Level 1 is neither passive nor dispatch,
// and below3 is true for 0, 1 and 2 only.
struct LevelCase
{
    KIRQL irql;
    bool passive;
    bool dispatch;
    bool below3;
};

TEST(OsInterruptLevel, TestsReadTheCallingProcessorsLevel)
{
    const LevelCase cases[] = {{0, true, false, true}, {1, false, false, true}, {2, false, true, true},
                               {3, false, false, false}, {15, false, false, false}};
    for (const LevelCase& c : cases)
    {
        Kernel::SetCurrentIrql(c.irql);
        EXPECT_EQ(OsIsPassiveLevel(), c.passive) << int(c.irql);
        EXPECT_EQ(OsIsDispatchLevel(), c.dispatch) << int(c.irql);
        EXPECT_EQ(OsIsBelowLevel3(), c.below3) << int(c.irql);
    }
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);
    bool elsewhere = false;
    // The new thread has its own level, so it reads passive whether it runs before or after this
    // thread is raised.
    std::thread other([&] { elsewhere = OsIsPassiveLevel(); });
    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    other.join();
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);
    EXPECT_TRUE(elsewhere) << "each processor has its own level";
}

}  // namespace
