/*
 * Drives the notifications of a test server with times chosen by the tests: entries are added for
 * a client, CycleNotifications runs one pass for a time and a cycle index, and the recorded sends
 * are decoded and compared. The entries of a client in one context share a watch, whose buffer
 * collects stamps until a max delay runs out or the buffer is full. What a test sees therefore
 * depends on the order of adds, memory changes and passes. The last test runs passes on a second
 * thread beside adds and deletes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "NrpNotifyTestServer.h"

using namespace NrpTest;

namespace
{
constexpr uint32_t CYCLIC = NRP_TRANS_CYCLIC;
constexpr uint32_t ONCHANGE = NRP_TRANS_ONCHANGE;

// The setup leaves contexts 0 and 1. Cycle index 0 serves context 1, where Watch looks by default,
// so an index is one less than its context.
struct Contexts : ::testing::Test
{
    CNotifyTestServer server;
    void SetUp() override { ASSERT_EQ(server.CreateNotificationContexts(0, 1), 0u); }
    // Gives null once the client has no watch. Fetch the pointer anew for each check, as deleting
    // the last entry or dropping the client ends the watch.
    CNrpWatch* Watch(const OvmAddr& client = CNotifyTestServer::Client(), uint32_t context = 1)
    {
        return server.ContextList(context)->Find(client);
    }
    // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns a
    // value.
    uint32_t Add(uint32_t offset, uint32_t length, uint32_t mode, uint32_t maxDelay, uint32_t cycle)
    {
        uint32_t handle = 0;
        EXPECT_EQ(server.Add(offset, length, mode, maxDelay, cycle, &handle), 0u);
        return handle;
    }
};

// A braced list cannot stand as an operand of EXPECT_EQ, so expected bytes are wrapped in this
// call.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); }

// Two entries due in the same pass share one stamp, and their max delay of 0 sends it in that very
// pass.
TEST_F(Contexts, CyclicSamplesOfOnePassGoOutAsOneStamp)
{
    std::memcpy(server.memory, "\x01\x02\x03\x04", 4);
    std::memcpy(server.memory + 8, "\x09\x08", 2);
    const uint32_t a = Add(0, 4, CYCLIC, 0, 10);
    const uint32_t b = Add(8, 2, CYCLIC, 0, 10);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    // Not due yet: the max delay of 0 asks for a send, but there is nothing to send.
    EXPECT_EQ(server.CycleNotifications(5, 0), 0u);
    EXPECT_TRUE(server.Notifications().empty());
    EXPECT_EQ(server.CycleNotifications(10, 0), 0u);
    ASSERT_EQ(server.sends.size(), 1u);
    const SentMessage& m = server.sends[0];
    EXPECT_EQ(m.kind, SentMessage::Request);
    EXPECT_EQ(m.invokeId, 0u);
    EXPECT_TRUE(NrpSameAddress(m.target, CNotifyTestServer::Client()));
    // The length 38 counts what follows it: 4 for the number of stamps, 12 for time and sample
    // count, 8 + 4 for the first sample and 8 + 2 for the second.
    const std::vector<uint8_t> golden = {
        38, 0, 0, 0,                              // stream length
        1, 0, 0, 0,                               // stamps
        10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0,      // time 10, two samples
        1, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4,       // handle 1
        2, 0, 0, 0, 2, 0, 0, 0, 9, 8};            // handle 2
    EXPECT_EQ(m.body, golden);
    // After a send the buffer starts over with no stamps and the cursor just behind its first 4
    // bytes.
    EXPECT_EQ(Watch()->StampCount(), 0u);
    EXPECT_EQ(Watch()->CursorOffset(), 4u);
}

// With a cycle of 10 and a max delay of 30, the passes at 10, 20 and 30 each add a stamp and only
// the one at 30 sends. The value changes in between so that the three samples can be told apart.
TEST_F(Contexts, StampsCollectUntilTheMaxDelayAndAnIdlePassKeepsTheCursor)
{
    server.memory[0] = 5;
    const uint32_t h = Add(0, 1, CYCLIC, 30, 10);
    server.CycleNotifications(10, 0);
    EXPECT_EQ(Watch()->CursorOffset(), 4u + 12 + 8 + 1);
    server.CycleNotifications(15, 0);  // nothing due
    // A pass that samples nothing must not leave an empty stamp of 12 bytes behind, so the cursor
    // stays at 25.
    EXPECT_EQ(Watch()->CursorOffset(), 4u + 12 + 8 + 1);
    EXPECT_EQ(Watch()->StampCount(), 1u);
    server.memory[0] = 6;
    server.CycleNotifications(20, 0);
    EXPECT_TRUE(server.sends.empty());
    server.memory[0] = 7;
    server.CycleNotifications(30, 0);
    auto n = server.Notifications();
    ASSERT_EQ(n.size(), 1u);
    ASSERT_EQ(n[0].stamps.size(), 3u);
    const uint64_t times[] = {10, 20, 30};
    const uint8_t values[] = {5, 6, 7};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(n[0].stamps[i].time, times[i]);
        ASSERT_EQ(n[0].stamps[i].samples.size(), 1u);
        EXPECT_EQ(n[0].stamps[i].samples[0].handle, h);
        EXPECT_EQ(n[0].stamps[i].samples[0].bytes, Bytes({values[i]}));
    }
}

// An entry whose max delay is already in use takes over the times of the one before it, so both
// fall due in the same passes and go out together.
TEST_F(Contexts, EntriesWithOneMaxDelayShareTheirPasses)
{
    server.clock = 3;
    const uint32_t a = Add(0, 1, CYCLIC, 20, 10);  // times 20: due at 30
    server.CycleNotifications(30, 0);
    // Aligned on its own it would start at 40; it takes the first one's times instead.
    server.clock = 33;
    // Rounded up from 33, its first sample would come at 50; with the times of a it already joins
    // the pass at 40.
    const uint32_t b = Add(4, 1, CYCLIC, 20, 10);
    for (uint64_t t = 40; t <= 80; t += 10)
        server.CycleNotifications(t, 0);
    auto n = server.Notifications();
    ASSERT_EQ(n.size(), 3u);
    // The send time of a starts at 20, so the first send comes 20 later at 40 with the stamps of
    // 30 and 40, the next at 60 with 50 and 60, the last at 80 with 70 and 80.
    const uint64_t sent[] = {40, 60, 80};
    for (size_t i = 0; i < n.size(); ++i)
    {
        ASSERT_EQ(n[i].stamps.size(), 2u);
        EXPECT_EQ(n[i].stamps.back().time, sent[i]);
        ASSERT_EQ(n[i].stamps.back().samples.size(), 2u);
        EXPECT_EQ(n[i].stamps.back().samples[0].handle, a);
        EXPECT_EQ(n[i].stamps.back().samples[1].handle, b);
    }
    EXPECT_EQ(n[0].stamps[0].samples.size(), 1u);  // at 30, before the second was added
}

// The start is the clock rounded up to a multiple of the max delay: 1234567 with 1000 gives
// 1235000, and a delay equal to the clock gives the clock itself. 0 and 5000001 lie outside the
// range and leave the clock as it is.
TEST_F(Contexts, CyclicTimesAlignToTheMaxDelayOnlyFromOneToFiveMillion)
{
    struct
    {
        uint32_t maxDelay;
        uint64_t expected;
    } cases[] = {{0, 1234567}, {1, 1234567}, {1000, 1235000}, {1234567, 1234567}, {5000000, 5000000},
                 {5000001, 1234567}};
    uint8_t port = 1;
    for (const auto& c : cases)
    {
        // A port of its own makes each case a new client, so Entry(0) is the entry just added and
        // no earlier one can lend it its times.
        const OvmAddr client{{{10, 0, 0, 9, 1, 1}}, port++};
        server.clock = 1234567;
        uint32_t handle = 0;
        ASSERT_EQ(server.Add(0, 1, CYCLIC, c.maxDelay, 10, &handle, client), 0u);
        CNrpNotificationEntry& e = Watch(client)->Entry(0);
        EXPECT_EQ(e.GetLastSendTime(), c.expected) << c.maxDelay;
        EXPECT_EQ(e.GetLastSampleTime(), c.expected) << c.maxDelay;
    }
    // On change is not aligned; its send time starts a max delay back.
    uint32_t handle = 0;
    ASSERT_EQ(server.Add(0, 1, ONCHANGE, 1000, 10, &handle, CNotifyTestServer::OtherClient()), 0u);
    // 1234567 - 1000 is 1233567: the max delay has already run out, so the first sample need not
    // wait for it.
    EXPECT_EQ(Watch(CNotifyTestServer::OtherClient())->Entry(0).GetLastSendTime(), 1234567u - 1000);
    EXPECT_EQ(Watch(CNotifyTestServer::OtherClient())->Entry(0).GetLastSampleTime(), 1234567u);
}

// The first sample has nothing to be compared with and counts as a change; after it an unchanged
// value adds nothing to the buffer.
TEST_F(Contexts, OnChangeSendsTheFirstSampleAndThenOnlyChanges)
{
    server.memory[0] = 1;
    const uint32_t h = Add(0, 1, ONCHANGE, 0, 0);
    // Three passes leave room for the sample taken at 1 to go out in a later one.
    for (uint64_t t = 1; t <= 3; ++t)
        server.CycleNotifications(t, 0);
    auto n = server.Notifications();
    ASSERT_EQ(n.size(), 1u);
    ASSERT_EQ(n[0].stamps.size(), 1u);
    EXPECT_EQ(n[0].stamps[0].time, 1u);
    EXPECT_EQ(n[0].stamps[0].samples[0].handle, h);
    EXPECT_EQ(n[0].stamps[0].samples[0].bytes, Bytes({1}));
    for (uint64_t t = 4; t <= 20; ++t)
        server.CycleNotifications(t, 0);
    EXPECT_EQ(server.Notifications().size(), 1u);
    // A change is collected, and goes out with the next pass that tests the max delay.
    server.memory[0] = 2;
    server.CycleNotifications(21, 0);
    EXPECT_EQ(server.Notifications().size(), 1u);
    server.CycleNotifications(22, 0);
    n = server.Notifications();
    ASSERT_EQ(n.size(), 2u);
    ASSERT_EQ(n[1].stamps.size(), 1u);
    // The stamp keeps the time of the sample, 21, and not that of the pass that sent it, 22.
    EXPECT_EQ(n[1].stamps[0].time, 21u);
    EXPECT_EQ(n[1].stamps[0].samples[0].bytes, Bytes({2}));
}

// a and b stand side by side in the list. Removing a moves b into its place, and a loop that then
// stepped on would miss b. c shows that sampling goes on behind the failures.
TEST_F(Contexts, AFailingReadRemovesItsEntryAndAdjacentFailuresAreAllRemoved)
{
    const uint32_t a = Add(16, 2, CYCLIC, 0, 10);
    const uint32_t b = Add(20, 2, CYCLIC, 0, 10);
    const uint32_t c = Add(24, 2, CYCLIC, 0, 10);
    // These are the offsets of a and b; c at 24 still reads well.
    server.failing = {16, 20};
    server.CycleNotifications(10, 0);
    ASSERT_EQ(Watch()->EntryCount(), 1u);
    EXPECT_EQ(Watch()->Entry(0).GetHandle(), c);
    // The failures were reported with empty samples in the same send.
    auto n = server.Notifications();
    ASSERT_EQ(n.size(), 1u);
    ASSERT_EQ(n[0].stamps[0].samples.size(), 3u);
    EXPECT_EQ(n[0].stamps[0].samples[0].handle, a);
    EXPECT_TRUE(n[0].stamps[0].samples[0].bytes.empty());
    EXPECT_EQ(n[0].stamps[0].samples[1].handle, b);
    EXPECT_EQ(n[0].stamps[0].samples[2].bytes.size(), 2u);
    // The failed entries are gone already, so their handles are refused like unknown ones.
    EXPECT_EQ(server.DeleteNotification(&n[0].target, a), NRPERR_NOTIFY_HANDLE_INVALID);
    EXPECT_EQ(server.DeleteNotification(&n[0].target, b), NRPERR_NOTIFY_HANDLE_INVALID);
    EXPECT_EQ(server.DeleteNotification(&n[0].target, c), 0u);
}

// A sample takes 2000 + 8 bytes. Two of them behind 16 bytes make 4032 and fit the buffer of 4121;
// a third would need 6040. So the pass sends a and b, then takes c again into the emptied buffer
// under a new stamp of the same time.
TEST_F(Contexts, AFullBufferIsSentInThePassAndTheEntryTakenAgain)
{
    const uint32_t a = Add(0, 2000, CYCLIC, 0, 10);
    const uint32_t b = Add(2000, 2000, CYCLIC, 0, 10);
    const uint32_t c = Add(4000, 2000, CYCLIC, 0, 10);
    ASSERT_EQ(Watch()->BufferSize(), 4096u + 25);
    server.CycleNotifications(10, 0);
    auto n = server.Notifications();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].invokeId, 0u);
    // The invoke id numbers the sends within a pass, so the second one gets 1.
    EXPECT_EQ(n[1].invokeId, 1u);
    EXPECT_EQ(n[0].length, 4u + 12 + 2 * 2008);
    ASSERT_EQ(n[0].stamps.size(), 1u);
    ASSERT_EQ(n[0].stamps[0].samples.size(), 2u);
    EXPECT_EQ(n[0].stamps[0].samples[0].handle, a);
    EXPECT_EQ(n[0].stamps[0].samples[1].handle, b);
    ASSERT_EQ(n[1].stamps.size(), 1u);
    EXPECT_EQ(n[1].stamps[0].time, 10u);
    ASSERT_EQ(n[1].stamps[0].samples.size(), 1u);
    EXPECT_EQ(n[1].stamps[0].samples[0].handle, c);
    // The next pass counts its invoke ids from 0 again.
    server.sends.clear();
    server.CycleNotifications(20, 0);
    EXPECT_EQ(server.Notifications().at(0).invokeId, 0u);
}

// A new buffer holds the requested size but at least 4096, plus 25 bytes. A later, larger entry
// makes it grow, and the stamps collected so far have to survive the move.
TEST_F(Contexts, TheFirstWatchIsAtLeastTheMinimumAndGrowingKeepsTheStamps)
{
    server.memory[0] = 0x11;
    const uint32_t small = Add(0, 1, CYCLIC, 1000, 10);
    EXPECT_EQ(Watch()->BufferSize(), 4096u + 25);
    uint32_t other = 0;
    ASSERT_EQ(server.Add(0, 6000, CYCLIC, 1000, 10, &other, CNotifyTestServer::OtherClient()), 0u);
    EXPECT_EQ(Watch(CNotifyTestServer::OtherClient())->BufferSize(), 6000u + 25);
    server.CycleNotifications(10, 0);
    const uint64_t cursor = Watch()->CursorOffset();
    EXPECT_EQ(cursor, 4u + 12 + 8 + 1);
    // 5000 is more than 4096, so the buffer grows while the stamp of time 10 is still waiting in
    // it.
    const uint32_t large = Add(100, 5000, CYCLIC, 0, 10);
    EXPECT_EQ(Watch()->Capacity(), 5000u);
    EXPECT_EQ(Watch()->BufferSize(), 5025u);
    EXPECT_EQ(Watch()->CursorOffset(), cursor);
    EXPECT_EQ(Watch()->StampCount(), 1u);
    server.sends.clear();
    server.CycleNotifications(20, 0);
    std::vector<Notification> n;
    // The same pass serves the other client. Its 6000-byte sample of time 10 left no room for the
    // next one, so its send is in the list too and has to be filtered out.
    for (const Notification& one : server.Notifications())
    {
        if (NrpSameAddress(one.target, CNotifyTestServer::Client()))
            n.push_back(one);
    }
    // A capacity of the largest sample holds it alone: the stamps collected so far go first.
    ASSERT_EQ(n.size(), 2u);
    // The pass at 20 adds small under a second stamp and then has no room for the 5008 bytes of
    // large, so the two stamps go first. Alone, large takes 4 + 12 + 8 + 5000 = 5024 bytes of the
    // 5025.
    ASSERT_EQ(n[0].stamps.size(), 2u);
    EXPECT_EQ(n[0].stamps[0].time, 10u);
    EXPECT_EQ(n[0].stamps[0].samples.at(0).handle, small);
    EXPECT_EQ(n[0].stamps[0].samples.at(0).bytes, Bytes({0x11}));
    EXPECT_EQ(n[0].stamps[1].samples.at(0).handle, small);
    ASSERT_EQ(n[1].stamps.size(), 1u);
    EXPECT_EQ(n[1].stamps[0].time, 20u);
    EXPECT_EQ(n[1].stamps[0].samples.at(0).handle, large);
    EXPECT_EQ(n[1].length, 4u + 12 + 8 + 5000);
}

// In 32 bits, 0xFFFFFFF0 + 25 wraps to 9, and a tiny buffer would be made for a sample of nearly 4
// GiB. A refused add also sets the handle to 0, which is why it starts as 7.
TEST_F(Contexts, SizesAndContextsAreCheckedInSixtyFourBits)
{
    uint32_t handle = 7;
    // A new watch of 2^32 - 16 bytes does not fit a 32-bit size with its 25 bytes.
    EXPECT_EQ(server.Add(0, 0xFFFFFFF0u, CYCLIC, 0, 10, &handle), NRPERR_NO_MEMORY);
    EXPECT_EQ(handle, 0u);
    // With a watch in place, the same size is refused on the way that grows the buffer, and that
    // answers another code.
    Add(0, 1, CYCLIC, 0, 10);
    EXPECT_EQ(server.Add(0, 0xFFFFFFF0u, CYCLIC, 0, 10, &handle), NRPERR_INVALID_WATCH_SIZE);
    EXPECT_EQ(server.Add(0, 0, CYCLIC, 0, 10, &handle), NRPERR_INVALID_WATCH_SIZE);
    // A cycle time of 2^32 - 1 names context 2^32, not context 0.
    EXPECT_EQ(server.Add(0, 1, NRP_TRANS_EVERYCYCLE, 0, 0xFFFFFFFFu, &handle), NRPERR_INVALID_PARAMETER);
    EXPECT_EQ(server.Add(0, 1, 17, 0, 0, &handle), NRPERR_INVALID_PARAMETER);  // context 2
    // The refused adds left no entry behind.
    EXPECT_EQ(Watch()->EntryCount(), 1u);
}

// In this mode the context is the cycle time plus 1. A cycle time of 1 means context 2, which is
// not there until the contexts are grown.
TEST_F(Contexts, EveryCycleModeNamesItsContextByTheCycleTime)
{
    uint32_t handle = 0;
    EXPECT_EQ(server.Add(0, 1, NRP_TRANS_EVERYCYCLE, 0, 1, &handle), NRPERR_INVALID_PARAMETER);
    ASSERT_EQ(server.GrowNotificationContexts(2), 0u);
    EXPECT_EQ(server.ContextCount(), 3u);
    ASSERT_EQ(server.Add(0, 1, NRP_TRANS_EVERYCYCLE, 0, 1, &handle), 0u);
    EXPECT_NE(Watch(CNotifyTestServer::Client(), 2), nullptr);
    // Index 0 serves context 1, where this client has no watch, so the pass succeeds and sends
    // nothing.
    EXPECT_EQ(server.CycleNotifications(1, 0), 0u);
    EXPECT_TRUE(server.sends.empty());
    EXPECT_EQ(server.CycleNotifications(1, 1), 0u);  // context 2
    EXPECT_EQ(server.Notifications().size(), 1u);
    // Index 2 would be context 3, one past the contexts 0 to 2.
    EXPECT_EQ(server.CycleNotifications(1, 2), NRPERR_INVALID_PARAMETER);
}

// 0x7FFFFFFF and 0x80000000 follow each other as unsigned numbers, while a signed reading makes
// the second negative and the smaller one.
TEST_F(Contexts, HandlesAreUnsignedAndAWrappedCounterIsRefused)
{
    server.m_nNextNotificationHandle = 0x7FFFFFFF;
    const uint32_t a = Add(0, 1, CYCLIC, 0, 10);
    const uint32_t b = Add(1, 1, CYCLIC, 0, 10);
    // This is the largest handle there is. After it the counter wraps to 0, which is what a failed
    // add returns, so the next add is refused.
    server.m_nNextNotificationHandle = 0xFFFFFFFF;
    const uint32_t c = Add(2, 1, CYCLIC, 0, 10);
    EXPECT_EQ(a, 0x7FFFFFFFu);
    EXPECT_EQ(b, 0x80000000u);
    EXPECT_EQ(c, 0xFFFFFFFFu);
    uint32_t handle = 5;
    EXPECT_EQ(server.Add(3, 1, CYCLIC, 0, 10, &handle), NRPERR_NO_MORE_HANDLES);
    EXPECT_EQ(handle, 0u);
    server.CycleNotifications(10, 0);
    auto n = server.Notifications();
    ASSERT_EQ(n.size(), 1u);
    ASSERT_EQ(n[0].stamps[0].samples.size(), 3u);
    EXPECT_EQ(n[0].stamps[0].samples[0].handle, a);
    EXPECT_EQ(n[0].stamps[0].samples[1].handle, b);
    EXPECT_EQ(n[0].stamps[0].samples[2].handle, c);
    const OvmAddr client = CNotifyTestServer::Client();
    // b and c have the top bit set and must be found by their handles all the same.
    EXPECT_EQ(server.DeleteNotification(&client, b), 0u);
    EXPECT_EQ(server.DeleteNotification(&client, c), 0u);
    EXPECT_EQ(Watch()->EntryCount(), 1u);
}

// Samples already in the buffer no longer depend on their entry: those of a from 10 and 20 still
// go out at 30, where the new stamp holds b alone.
TEST_F(Contexts, DeletingWhileSamplesArePendingKeepsTheCollectedStamps)
{
    server.memory[0] = 1;
    server.memory[1] = 2;
    const uint32_t a = Add(0, 1, CYCLIC, 30, 10);
    const uint32_t b = Add(1, 1, CYCLIC, 30, 10);
    server.CycleNotifications(10, 0);
    server.CycleNotifications(20, 0);
    const OvmAddr client = CNotifyTestServer::Client();
    ASSERT_EQ(server.DeleteNotification(&client, a), 0u);
    EXPECT_EQ(Watch()->StampCount(), 2u);
    server.CycleNotifications(30, 0);
    auto n = server.Notifications();
    ASSERT_EQ(n.size(), 1u);
    ASSERT_EQ(n[0].stamps.size(), 3u);
    EXPECT_EQ(n[0].stamps[0].samples.size(), 2u);
    EXPECT_EQ(n[0].stamps[0].samples[0].handle, a);
    ASSERT_EQ(n[0].stamps[2].samples.size(), 1u);
    EXPECT_EQ(n[0].stamps[2].samples[0].handle, b);
    // The last one takes the watch with it, and what it had collected.
    server.CycleNotifications(40, 0);
    ASSERT_EQ(server.DeleteNotification(&client, b), 0u);
    EXPECT_EQ(Watch(), nullptr);
    EXPECT_EQ(server.DeleteNotification(&client, b), NRPERR_NOTIFY_HANDLE_INVALID);
    // After the send at 30, the max delay of 30 would run out at 60, but the stamp of 40 went with
    // the watch and nothing is sent.
    server.CycleNotifications(60, 0);
    EXPECT_EQ(server.Notifications().size(), 1u);
}

// The delay factor starts at 1 and grows by 1 with each backlog answer: 999 answers make it 1000,
// and one more drops the watch.
TEST_F(Contexts, AClientThatIsBehindKeepsItsWatchAThousandTimes)
{
    Add(0, 1, CYCLIC, 0, 10);
    server.CycleNotifications(10, 0);
    const OvmAddr client = CNotifyTestServer::Client();
    for (int i = 0; i < 999; ++i)
        server.DeviceNotificationConfirmation(&client, 0, NRP_NOTIFY_BACKLOG);
    ASSERT_NE(Watch(), nullptr);
    EXPECT_EQ(Watch()->Entry(0).DelayFactor(), 1000u);
    // The factor stretches the max delay of the entry that asked for the send.
    server.DeviceNotificationConfirmation(&client, 0, NRP_NOTIFY_BACKLOG);
    EXPECT_EQ(Watch(), nullptr);
    // Any other code drops the watch at once; an unknown client changes nothing.
    Add(0, 1, CYCLIC, 0, 10);
    const OvmAddr stranger = CNotifyTestServer::OtherClient();
    server.DeviceNotificationConfirmation(&stranger, 0, 0x706);
    ASSERT_NE(Watch(), nullptr);
    server.DeviceNotificationConfirmation(&client, 0, 0x706);
    EXPECT_EQ(Watch(), nullptr);
}

// The max delay of 10 times the factor 2 is 20. Counted from the send at 10, the pass at 20 comes
// too early and the one at 30 sends.
TEST_F(Contexts, TheDelayFactorStretchesTheMaxDelay)
{
    Add(0, 1, CYCLIC, 10, 10);
    server.CycleNotifications(10, 0);
    ASSERT_EQ(server.Notifications().size(), 1u);
    const OvmAddr client = CNotifyTestServer::Client();
    server.DeviceNotificationConfirmation(&client, 0, NRP_NOTIFY_BACKLOG);  // factor 2: 20
    server.CycleNotifications(20, 0);
    EXPECT_EQ(server.Notifications().size(), 1u);
    server.CycleNotifications(30, 0);
    EXPECT_EQ(server.Notifications().size(), 2u);
}

TEST_F(Contexts, ConvertedTimeStampsWhileSamplingUsesThePassTime)
{
    CTimeConversionFake fake;
    // Assigning the plain pointer below takes no reference, so this one is the server's. With the
    // fake's own and the one the watch takes on Add, the count is 3.
    fake.AddRef();
    server.m_pTimeConversion = &fake;
    server.m_nServerMode = 2;
    Add(0, 1, CYCLIC, 0, 10);
    EXPECT_EQ(Watch()->TimeMode(), 2u);
    EXPECT_EQ(fake.references, 3u);
    server.CycleNotifications(10, 0);
    auto n = server.Notifications();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].stamps[0].time, 10u + 2 * fake.add);
    // One stamp costs one conversion; whether an entry is due is decided without the fake.
    EXPECT_EQ(fake.conversions, 1u);
    // Sampling went by the pass time: the next is due 10 later.
    server.CycleNotifications(19, 0);
    EXPECT_EQ(server.Notifications().size(), 1u);
    // fake is a local and ends before the fixture's server does, so the references of the server
    // and of the watch both have to be given back here. That takes the count from 3 to 1.
    server.m_nServerMode = 0;
    HcReleaseAndClear(server.m_pTimeConversion);
    server.ClearNotificationContexts();
    EXPECT_EQ(fake.references, 1u);
}

TEST_F(Contexts, PassesAndAddsAnswerTheirCodes)
{
    const OvmAddr client = CNotifyTestServer::Client();
    {
        // Contexts were not created on this server. Adding and deleting say so with their own
        // code, while a pass finds its index out of range.
        CNotifyTestServer bare;
        uint32_t handle = 3;
        EXPECT_EQ(bare.Add(0, 1, CYCLIC, 0, 10, &handle), NRPERR_NOT_INITIALIZED);
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(bare.DeleteNotification(&client, 1), NRPERR_NOT_INITIALIZED);
        EXPECT_EQ(bare.CycleNotifications(10, 0), NRPERR_INVALID_PARAMETER);
    }
    EXPECT_EQ(server.CycleNotifications(10, 0), 0u);  // an empty list
    // Index 1 would be context 2, and the setup made only 0 and 1.
    EXPECT_EQ(server.CycleNotifications(10, 1), NRPERR_INVALID_PARAMETER);
    server.m_bDownloadBusy = 1;
    EXPECT_EQ(server.CycleNotifications(10, 0), NRPERR_BUSY);
    server.m_bDownloadBusy = 0;
    EXPECT_EQ(server.DeleteNotification(&client, 1), NRPERR_NOTIFY_HANDLE_INVALID);
    // Creating again changes nothing; clearing restarts the handles at 1.
    Add(0, 1, CYCLIC, 0, 10);
    EXPECT_EQ(server.CreateNotificationContexts(0, 5), 0u);
    // The count is still 2, although the second call asked for more contexts.
    EXPECT_EQ(server.ContextCount(), 2u);
    EXPECT_EQ(server.ClearNotificationContexts(), 0u);
    EXPECT_EQ(server.ContextCount(), 0u);
    ASSERT_EQ(server.CreateNotificationContexts(0, 1), 0u);
    EXPECT_EQ(Add(0, 1, CYCLIC, 0, 10), 1u);
    // t = 0 is the server's time.
    server.clock = 50;
    server.CycleNotifications(0, 0);
    EXPECT_EQ(server.Notifications().at(0).stamps[0].time, 50u);
}

// Requests that fail are answered too, each under its own invoke id from 5 to 9, so a waiting
// client can match them. The second delete of handle 1 fails because the first has taken it.
TEST_F(Contexts, TheIndicationsAnswerOnce)
{
    NrpNotificationAttrib attrib{1, CYCLIC, 0, 10, {}};
    const OvmAddr client = CNotifyTestServer::Client();
    server.AddDeviceNotificationIndication(&client, 5, 0xF005, 0x01000001, &attrib);
    server.AddDeviceNotificationIndication(&client, 6, 0xF008, 0, &attrib);
    server.AddDeviceNotificationIndication(&client, 7, 0x4020, 0, &attrib);
    server.DeleteDeviceNotificationIndication(&client, 8, 1);
    server.DeleteDeviceNotificationIndication(&client, 9, 1);
    ASSERT_EQ(server.sends.size(), 5u);
    const uint32_t expected[][2] = {{NRPERR_SYMBOL_NOT_FOUND, 0}, {0, 1}, {NRPERR_SERVICE_NOT_SUPPORTED, 0}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(server.sends[i].command, NRP_CMD_ADD_DEVICE_NOTIFICATION);
        EXPECT_EQ(server.sends[i].invokeId, uint32_t(5 + i));
        EXPECT_EQ(server.sends[i].U32(0), expected[i][0]) << i;
        // A failing answer may hold the code alone, so the handle is compared only where the body
        // is long enough.
        if (server.sends[i].body.size() >= 8)
        {
            EXPECT_EQ(server.sends[i].U32(4), expected[i][1]) << i;
        }
    }
    EXPECT_EQ(server.sends[3].U32(0), 0u);
    EXPECT_EQ(server.sends[4].U32(0), NRPERR_NOTIFY_HANDLE_INVALID);
}

// The cyclic caller samples while the request path adds, grows and deletes.
TEST_F(Contexts, SamplingRunsBesideChangesOnAnotherThread)
{
    // Both threads use the flag, so it has to be atomic; a plain bool would be a data race.
    std::atomic<bool> stop{false};
    std::thread cyclic([&] {
        uint64_t t = 0;
        // The time is raised before the call, so it is never 0, which would stand for the server's
        // clock. Steps of 10 match the cycle of the entries and make them due again in each pass.
        while (!stop.load())
            server.CycleNotifications(t += 10, 0);
    });
    const OvmAddr client = CNotifyTestServer::Client();
    // The sizes rise with the rounds, from 8 to 11 bytes in round 0 to 4792 to 4795 in round 299.
    // From round 256 on they exceed the minimum of 4096, so each further add of a round makes the
    // buffer grow beside the running passes.
    for (uint32_t round = 0; round < 300; ++round)
    {
        uint32_t handles[4] = {};
        for (uint32_t i = 0; i < 4; ++i)
            ASSERT_EQ(server.Add(i * 8, 8 + round * 16 + i, CYCLIC, i, 10, &handles[i]), 0u);
        // The first handle to go moves on with each round: round 1 deletes 1, 2, 3 and then 0. The
        // last delete ends the watch, so the next round has to create it again while passes run.
        for (uint32_t i = 0; i < 4; ++i)
            server.DeleteNotification(&client, handles[(i + round) % 4]);
    }
    // The thread must be joined before the check, so that no pass still works on the watches.
    stop = true;
    cyclic.join();
    EXPECT_EQ(Watch(), nullptr);
}
}  // namespace
