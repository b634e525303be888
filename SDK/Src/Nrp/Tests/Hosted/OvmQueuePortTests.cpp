// The two-queue port and its receive queue: when messages are queued and where, the answers of
// a full queue, the command hooks, the queue's bounds and order (also with two threads), the
// destruction of a port with queued messages, and the slot table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HcSimRuntime.h"
#include "OvmObjPort.h"
#include "OvmSlotTable.h"

using HcPlatform::CRtRouter;

namespace
{
class CTestQueuePort final : public COvmQueuePortR0
{
public:
    using COvmQueuePortR0::COvmQueuePortR0;
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    bool ShouldQueue(OvmHeader*) override { return shouldQueue; }
    // Keeps the command in decimal, because this hook gets more than one: 0x500 is recorded as
    // 1280 and 0x505 as 1285.
    void OnCommand500(OvmHeader* message) override { hooks.push_back("500:" + std::to_string(message->commandId)); }
    void OnCommand501(OvmHeader*) override { hooks.push_back("501"); }
    void OnCommand502(OvmHeader*) override { hooks.push_back("502"); }
    void OnCommand503(OvmHeader*) override { hooks.push_back("503"); }
    void OnQueued() override { ++queued; }
    void DispatchMessage(OvmHeader* message) override
    {
        // Counts and then passes on to the base, so the hooks, the answers and the freeing still
        // happen.
        ++dispatched;
        COvmQueuePortR0::DispatchMessage(message);
    }

    bool shouldQueue = true;
    std::vector<std::string> hooks;
    int queued = 0;
    int dispatched = 0;
};

class QueuePort : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(port.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    }
    void TearDown() override { port.Close(); }

    // A message to the port from a sender nobody registered, so that answers are recorded by
    // the router and freed.
    OvmHeader* Message(uint16_t command, uint16_t flags, uint32_t length, uint32_t error = 0)
    {
        OvmHeader* message = port.AllocMessage(32 + length);
        OvmAddr from{{{10, 0, 0, 1, 1, 1}}, 4000};
        port.FillHeader(message, command, length, OvmAddr{}, 0x99, error, flags);
        // FillHeader has put the port's own address in source. It is moved to target first, and
        // only then is source overwritten; the other way round it would be lost.
        message->target = message->source;
        message->source = from;
        std::memset(OvmMessageData(message), 0, length);
        return message;
    }
    void Fill(int which, uint32_t count)
    {
        // Pushes past Receive, so no dispatch or queue hook is counted. A failed ASSERT leaves
        // only this helper, not the test that called it.
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_TRUE(port.Queue(which)->Push(Message(1, 0, 0)));
    }

    HcPlatform::CSimRuntime runtime;
    CRtRouter& router = runtime.Router();
    CTestQueuePort port{860, "Queue", 0x1};
};

TEST_F(QueuePort, ConstructionAndRegistration)
{
    EXPECT_EQ(port.PortType(), 3u);
    EXPECT_EQ(port.PortFlags(), 0x7u) << "its flags with 0x6";
    OvmPortInfo info = router.Registrations().at(860);
    EXPECT_EQ(info.type, 3u);
    EXPECT_EQ(info.flags, 2u) << "a two-queue port registers flags 2 only";
    EXPECT_EQ(info.setting, 80);
    EXPECT_EQ(runtime.Log().Count("router.AllocatePortNumber"), 0u);
    EXPECT_NE(port.Queue(0), nullptr);
    EXPECT_NE(port.Queue(1), nullptr);

    CTestQueuePort unset;
    EXPECT_EQ(unset.PortType(), 4u);
    EXPECT_EQ(unset.PortFlags(), 0u);
}

TEST_F(QueuePort, DispatchesAtOnceUnlessQueueingIsOnAndAsked)
{
    for (uint32_t queueing : {0u, 1u})
    {
        for (bool asked : {false, true})
        {
            for (uint16_t flags : {uint16_t{0}, uint16_t{0x10}})
            {
                SCOPED_TRACE(std::to_string(queueing) + std::to_string(asked) + std::to_string(flags));
                port.SetQueueing(queueing);
                port.shouldQueue = asked;
                port.dispatched = 0;
                port.queued = 0;
                // Receive takes the message over: dispatched, it is freed by the handling; queued,
                // it belongs to whoever pops it, which is why the test frees it itself below.
                port.Receive(Message(1, flags, 0));
                bool queues = queueing != 0 && asked;
                EXPECT_EQ(port.dispatched, queues ? 0 : 1);
                EXPECT_EQ(port.queued, queues ? 1 : 0);
                // Flag 0x10 selects queue 1; without it the message goes to queue 0.
                int which = flags == 0x10 ? 1 : 0;
                EXPECT_EQ(port.Queue(which)->Count(), queues ? 1u : 0u);
                EXPECT_EQ(port.Queue(1 - which)->Count(), 0u);
                if (queues)
                    port.FreeMessage(port.Queue(which)->Pop());
            }
        }
    }
    router.WaitIdle();
}

TEST_F(QueuePort, AFullQueueAnswersWithError4)
{
    port.SetQueueing(1);
    for (int which : {0, 1})
    {
        SCOPED_TRACE(which);
        uint16_t queueFlag = which == 1 ? 0x10 : 0;
        Fill(which, COvmMsgQueue::kCapacity);
        router.WaitIdle();
        // Traffic adds up over both passes, so only growth is compared. The live count includes
        // the full queue's messages, which stay where they are.
        size_t before = router.Traffic().size();
        uint64_t liveBefore = router.MessageLedger().LiveCount();

        port.Receive(Message(2, 0x0004 | queueFlag, 2, 0x705));  // carries an error: freed
        port.Receive(Message(2, 0x0004 | queueFlag, 2));        // short request: new 36-byte answer
        port.Receive(Message(2, 0x0004 | queueFlag, 12));       // in place
        port.Receive(Message(0x600, queueFlag, 0));             // in place
        router.WaitIdle();
        std::vector<CRtRouter::Delivery> traffic = router.Traffic();
        // Four messages but three answers: the one with error 0x705 is freed unanswered, so that
        // an error is not answered with another.
        ASSERT_EQ(traffic.size(), before + 3);
        for (size_t i = before; i < traffic.size(); ++i)
        {
            EXPECT_EQ(traffic[i].header.errorCode, 4u);
            EXPECT_EQ(traffic[i].header.target.port, 4000);
            EXPECT_EQ(traffic[i].header.source.port, 860);
            EXPECT_EQ(traffic[i].header.invokeId, 0x99u);
            EXPECT_NE(traffic[i].header.stateFlags & 0x1, 0);
        }
        // The 2-byte request has no room for a 4-byte result, so its answer is a new message of 32
        // + 4 = 36 bytes. The 12-byte one has room and keeps its length.
        EXPECT_EQ(traffic[before].header.dataLength, 4u);
        EXPECT_EQ(traffic[before + 1].header.dataLength, 12u);
        EXPECT_EQ(router.MessageLedger().LiveCount(), liveBefore) << "the answers were freed by the router";

        // A 36-byte answer that cannot be allocated: the request is freed, nothing is sent.
        OvmHeader* unanswered = Message(2, 0x0004 | queueFlag, 0);
        // Set only after the request is allocated, or the failure would hit the request instead of
        // the answer.
        router.MessageLedger().FailNthCall(1);
        port.Receive(unanswered);
        router.WaitIdle();
        EXPECT_EQ(router.Traffic().size(), before + 3);
        EXPECT_EQ(router.MessageLedger().LiveCount(), liveBefore);
        while (OvmHeader* message = port.Queue(which)->Pop())
            port.FreeMessage(message);
    }
}

TEST_F(QueuePort, CommandsGoToTheirHooks)
{
    // Queueing is off by default, so each is dispatched at once. 0x500 and 0x505 share a hook, and
    // 0x504 has none and falls to the answer 11.
    for (uint16_t command : {0x500, 0x501, 0x502, 0x503, 0x504, 0x505})
        port.Receive(Message(command, 0, 0));
    std::vector<std::string> expected = {"500:1280", "501", "502", "503", "500:1285"};
    EXPECT_EQ(port.hooks, expected);
    router.WaitIdle();
    std::vector<CRtRouter::Delivery> traffic = router.Traffic();
    ASSERT_EQ(traffic.size(), 1u) << "0x504 alone is answered";
    EXPECT_EQ(traffic[0].header.commandId, 0x504);
    EXPECT_EQ(traffic[0].header.errorCode, 11u);
}

TEST_F(QueuePort, DestructionFreesWhatIsQueued)
{
    for (bool bound : {false, true})
    {
        HcPlatform::CRtAllocator* allocator = bound ? &runtime.Allocator() : nullptr;
        // Declared outside the inner block so that the binding outlives the port, whose destructor
        // must free to the allocator that served it.
        std::unique_ptr<HcPlatform::CBindRuntimeAllocator> binding;
        if (allocator != nullptr)
            binding.reset(new HcPlatform::CBindRuntimeAllocator(*allocator));
        {
            CTestQueuePort filled(861, "Filled", 0);
            ASSERT_EQ(filled.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
            for (int which : {0, 1})
                for (int i = 0; i < 3; ++i)
                    ASSERT_TRUE(filled.Queue(which)->Push(filled.AllocMessage(40)));
            // Bound, the runtime allocator serves the two queues as well.
            EXPECT_EQ(bound ? runtime.Allocator().LiveCount() : router.MessageLedger().LiveCount(), bound ? 8u : 6u);
        }
        EXPECT_FALSE(router.IsRegistered(861)) << "an open port unregisters as it goes";
        EXPECT_EQ(router.RefCount(), 2u) << "the fixture's port holds the other";
        EXPECT_EQ(router.MessageLedger().LiveCount(), 0u);
        EXPECT_EQ(runtime.Allocator().LiveCount(), 0u);
    }
}

TEST(OvmMsgQueue, HoldsItsCapacityInOrderAcrossTheWrap)
{
    COvmMsgQueue* queue = COvmMsgQueue::Create();
    ASSERT_NE(queue, nullptr);
    // Made-up addresses: the queue only stores them and must not follow them. None is null, since
    // Pop uses null for empty.
    auto message = [](uintptr_t n) { return reinterpret_cast<OvmHeader*>(0x1000 + 8 * n); };
    for (uintptr_t i = 0; i < 512; ++i)
        ASSERT_TRUE(queue->Push(message(i)));
    EXPECT_FALSE(queue->Push(message(512)));
    EXPECT_EQ(queue->Count(), 512u);
    // 300 taken out and 300 put in bring the count back to 512, now with 300 to 811 stored across
    // the wrap, and the order must hold.
    for (uintptr_t i = 0; i < 300; ++i)
        ASSERT_EQ(queue->Pop(), message(i));
    for (uintptr_t i = 512; i < 812; ++i)
        ASSERT_TRUE(queue->Push(message(i)));
    for (uintptr_t i = 300; i < 812; ++i)
        ASSERT_EQ(queue->Pop(), message(i));
    EXPECT_EQ(queue->Pop(), nullptr);
    COvmMsgQueue::Destroy(queue);
    COvmMsgQueue::Destroy(nullptr);
}

TEST(OvmMsgQueue, TwoThreadsPushAndPopUnderItsLock)
{
    COvmMsgQueue* queue = COvmMsgQueue::Create();
    ASSERT_NE(queue, nullptr);
    constexpr uintptr_t kMessages = 20000;
    std::atomic<bool> failed{false};
    std::thread producer([&] {
        // Starts at 1, as 0 * 8 would be a null pointer, which the reader takes for an empty
        // queue. The number advances only after a successful push, so a full queue loses nothing.
        for (uintptr_t i = 1; i <= kMessages;)
        {
            if (queue->Push(reinterpret_cast<OvmHeader*>(i * 8)))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    for (uintptr_t expected = 1; expected <= kMessages;)
    {
        OvmHeader* message = queue->Pop();
        if (message == nullptr)
        {
            std::this_thread::yield();
            continue;
        }
        // Only noted, not asserted: leaving here with the producer still running would destroy a
        // joinable thread and end the process. The expected number advances all the same, so the
        // loop ends.
        if (reinterpret_cast<uintptr_t>(message) != expected * 8)
            failed = true;
        ++expected;
    }
    producer.join();
    EXPECT_FALSE(failed) << "every message once, in order";
    EXPECT_EQ(queue->Count(), 0u);
    COvmMsgQueue::Destroy(queue);
}

TEST(OvmSlotTable, InsertsTakeFreeEntriesInOrder)
{
    COvmSlotTable table;
    for (int32_t i = 0; i < 100; ++i)
        ASSERT_EQ(table.Insert(1000 + i), i);
    EXPECT_EQ(table.Insert(5), -1);
    EXPECT_EQ(table.UsedCount(), 100);
    table.RemoveAt(0);
    EXPECT_EQ(table.StateOf(0), COvmSlotTable::kFree);
    EXPECT_EQ(table.Insert(7), 0);
    EXPECT_EQ(table.ValueOf(0), 7u);

    // The last entry has nothing used after it, so it is marked free to the end. 98 joins it for
    // that reason, while 50 stays a gap because 51 is used.
    table.RemoveAt(99);
    EXPECT_EQ(table.StateOf(99), COvmSlotTable::kFreeToEnd);
    table.RemoveAt(98);
    EXPECT_EQ(table.StateOf(98), COvmSlotTable::kFreeToEnd) << "the next is free to the end";
    table.RemoveAt(50);
    EXPECT_EQ(table.StateOf(50), COvmSlotTable::kFree);
    // A repeated removal and indexes outside 0 to 99 change nothing: 100 - 3 = 97.
    table.RemoveAt(50);
    table.RemoveAt(-1);
    table.RemoveAt(100);
    EXPECT_EQ(table.UsedCount(), 97);
}

TEST(OvmSlotTable, TakeFirstAndNextUsedWalkTheUsedEntries)
{
    COvmSlotTable table;
    for (uint64_t value : {11, 12, 13, 14})
        table.Insert(value);
    table.RemoveAt(1);
    // The table keeps the position between calls, skips the removed entry 1, and goes on answering
    // -1 once at the end.
    EXPECT_EQ(table.NextUsed(), 0);
    EXPECT_EQ(table.NextUsed(), 2);
    EXPECT_EQ(table.NextUsed(), 3);
    EXPECT_EQ(table.NextUsed(), -1);
    EXPECT_EQ(table.NextUsed(), -1);
    // Takes the lowest used entry and frees it. On an empty table it answers 0, the same as for a
    // stored 0.
    EXPECT_EQ(table.TakeFirst(), 11u);
    EXPECT_EQ(table.TakeFirst(), 13u);
    EXPECT_EQ(table.TakeFirst(), 14u);
    EXPECT_EQ(table.TakeFirst(), 0u);
    EXPECT_EQ(table.UsedCount(), 0);

    // A stored 0 is taken and ends the clearing.
    table.Insert(21);
    table.Insert(0);
    table.Insert(23);
    // Takes 21, then the stored 0, which looks like an empty table, so it stops with 23 still at
    // entry 2. Entry 1 is kFree, not kFreeToEnd, because 2 is used.
    table.ClearAll();
    EXPECT_EQ(table.UsedCount(), 1);
    EXPECT_EQ(table.StateOf(1), COvmSlotTable::kFree);
    EXPECT_EQ(table.StateOf(2), COvmSlotTable::kUsed);
}
}  // namespace
