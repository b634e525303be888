// The simulated router's routing network: registration, delivery on its own thread, routes,
// peers, the heaps a delivered message lies in, and what it does with messages nobody takes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "HcSimRuntime.h"
#include "StandInTestSupport.h"

using namespace HcPlatform;

namespace
{
// A receiving end: keeps what arrives, on which thread, and gives it back to the router.
struct CEndpoint
{
    // The record carries this object's address as its context, so an endpoint must stay where it
    // is and outlive its registration.
    explicit CEndpoint(CRtRouter& owner) : router(owner) { record.context = this, record.entry = Entry; }

    static void Entry(void* context, OvmHeader* message)
    {
        CEndpoint& self = *static_cast<CEndpoint*>(context);
        // The hook runs before the lock is taken, so a test can block or send from inside a
        // delivery without holding up the lists.
        if (self.hold)
            self.hold();
        std::lock_guard<std::mutex> guard(self.lock);
        self.threads.push_back(std::this_thread::get_id());
        // The header is copied because the block may be gone once it is released below; the
        // pointer in blocks is then good only for comparing addresses.
        self.headers.push_back(*message);
        self.blocks.push_back(message);
        // With keep set the block stays with the test, which must free it itself.
        if (self.keep)
            return;
        self.router.ReleaseMessage(reinterpret_cast<uintptr_t>(message), 0, 0);
    }

    OvmPortInfo Info(uint16_t port)
    {
        OvmPortInfo info{};
        info.kind = 1;
        info.port = port;
        info.receive = &record;
        return info;
    }

    CRtRouter& router;
    OvmReceiveRecord record{};
    std::function<void()> hold;
    bool keep = false;
    std::mutex lock;
    std::vector<std::thread::id> threads;
    std::vector<OvmHeader> headers;
    std::vector<OvmHeader*> blocks;
};

class RouterNet : public testing::Test
{
protected:
    // Builds a message from the local net id, port 7. The block is 32 bytes of header plus the
    // data, so a length of 4 asks for 36 bytes; the data bytes themselves are not filled in.
    OvmHeader* Message(const OvmAddr& to, uint32_t length, uint32_t invokeId = 1)
    {
        OvmHeader* message = static_cast<OvmHeader*>(router.AllocateMessage(32 + length, 0, 0));
        *message = OvmHeader{to, OvmAddr{router.LocalNetId(), 7}, 2, 4, length, 0, invokeId};
        return message;
    }
    OvmAddr Local(uint16_t port) { return OvmAddr{router.LocalNetId(), port}; }

    // Declared before the reference below, which is initialised from it. It also outlives the
    // endpoints local to a test body, so each test takes its ports and peers off before it
    // returns.
    CSimRuntime runtime;
    CRtRouter& router = runtime.Router();
};

TEST_F(RouterNet, DeliversOnItsOwnThreadAndNeverInsideASend)
{
    CEndpoint a(router);
    OvmPortInfo info = a.Info(900);
    ASSERT_EQ(router.RegisterPort(&info), 1u);
    // The first message is answered from inside its delivery: the answer must come after the
    // delivery returned, not inside it.
    std::atomic<int> depth{0};
    std::atomic<int> deepest{0};
    std::atomic<int> seen{0};
    // Depth counts deliveries under way at once. Delivering the answer inside SendMessage would
    // raise it to 2, so a deepest value of 1 shows that the two ran one after the other.
    a.hold = [&] {
        int now = ++depth;
        if (now > deepest)
            deepest = now;
        // Only the first delivery answers; without this condition each answer would cause another
        // and WaitIdle would have no end to wait for.
        if (seen++ == 0)
            router.SendMessage(Message(Local(900), 0, 2));
        --depth;
    };
    OvmHeader* message = Message(Local(900), 4);
    router.SendMessage(message);
    // Waits for the answer as well, although it was sent only during the first delivery; the lists
    // can then be read without the endpoint's lock.
    router.WaitIdle();
    ASSERT_EQ(a.headers.size(), 2u);
    EXPECT_EQ(deepest.load(), 1);
    EXPECT_NE(a.threads[0], std::this_thread::get_id());
    EXPECT_EQ(a.blocks[0], message) << "one heap: the block itself";
    ASSERT_EQ(router.Traffic().size(), 2u);
    EXPECT_TRUE(router.Traffic()[0].delivered);
    EXPECT_EQ(router.Traffic()[0].receiver.port, 900);
    EXPECT_EQ(router.Traffic()[1].header.invokeId, 2u);
    router.UnregisterPort(900);
}

TEST_F(RouterNet, NumbersAreChosenWrittenBackAndNotShared)
{
    CEndpoint a(router);
    CEndpoint b(router);
    router.SetNextPortNumber(0x8000);
    // Port 0 asks the router to choose. It takes the next number, 0x8000, and writes it back into
    // the caller's structure.
    OvmPortInfo chosen = a.Info(0);
    ASSERT_EQ(router.RegisterPort(&chosen), 1u);
    EXPECT_EQ(chosen.port, 0x8000);
    EXPECT_EQ(router.AllocatePortNumber(), 0x8001) << "a number in use is skipped";
    // The number belongs to the other endpoint's record, so this attempt is refused with 0, while
    // the same record may repeat its own registration below.
    OvmPortInfo taken = b.Info(0x8000);
    EXPECT_EQ(router.RegisterPort(&taken), 0u);
    OvmPortInfo again = a.Info(0x8000);
    EXPECT_EQ(router.RegisterPort(&again), 1u) << "the same port registers again";
    // The rewrite overrides even an explicit request: 55 is asked for and 1234 comes back.
    router.RewriteNextPortNumber(1234);
    OvmPortInfo rewritten = b.Info(55);
    EXPECT_EQ(router.RegisterPort(&rewritten), 1u);
    EXPECT_EQ(rewritten.port, 1234);
    // The repeated registration of 0x8000 added no second entry, which leaves 0x8000 and 1234.
    EXPECT_EQ(router.Registrations().size(), 2u);
    router.UnregisterPort(0x8000);
    router.UnregisterPort(1234);
    EXPECT_TRUE(router.Registrations().empty());
}

TEST_F(RouterNet, MessagesNobodyTakesAreFreedAndRecorded)
{
    // Sent and settled before port 901 exists, so this one fails for want of a receiver.
    router.SendMessage(Message(Local(901), 0));
    router.WaitIdle();
    // A header that states more data than its block holds goes nowhere.
    OvmHeader* lying = Message(Local(901), 4);
    // The block has room for 4 data bytes and the header now claims 100. Port 901 is registered
    // before the send, so the length alone keeps this message from arriving.
    lying->dataLength = 100;
    CEndpoint a(router);
    OvmPortInfo info = a.Info(901);
    router.RegisterPort(&info);
    router.SendMessage(lying);
    router.WaitIdle();
    EXPECT_TRUE(a.headers.empty());
    std::vector<CRtRouter::Delivery> traffic = router.Traffic();
    ASSERT_EQ(traffic.size(), 2u);
    EXPECT_FALSE(traffic[0].delivered);
    EXPECT_FALSE(traffic[1].delivered);
    EXPECT_EQ(traffic[1].header.dataLength, 100u);
    // Both blocks went back to the router's ledger although no endpoint released them.
    EXPECT_EQ(router.MessageLedger().LiveCount(), 0u);
    router.UnregisterPort(901);
}

TEST_F(RouterNet, AnotherNetworkGoesToThePortRoutedToIt)
{
    CEndpoint transport(router);
    OvmPortInfo info = transport.Info(902);
    router.RegisterPort(&info);
    OvmRouteInfo route{};
    route.port = 902;
    // The route matches on the net id alone: port 851 of that network is reached through local
    // port 902.
    route.target = OvmNetId{{5, 23, 116, 40, 1, 1}};
    router.AddRoute(&route);
    router.SendMessage(Message(OvmAddr{{{5, 23, 116, 40, 1, 1}}, 851}, 0));
    router.WaitIdle();
    ASSERT_EQ(transport.headers.size(), 1u);
    EXPECT_EQ(transport.headers[0].target.port, 851) << "still addressed as it was";
    router.RemoveRoute(&route.target);
    router.SendMessage(Message(OvmAddr{{{5, 23, 116, 40, 1, 1}}, 851}, 0));
    router.WaitIdle();
    // The count stays at 1 because the second message found no route once it was removed.
    EXPECT_EQ(transport.headers.size(), 1u);
    router.UnregisterPort(902);
}

TEST_F(RouterNet, PeersAttachUnderAddressesOfTheirOwn)
{
    CEndpoint pool(router);
    const OvmAddr address{{{127, 0, 0, 1, 1, 1}}, 1};
    ASSERT_TRUE(router.AttachPeer(address, &pool.record));
    // An address holds one peer at a time, even when the same record is offered again.
    EXPECT_FALSE(router.AttachPeer(address, &pool.record));
    router.SendMessage(Message(address, 12));
    router.WaitIdle();
    EXPECT_EQ(pool.headers.size(), 1u);
    EXPECT_TRUE(router.Registrations().empty()) << "peers are not ports of the module";
    router.DetachPeer(address);
}

TEST_F(RouterNet, AReceiverGetsTheMessageInTheHeapItFreesTo)
{
    CEndpoint a(router);
    // The endpoint must not release the block, since the test looks at it after the delivery and
    // frees it through the runtime allocator.
    a.keep = true;
    OvmPortInfo info = a.Info(903);
    router.RegisterPort(&info);
    // While this binding lives, a delivered message is copied into the bound allocator. Without
    // one, as in the first test, the receiver gets the sender's own block.
    CBindRuntimeAllocator bound(runtime.Allocator());
    OvmHeader* message = Message(Local(903), 8, 42);
    std::memset(OvmMessageData(message), 0x5A, 8);
    router.SendMessage(message);
    router.WaitIdle();
    ASSERT_EQ(a.blocks.size(), 1u);
    EXPECT_TRUE(runtime.Allocator().Served(a.blocks[0])) << "a copy in the runtime allocator";
    EXPECT_EQ(router.MessageLedger().LiveCount(), 0u) << "the original given back";
    EXPECT_EQ(a.blocks[0]->invokeId, 42u);
    // Index 7 is the last of the 8 data bytes, so the copy covers the data to its end and not just
    // the header.
    EXPECT_EQ(OvmMessageData(a.blocks[0])[7], 0x5A);
    runtime.Allocator().Free(a.blocks[0], nullptr);
    router.UnregisterPort(903);
}

TEST_F(RouterNet, UnregisteringWaitsForADeliveryUnderWay)
{
    CEndpoint a(router);
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    a.hold = [&] {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    };
    OvmPortInfo info = a.Info(904);
    router.RegisterPort(&info);
    router.SendMessage(Message(Local(904), 0));
    // Waiting for the hook to start makes sure that the unregistration below falls into a running
    // delivery and not before it.
    while (!inside)
        std::this_thread::yield();
    router.UnregisterPort(904);
    // The hook sets this only after its 50 ms sleep, so it is true here only if UnregisterPort
    // waited for the delivery to end.
    EXPECT_TRUE(finished.load()) << "nothing reaches the port after it went";
    router.SendMessage(Message(Local(904), 0));
    router.WaitIdle();
    EXPECT_EQ(a.headers.size(), 1u);
}

TEST_F(RouterNet, TheDeliveryThreadRunsItsStartFirst)
{
    std::atomic<int> started{0};
    std::thread::id starter;
    // Set before the first send, so that the start function is in place when the delivery thread
    // first has work. Two messages still run it once, on the thread that delivers both.
    router.SetDeliveryThreadStart([&] {
        starter = std::this_thread::get_id();
        ++started;
    });
    CEndpoint a(router);
    OvmPortInfo info = a.Info(905);
    router.RegisterPort(&info);
    router.SendMessage(Message(Local(905), 0));
    router.SendMessage(Message(Local(905), 0));
    router.WaitIdle();
    EXPECT_EQ(started.load(), 1);
    ASSERT_EQ(a.threads.size(), 2u);
    EXPECT_EQ(a.threads[0], starter);
    router.UnregisterPort(905);
}

// Uses no fixture, because the runtime has to be destroyed while the capture is still in place; a
// fixture's runtime would go only after the test body.
TEST(RouterNetEnd, PortsLeftRegisteredAreReported)
{
    StandInTest::CCaptureFaults capture;
    {
        CSimRuntime runtime;
        CEndpoint a(runtime.Router());
        OvmPortInfo info = a.Info(906);
        runtime.Router().RegisterPort(&info);
    }
    // The endpoint goes first and the runtime after it, at the end of the inner block, and the
    // port left behind yields exactly one fault.
    ASSERT_EQ(capture.faults.size(), 1u);
    EXPECT_NE(capture.faults[0].find("port 906 still registered"), std::string::npos);
}
}  // namespace
