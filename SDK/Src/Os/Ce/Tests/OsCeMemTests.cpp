// Which allocator serves each memory operation, bound and unbound, and the timed retries.
#include <gtest/gtest.h>

#include <cstring>

#include "HcCeControl.h"
#include "HcRtAllocator.h"
#include "OsMem.h"

namespace Ce = HcPlatform::Ce;
using HcPlatform::CBindRuntimeAllocator;
using HcPlatform::CRtAllocator;

namespace
{
// Checks where each memory request ends up by watching two test ledgers, the CE heap's and the one
// inside CRtAllocator. While a CBindRuntimeAllocator is alive, the allocate, free, reallocate and
// class-level new and delete forms go to the bound allocator; otherwise they go to the heap.
// OsMemAllocateMultiTry is the exception: it draws on the heap even while bound, so its blocks are
// given back with CeCrt::free. Failures are armed on a ledger just before the call that should
// fail, and the call number counts from that moment.
const char kSource[] = "Filter.cpp";

TEST(OsCeMemRouting, UnboundUsesTheHeapAsItComes)
{
    void* block = HcMemAllocate(24, kSource, 5);
    ASSERT_TRUE(Ce::HeapLedger().IsLive(block));
    EXPECT_EQ(Ce::HeapBlockSize(block), 24u);
    // Zero bytes: whatever the heap answers, with no alarm or guard.
    void* empty = HcMemAllocate(0, kSource, 6);
    EXPECT_TRUE(Ce::HeapLedger().IsLive(empty));
    EXPECT_EQ(Ce::HeapBlockSize(empty), 0u);
    HcMemFree(block);
    HcMemFree(empty);
    // The count is taken after both frees so that it isolates the null free, which has to return
    // without reaching the heap.
    uint64_t calls = Ce::HeapLedger().CallCount();
    HcMemFree(nullptr);
    EXPECT_EQ(Ce::HeapLedger().CallCount(), calls);
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 0u);
    EXPECT_EQ(OsMemMaxSize(1), 0xFFFFFFFFull);
}

TEST(OsCeMemRouting, BoundUsesTheRuntimeAllocatorWithTheArgumentsUnchanged)
{
    CRtAllocator runtime;
    // The binding is declared after its allocator and so is destroyed first, while the allocator
    // it refers to still exists.
    CBindRuntimeAllocator binding(runtime);
    // A limit wider than 32 bits shows that the answer comes back whole; cut, it would read
    // 0x345678AB.
    runtime.SetMaxSize(0x12345678ABull);
    uint64_t heapCalls = Ce::HeapLedger().CallCount();

    void* block = HcMemAllocate(24, kSource, 77);
    // The runtime gets a large size as it is (and refuses it here).
    runtime.Ledger().FailNthCall(1);
    void* huge = HcMemAllocate(0x100000000ull, nullptr, 0);
    EXPECT_EQ(huge, nullptr);
    ASSERT_TRUE(runtime.Served(block));
    // The refused request is recorded too. The assertion stops the test before the indexing below
    // could leave the vector.
    ASSERT_EQ(runtime.allocateCalls.size(), 2u);
    EXPECT_EQ(runtime.allocateCalls[0].size, 24u);
    EXPECT_EQ(runtime.allocateCalls[0].sourceText, kSource);
    EXPECT_EQ(runtime.allocateCalls[0].line, 77u);
    EXPECT_EQ(runtime.allocateCalls[1].size, 0x100000000ull);

    HcMemFree(block);
    HcMemFree(huge);
    HcMemFree(nullptr);
    // Null is forwarded while bound, unlike in the unbound case. The list therefore holds the
    // block, the null left by the refused request and the explicit null, in call order.
    EXPECT_EQ(runtime.freeCalls, (std::vector<void*>{block, huge, nullptr}));
    EXPECT_EQ(OsMemMaxSize(1), 0x12345678ABull);
    // The argument of OsMemMaxSize reaches the runtime as the kind.
    EXPECT_EQ(runtime.maxSizeKinds, std::vector<uint8_t>{1});
    EXPECT_EQ(Ce::HeapLedger().CallCount(), heapCalls);
}

// The heap takes 32-bit sizes: a larger request is refused before it could be cut to a small one.
TEST(OsCeMemRouting, UnboundSizesBeyondThirtyTwoBitsAreRefused)
{
    uint64_t calls = Ce::HeapLedger().CallCount();
    // Cut to 32 bits, these two sizes would become 0 and 24, and the second would give a block far
    // smaller than its caller believes.
    EXPECT_EQ(HcMemAllocate(0x100000000ull, nullptr, 0), nullptr);
    EXPECT_EQ(HcMemAllocate(0x100000018ull, nullptr, 0), nullptr);
    void* block = HcMemAllocate(8, nullptr, 0);
    // Cut, this would be a request for 8 bytes that succeeds. The refusal leaves the old block
    // with the caller, who still has to free it.
    EXPECT_EQ(OsMemReallocate(block, 0x100000008ull, nullptr, 0), nullptr);
    EXPECT_TRUE(Ce::HeapLedger().IsLive(block));
    // The one new call is the 8-byte allocation; the three oversized requests were answered before
    // the heap was asked.
    EXPECT_EQ(Ce::HeapLedger().CallCount(), calls + 1);
    HcMemFree(block);
}

TEST(OsCeMemRouting, UnboundAllocationFailureIsNull)
{
    // Just the next heap call fails, so a hidden second attempt would return a block and break the
    // check.
    Ce::HeapLedger().FailNthCall(1);
    EXPECT_EQ(HcMemAllocate(16, nullptr, 0), nullptr);
}

TEST(OsCeMemRealloc, UnboundFollowsTheHeap)
{
    // Without an old block the call acts as an allocation.
    uint8_t* block = static_cast<uint8_t*>(OsMemReallocate(nullptr, 4, kSource, 1));
    ASSERT_TRUE(Ce::HeapLedger().IsLive(block));
    std::memcpy(block, "wxyz", 4);
    // The block may move when it grows, so from here on only the returned pointer is used, and the
    // four bytes must have come along.
    uint8_t* grown = static_cast<uint8_t*>(OsMemReallocate(block, 64, kSource, 2));
    ASSERT_TRUE(Ce::HeapLedger().IsLive(grown));
    EXPECT_EQ(std::memcmp(grown, "wxyz", 4), 0);

    // Exhaustion keeps the old block valid.
    Ce::HeapLedger().FailNthCall(1);
    EXPECT_EQ(OsMemReallocate(grown, 128, kSource, 3), nullptr);
    EXPECT_TRUE(Ce::HeapLedger().IsLive(grown));
    EXPECT_EQ(std::memcmp(grown, "wxyz", 4), 0);

    // Size 0 frees as the runtime library's realloc does.
    EXPECT_EQ(OsMemReallocate(grown, 0, kSource, 4), nullptr);
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 0u);
}

TEST(OsCeMemRealloc, BoundGoesToTheSecondInterfaceOrAnswersNull)
{
    CRtAllocator runtime;
    {
        CBindRuntimeAllocator binding(runtime);
        void* block = HcMemAllocate(8, nullptr, 0);
        void* grown = OsMemReallocate(block, 32, kSource, 9);
        EXPECT_TRUE(runtime.Served(grown));
        HcMemFree(grown);
    }
    {
        // The false leaves out the interface that reallocates. Turning to the heap instead would
        // hand it a block the runtime owns, so the answer is null and the old block stays valid.
        CBindRuntimeAllocator binding(runtime, false);
        void* block = HcMemAllocate(8, nullptr, 0);
        EXPECT_EQ(OsMemReallocate(block, 32, kSource, 9), nullptr);
        EXPECT_TRUE(runtime.Served(block));
        HcMemFree(block);
    }
    EXPECT_EQ(runtime.LiveCount(), 0u);
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 0u);
}

TEST(OsCeMemNew, ClassLevelFormsGoThroughTheRouting)
{
    CRtAllocator runtime;
    CBindRuntimeAllocator binding(runtime);
    void* plain = HcOperatorNew(12);
    void* placed = HcOperatorNew(14, kSource, 33);
    void* array = HcOperatorNewArray(16);
    void* placedArray = HcOperatorNewArray(18, kSource, 34);
    ASSERT_EQ(runtime.allocateCalls.size(), 4u);
    EXPECT_EQ(runtime.allocateCalls[0].sourceText, nullptr);
    EXPECT_EQ(runtime.allocateCalls[0].line, 0u);
    EXPECT_EQ(runtime.allocateCalls[1].sourceText, kSource);
    EXPECT_EQ(runtime.allocateCalls[1].line, 33u);
    EXPECT_EQ(runtime.allocateCalls[3].size, 18u);

    // The one-argument delete tests for null; the others hand null to HcMemFree.
    HcOperatorDelete(nullptr);
    EXPECT_TRUE(runtime.freeCalls.empty());
    HcOperatorDelete(nullptr, 4);
    EXPECT_EQ(runtime.freeCalls, std::vector<void*>{nullptr});
    HcOperatorDelete(plain);
    HcOperatorDelete(placed, 14);
    HcOperatorDeleteArray(array);
    HcOperatorDeleteArray(placedArray, 18);
    EXPECT_EQ(runtime.LiveCount(), 0u);
}

// Timed retries: the heap always, a new event name for each run that has to wait.
class OsCeMemMultiTry : public testing::Test
{
protected:
    // The number rises with each run that needs an event. The tests expect names from 1 on, so
    // they rely on the counter being zero when they start.
    static std::u16string EventName(int n) { return u"W32Evt_OsMemAllocateMultiTry_EVENT_" + Number(n); }
    static std::u16string Number(int n)
    {
        std::u16string text;
        for (char c : std::to_string(n))
            text += static_cast<char16_t>(c);
        return text;
    }
};

TEST_F(OsCeMemMultiTry, ZeroSizeAsksNothing)
{
    uint64_t calls = Ce::HeapLedger().CallCount();
    EXPECT_EQ(OsMemAllocateMultiTry(0, 10, 3), nullptr);
    EXPECT_EQ(Ce::HeapLedger().CallCount(), calls);
    EXPECT_TRUE(Ce::EventNamesAsked().empty());
}

TEST_F(OsCeMemMultiTry, AFirstSuccessMakesNoEventAlsoWhileBound)
{
    CRtAllocator runtime;
    CBindRuntimeAllocator binding(runtime);
    void* block = OsMemAllocateMultiTry(40, 10, 3);
    ASSERT_TRUE(Ce::HeapLedger().IsLive(block));
    EXPECT_TRUE(runtime.allocateCalls.empty());
    EXPECT_TRUE(Ce::EventNamesAsked().empty());
    EXPECT_EQ(OsMemMultiTryEventCount, 0u);
    CeCrt::free(block);
}

TEST_F(OsCeMemMultiTry, NoTriesMakesOneAttemptAndOneEventThatIsClosed)
{
    Ce::HeapLedger().FailNthCall(1);
    // The last argument counts the tries after the first attempt. With 0 there is no second
    // attempt, which would have succeeded here, and no wait either, yet the event is still made
    // and closed.
    EXPECT_EQ(OsMemAllocateMultiTry(40, 10, 0), nullptr);
    EXPECT_EQ(Ce::EventNamesAsked(), std::vector<std::u16string>{EventName(1)});
    EXPECT_TRUE(Ce::Waits().empty());
    EXPECT_EQ(Ce::OpenHandleCount(), 0u);
}

TEST_F(OsCeMemMultiTry, EachTryWaitsTheFullTimeOnItsOwnEvent)
{
    // Unlike FailNthCall, this makes the failures go on, until the call with 0 below ends them.
    Ce::HeapLedger().FailFromNthCall(1);
    EXPECT_EQ(OsMemAllocateMultiTry(40, 250, 2), nullptr);
    std::vector<Ce::WaitRecord> waits = Ce::Waits();
    // One wait comes before each further try, so two tries after the failed first attempt give two
    // waits.
    ASSERT_EQ(waits.size(), 2u);
    for (const Ce::WaitRecord& wait : waits)
    {
        EXPECT_EQ(wait.milliseconds, 250u);
        // Nobody signals the event, so the wait is a pure delay and ends by timeout.
        EXPECT_EQ(wait.result, WAIT_TIMEOUT);
    }
    EXPECT_EQ(Ce::OpenHandleCount(), 0u);

    // The second run takes the next name; a try that succeeds ends the run.
    Ce::HeapLedger().FailFromNthCall(0);
    Ce::HeapLedger().FailNthCall(1);
    void* block = OsMemAllocateMultiTry(40, 0, 5);
    ASSERT_TRUE(Ce::HeapLedger().IsLive(block));
    EXPECT_EQ(Ce::EventNamesAsked(), (std::vector<std::u16string>{EventName(1), EventName(2)}));
    // The record keeps the two waits of the first run. The second run adds one, because its first
    // retry succeeds and the other four are not used.
    ASSERT_EQ(Ce::Waits().size(), 3u);
    EXPECT_EQ(Ce::Waits()[2].milliseconds, 0u);
    EXPECT_EQ(Ce::OpenHandleCount(), 0u);
    CeCrt::free(block);
}

TEST_F(OsCeMemMultiTry, WithoutAnEventTheTriesFollowAtOnce)
{
    Ce::HeapLedger().FailNthCall(1);
    Ce::FailNthEventCreation(1);
    // The event only serves to pass time, so its loss does not end the run: the retry follows
    // without the 1000 ms pause and succeeds.
    void* block = OsMemAllocateMultiTry(40, 1000, 2);
    EXPECT_TRUE(Ce::HeapLedger().IsLive(block));
    EXPECT_TRUE(Ce::Waits().empty());
    CeCrt::free(block);
}
}  // namespace
