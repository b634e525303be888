// The runtime's peers: what the framework sends the pool provider, which answers count (the
// awaited invoke id, from the peer asked, result 0 and exactly 16 bytes), and an answer that
// comes after its wait gave up, which is dropped without touching the waiter's buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "HcRtPeer.h"
#include "HcSimRuntime.h"
#include "NrpPeers.h"
#include "NrpPendingAnswer.h"
#include "NrpTestDevicePort.h"

using HcPlatform::CRtPoolProvider;

namespace
{
// Copies four bytes instead of casting, since the vector's bytes need not be aligned for a
// uint32_t. There is no bounds check, so at + 4 must not pass the vector's end; the callers assert
// the size first.
uint32_t Word(const std::vector<uint8_t>& data, size_t at)
{
    uint32_t value;
    std::memcpy(&value, data.data() + at, 4);
    return value;
}

// Waits for a pool block: the answer goes into a buffer of the waiter's own, which the wait
// frees as soon as it gives up. A well-formed block nobody awaits any more is given back.
class CPoolClient : public CNrpDeviceR0
{
public:
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }

    // 0 and the block when it came within the time; else the send's error or 0x719.
    uint32_t Fetch(uint32_t handles, uint32_t milliseconds, NrpPoolBlock* block)
    {
        // Each return frees this buffer, so each path out must first call Finish, or the pending
        // answer would keep a pointer to freed memory.
        std::unique_ptr<NrpPoolBlock> buffer(new NrpPoolBlock{0, 0});
        {
            // Cleared before the request goes out: the answer is taken on another thread and may
            // set the flag before the wait below begins, so clearing it later could lose the
            // answer.
            std::lock_guard<std::mutex> guard(m_lock);
            m_arrived = false;
        }
        m_pending.Expect(NrpPoolProviderAddr(), NRP_POOL_INVOKE_ID, buffer.get(), sizeof *buffer);
        uint32_t sent = NrpRequestPoolBlock(this, handles);
        if (sent != 0)
        {
            m_pending.Finish();
            return sent;
        }
        {
            std::unique_lock<std::mutex> guard(m_lock);
            // The flag is checked before sleeping and at each wake-up, so an early answer ends the
            // wait at once and a spurious wake-up does not.
            m_waitEnded.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return m_arrived; });
        }
        // Finish decides, not m_arrived: an answer completed just after the time ran out still
        // counts, and once Finish has returned false a later one can no longer reach the buffer.
        if (!m_pending.Finish())
            return NRPERR_TIMEOUT;
        *block = *buffer;
        return 0;
    }

    void ReadConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                          const void* data) override
    {
        NrpPoolBlock block;
        // First of two filters, for answers that are not a proper pool block. No block is taken
        // from such an answer, so none is given back.
        if (!NrpTakePoolAnswer(source, invokeId, result, length, data, &block))
        {
            ++ignored;
            return;
        }
        // Second filter: the block is copied to the waiter only while one is expected. Otherwise
        // it would stay live at the provider, so it is given back.
        if (!m_pending.Complete(source, invokeId, result, sizeof block, &block))
        {
            ++ignored;
            NrpGivePoolBlockBack(this, block.address);
            return;
        }
        // Only after Complete, so that the woken waiter's Finish finds the answer there. Setting
        // the flag under the lock keeps the wake-up from falling between the waiter's check and
        // its sleep.
        std::lock_guard<std::mutex> guard(m_lock);
        m_arrived = true;
        m_waitEnded.notify_all();
    }

    CNrpPendingAnswer& Pending() { return m_pending; }
    std::atomic<int> ignored{0};

private:
    CNrpPendingAnswer m_pending;
    std::mutex m_lock;
    std::condition_variable m_waitEnded;
    bool m_arrived = false;
};

class PoolPeer : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(client.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    }
    void TearDown() override
    {
        // While the client is still open, so that messages on their way, such as a late block to
        // give back, are handled before Close.
        Settle();
        client.Close();
    }
    // Until the router and the provider have nothing more to do: each may give the other work.
    void Settle()
    {
        size_t seen;
        do
        {
            // One pass delivers requests, lets the provider answer and delivers the answers. A
            // delivered answer may itself send a block back, which adds to the traffic, so passes
            // repeat until one adds nothing.
            seen = runtime.Router().Traffic().size();
            runtime.Router().WaitIdle();
            pool.WaitIdle();
            runtime.Router().WaitIdle();
        } while (runtime.Router().Traffic().size() != seen);
    }

    HcPlatform::CSimRuntime runtime;
    CRtPoolProvider pool{runtime.Router()};
    NrpTest::CObjDevicePort<CPoolClient> client{0, "PoolClient"};
};

TEST_F(PoolPeer, RequestsCarryTheirExactFields)
{
    NrpPoolBlock block{};
    ASSERT_EQ(client.Fetch(3, 10000, &block), 0u);
    EXPECT_EQ(block.size, 480u) << "160 bytes per handle";
    EXPECT_TRUE(pool.Blocks().IsLive(reinterpret_cast<void*>(static_cast<uintptr_t>(block.address))));
    EXPECT_EQ(NrpGivePoolBlockBack(&client, block.address), 0u);
    Settle();
    EXPECT_EQ(pool.Blocks().LiveCount(), 0u);

    std::vector<HcPlatform::CRtPeer::Received> received = pool.ReceivedMessages();
    ASSERT_EQ(received.size(), 2u);
    const OvmHeader& read = received[0].header;
    EXPECT_EQ(read.commandId, 2);
    EXPECT_EQ(read.stateFlags, 0x0004);
    EXPECT_EQ(read.invokeId, 0xFE0000u);
    EXPECT_EQ(read.target.port, 1);
    const uint8_t provider[6] = {127, 0, 0, 1, 1, 1};
    EXPECT_EQ(std::memcmp(read.target.netId.b, provider, 6), 0);
    ASSERT_EQ(received[0].data.size(), 12u);
    EXPECT_EQ(Word(received[0].data, 0), 4u);
    EXPECT_EQ(Word(received[0].data, 4), 480u);
    EXPECT_EQ(Word(received[0].data, 8), 12u);

    const OvmHeader& write = received[1].header;
    EXPECT_EQ(write.commandId, 3);
    EXPECT_EQ(write.invokeId, 0xFE0000u);
    // Three words make 12 bytes, then comes the 8-byte address, matching the third word. Offset 12
    // is not a multiple of 8, hence the memcpy below.
    ASSERT_EQ(received[1].data.size(), 20u);
    EXPECT_EQ(Word(received[1].data, 0), 4u);
    EXPECT_EQ(Word(received[1].data, 4), 0u);
    EXPECT_EQ(Word(received[1].data, 8), 8u);
    uint64_t given;
    std::memcpy(&given, received[1].data.data() + 12, 8);
    EXPECT_EQ(given, block.address);
}

TEST_F(PoolPeer, AnswersThatAreNotTheAwaitedOneAreIgnored)
{
    struct Case
    {
        const char* name;
        std::function<void(CRtPoolProvider&)> bend;
    };
    // Each case bends one thing: port 2 instead of 1, id 0xFE0001 instead of 0xFE0000, or a length
    // on either side of 16.
    const Case cases[] = {
        {"another sender", [](CRtPoolProvider& p) { p.AnswerFrom(OvmAddr{{{127, 0, 0, 1, 1, 1}}, 2}); }},
        {"another invoke id", [](CRtPoolProvider& p) { p.AnswerWithInvokeId(0xFE0001); }},
        {"12 bytes", [](CRtPoolProvider& p) { p.AnswerWithLength(12); }},
        {"20 bytes", [](CRtPoolProvider& p) { p.AnswerWithLength(20); }},
    };
    int ignored = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.bend(pool);
        NrpPoolBlock block{};
        EXPECT_EQ(client.Fetch(1, 200, &block), NRPERR_TIMEOUT);
        pool.WaitIdle();
        runtime.Router().WaitIdle();
        EXPECT_EQ(client.ignored.load(), ++ignored);
        EXPECT_FALSE(client.Pending().IsPending());
        pool.AnswerWithLength(16);
        // The block it handed out went nowhere: the provider takes it back for the test.
        pool.TakeBackBlocks();
    }
}

TEST_F(PoolPeer, AnAnswerWithNothingPendingIsIgnoredAndABlockIsGivenBack)
{
    // No Expect came first, so the answer passes the check of its form but fails Complete, and the
    // client sends the block back.
    NrpRequestPoolBlock(&client, 1);
    Settle();
    EXPECT_EQ(client.ignored.load(), 1);
    EXPECT_EQ(pool.Blocks().LiveCount(), 0u);
}

// The provider answers after the client gave up and freed its buffer: the late answer is
// dropped (the sanitizer build sees any touch of the freed buffer).
TEST_F(PoolPeer, ALateAnswerIsDropped)
{
    pool.DelayAnswers(100);
    NrpPoolBlock block{};
    EXPECT_EQ(client.Fetch(1, 1, &block), NRPERR_TIMEOUT);
    // Needed before the next Fetch too: both requests use the same invoke id, so a late answer
    // still under way could be taken for the next one.
    Settle();
    EXPECT_EQ(client.ignored.load(), 1);
    EXPECT_EQ(pool.Blocks().LiveCount(), 0u) << "the late block went back";
    pool.DelayAnswers(0);
    ASSERT_EQ(client.Fetch(2, 10000, &block), 0u) << "the next request is answered as usual";
    EXPECT_EQ(block.size, 320u);
    NrpGivePoolBlockBack(&client, block.address);
}

TEST_F(PoolPeer, ASilentProviderLeavesTheRequestPending)
{
    pool.SetSilent(true);
    client.Pending().Expect(NrpPoolProviderAddr(), NRP_POOL_INVOKE_ID, nullptr, 0);
    EXPECT_EQ(NrpRequestPoolBlock(&client, 1), 0u);
    Settle();
    EXPECT_TRUE(client.Pending().IsPending());
    EXPECT_FALSE(client.Pending().Finish());
}

TEST_F(PoolPeer, ABlockSizePast32BitsIsNotAsked)
{
    // 0x02000000 handles * 160 bytes = 5,368,709,120, past the 32-bit limit of 4,294,967,295. Cut
    // to 32 bits it would ask for 1,073,741,824 bytes, far too few.
    EXPECT_EQ(NrpRequestPoolBlock(&client, 0x02000000), NRPERR_NO_MEMORY);
    EXPECT_EQ(NrpRequestPoolBlock(nullptr, 1), static_cast<uint32_t>(E_POINTER));
    runtime.Router().WaitIdle();
    EXPECT_TRUE(runtime.Router().Traffic().empty());
}

TEST(NrpPendingAnswer, TakesOnlyTheAwaitedAnswerOnce)
{
    const OvmAddr peer{{{10, 0, 0, 1, 1, 1}}, 10000};
    const OvmAddr other{{{10, 0, 0, 1, 1, 1}}, 10001};
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    CNrpPendingAnswer pending;
    EXPECT_FALSE(pending.Complete(&peer, 0x1001, 0, 6, data)) << "nothing awaited";
    // Smaller than the 6 bytes of data, so the copy must stop at 4 while Length still reports 6.
    uint8_t buffer[4] = {};
    pending.Expect(peer, 0x1001, buffer, sizeof buffer);
    EXPECT_TRUE(pending.IsPending());
    EXPECT_FALSE(pending.Complete(&other, 0x1001, 0, 6, data));
    EXPECT_FALSE(pending.Complete(&peer, 0x1002, 0, 6, data));
    EXPECT_FALSE(pending.Complete(nullptr, 0x1001, 0, 6, data));
    // A non-zero result completes the wait too: Complete matches peer and id, and leaves judging
    // the result to its caller. The three mismatches before it left the wait in place.
    EXPECT_TRUE(pending.Complete(&peer, 0x1001, 0x70C, 6, data));
    EXPECT_FALSE(pending.Complete(&peer, 0x1001, 0, 6, data)) << "once";
    EXPECT_EQ(pending.Result(), 0x70Cu);
    EXPECT_EQ(pending.Length(), 6u);
    EXPECT_EQ(std::memcmp(buffer, data, 4), 0) << "as much as fits";
    EXPECT_TRUE(pending.Finish());
    EXPECT_FALSE(pending.Finish());

    uint8_t untouched[4] = {9, 9, 9, 9};
    pending.Expect(peer, 0x1003, untouched, sizeof untouched);
    EXPECT_FALSE(pending.Finish()) << "gave up";
    EXPECT_FALSE(pending.Complete(&peer, 0x1003, 0, 6, data));
    EXPECT_EQ(untouched[0], 9);
}
}  // namespace
