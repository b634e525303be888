// Device-protocol ports under traffic through the router, on real threads: two devices behind
// threaded ports asking each other at once, and a sender whose messages are short, long,
// truncated, carry lengths that disagree with their data, or arrive twice. Every request is
// answered once per arrival, nothing is read past a message's data (the router's blocks are
// exactly their size), nothing leaks, and the port goes on serving.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HcRtRouterRecord.h"
#include "HcSimRuntime.h"
#include "NrpHostTestSupport.h"
#include "NrpHostedTestSupport.h"
#include "NrpTestBodies.h"
#include "NrpTestDevicePort.h"

using HcPlatform::CRtRouter;
using NrpTest::Eventually;
using NrpTest::Join;
using NrpTest::Le32;

namespace
{
// A sender of raw messages on the router, with an address of its own: what comes back is kept
// by invoke id.
class CRawSender
{
public:
    struct Answer
    {
        OvmHeader header;
        std::vector<uint8_t> data;
    };

    CRawSender(CRtRouter& router, const OvmAddr& address) : m_router(router), m_address(address)
    {
        m_attached = router.AttachPeer(address, &m_record);
    }
    ~CRawSender()
    {
        if (m_attached)
            m_router.DetachPeer(m_address);
    }
    CRawSender(const CRawSender&) = delete;
    CRawSender& operator=(const CRawSender&) = delete;

    bool Attached() const { return m_attached; }

    // A message of 32 + `block` bytes (the data given, then garbage) whose header states
    // `stated` data bytes.
    void Send(const OvmAddr& to, uint16_t command, uint16_t flags, uint32_t invokeId, const std::vector<uint8_t>& data,
              uint32_t block, uint32_t stated)
    {
        OvmHeader* message = static_cast<OvmHeader*>(m_router.AllocateMessage(32 + block, 0, 0));
        ASSERT_NE(message, nullptr);
        *message = OvmHeader{to, m_address, command, flags, stated, 0, invokeId};
        size_t given = data.size() < block ? data.size() : block;
        if (given != 0)
            std::memcpy(OvmMessageData(message), data.data(), given);
        m_router.SendMessage(message);
    }
    // A device-protocol request whose header states exactly its data.
    void Request(const OvmAddr& to, uint16_t command, uint32_t invokeId, const std::vector<uint8_t>& data)
    {
        uint32_t length = static_cast<uint32_t>(data.size());
        Send(to, command, OVM_FLAG_NRP_COMMAND, invokeId, data, length, length);
    }

    std::map<uint32_t, std::vector<Answer>> Answers()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_answers;
    }
    bool HasAnswer(uint32_t invokeId)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_answers.count(invokeId) != 0;
    }

private:
    static void Entry(void* context, OvmHeader* message)
    {
        CRawSender& self = *static_cast<CRawSender*>(context);
        const uint8_t* data = OvmMessageData(message);
        {
            std::lock_guard<std::mutex> guard(self.m_lock);
            self.m_answers[message->invokeId].push_back(
                Answer{*message, std::vector<uint8_t>(data, data + message->dataLength)});
        }
        self.m_router.ReleaseMessage(reinterpret_cast<uintptr_t>(message), 0, 0);
    }

    CRtRouter& m_router;
    OvmAddr m_address;
    OvmReceiveRecord m_record{this, Entry, {0, 0}};
    bool m_attached = false;
    std::mutex m_lock;
    std::map<uint32_t, std::vector<Answer>> m_answers;
};

class DevicePortTraffic : public testing::Test
{
protected:
    void SetUp() override
    {
        NrpTest::LimitTimedWaits(20000);
        // The router delivers above passive level, as a router would: the threaded ports hand
        // what arrives to their workers.
        router.SetDeliveryThreadStart([] { NrpTest::SetRaisedLevel(true); });
    }
    void TearDown() override
    {
        router.WaitIdle();
        EXPECT_EQ(router.MessageLedger().LiveCount(), 0u);
        EXPECT_EQ(router.RecordMessageLedger().LiveCount(), 0u);
    }

    // The bad messages of BadInputLeavesThePortServing, sent to `to`, and then one good request
    // (invoke id 100); answers until that one is in.
    std::map<uint32_t, std::vector<CRawSender::Answer>> SendBadInput(const OvmAddr& to)
    {
        CRawSender sender(router, OvmAddr{router.LocalNetId(), 4100});
        EXPECT_TRUE(sender.Attached());
        const std::vector<uint8_t> four = {1, 2, 3, 4};
        // Short: a Read request of 8 bytes, an AddDeviceNotification of 39.
        sender.Request(to, NRP_CMD_READ, 1, Le32({1, 2}));
        sender.Request(to, NRP_CMD_ADD_DEVICE_NOTIFICATION, 2, std::vector<uint8_t>(39, 7));
        // Lying: bodies that announce more data than the message holds.
        sender.Request(to, NRP_CMD_WRITE, 3, Join(Le32({1, 2, 0xFFFFFFFF}), four));
        sender.Request(to, NRP_CMD_READ_WRITE, 4, Join(Le32({1, 2, 8, 5}), four));
        sender.Request(to, NRP_CMD_WRITE_CONTROL, 5, Join({5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, four));
        // Long: more data than the body announces is accepted.
        sender.Request(to, NRP_CMD_WRITE, 6, Join(Join(Le32({1, 2, 4}), four), std::vector<uint8_t>(10, 9)));
        // Truncated: the header states more than the block holds; the router takes it no further.
        sender.Send(to, NRP_CMD_READ, OVM_FLAG_NRP_COMMAND, 7, Le32({1, 2, 3}), 12, 40);
        // Twice: each arrival is a request of its own.
        sender.Request(to, NRP_CMD_READ, 8, Le32({1, 2, 3}));
        sender.Request(to, NRP_CMD_READ, 8, Le32({1, 2, 3}));
        // A short notification has no answer; neither has a short response, which the device
        // takes as failed.
        sender.Request(to, NRP_CMD_DEVICE_NOTIFICATION, 9, {2, 0});
        sender.Send(to, NRP_CMD_READ, OVM_FLAG_NRP_COMMAND | OVM_FLAG_RESPONSE, 10, Le32({0, 64}), 8, 8);
        // Not the device protocol, and a command no port handles.
        sender.Send(to, 999, 0, 11, {}, 0, 0);
        // An empty body where none is expected, and a command outside the nine.
        sender.Request(to, NRP_CMD_READ_STATE, 12, {});
        sender.Request(to, 10, 13, four);
        sender.Request(to, NRP_CMD_READ_STATE, 100, {});
        EXPECT_TRUE(Eventually([&] { return sender.HasAnswer(100); }));
        router.WaitIdle();
        return sender.Answers();
    }

    static void ExpectBadInputAnswers(const std::map<uint32_t, std::vector<CRawSender::Answer>>& answers)
    {
        struct Expected
        {
            uint32_t invokeId;
            size_t count;
            std::vector<uint8_t> body;  // of each answer
        };
        const Expected expected[] = {
            {1, 1, Le32({0x705, 0})},
            {2, 1, Le32({0x705, 0})},
            {3, 1, Le32({0x705})},
            {4, 1, Le32({0x705, 0})},
            {5, 1, Le32({0x705})},
            {6, 1, Le32({0x701})},
            {8, 2, Le32({0x701, 0})},
            {11, 1, {}},
            {12, 1, Le32({0, 0})},
            {100, 1, Le32({0, 0})},
        };
        std::set<uint32_t> answered;
        for (const Expected& e : expected)
        {
            SCOPED_TRACE(e.invokeId);
            answered.insert(e.invokeId);
            auto found = answers.find(e.invokeId);
            ASSERT_NE(found, answers.end());
            ASSERT_EQ(found->second.size(), e.count);
            for (const CRawSender::Answer& answer : found->second)
            {
                EXPECT_NE(answer.header.stateFlags & OVM_FLAG_RESPONSE, 0);
                if (e.invokeId == 11)
                {
                    EXPECT_EQ(answer.header.errorCode, 11u);
                    continue;
                }
                EXPECT_EQ(answer.header.errorCode, 0u);
                EXPECT_EQ(answer.data, e.body);
            }
        }
        for (const auto& entry : answers)
            EXPECT_EQ(answered.count(entry.first), 1u) << "no answer to " << entry.first;
    }

    HcPlatform::CSimRuntime runtime;
    HcPlatform::CRtRouterRecord record{runtime};
    CRtRouter& router = runtime.Router();
};

TEST_F(DevicePortTraffic, BadInputLeavesAnObjectBoundPortServing)
{
    NrpTest::CObjDevicePort<> server(880, "Server");
    ASSERT_EQ(server.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    OvmAddr to;
    server.GetOwnAddr(&to);
    ExpectBadInputAnswers(SendBadInput(to));
    server.Close();
}

TEST_F(DevicePortTraffic, BadInputLeavesAThreadedPortServing)
{
    NrpTest::CThreadDevicePort<> server(881, "Server");
    ASSERT_EQ(server.Open(record.Record()), 1u);
    OvmAddr to;
    server.GetOwnAddr(&to);
    ExpectBadInputAnswers(SendBadInput(to));
    server.Close();
    EXPECT_FALSE(server.LeftAWorker());
}

// Both devices ask and answer at once: two threads of each send requests to the other while
// each port's worker answers the other's requests and takes the answers to its own. Every
// request is answered once, by its invoke id, from the port it was sent to.
TEST_F(DevicePortTraffic, TwoThreadedPortsAskEachOtherAtOnce)
{
    using Port = NrpTest::CThreadDevicePort<NrpTest::CConfirmedDevice>;
    Port a(882, "A");
    Port b(883, "B");
    ASSERT_EQ(a.Open(record.Record()), 1u);
    ASSERT_EQ(b.Open(record.Record()), 1u);
    OvmAddr atA;
    OvmAddr atB;
    a.GetOwnAddr(&atA);
    b.GetOwnAddr(&atB);

    // Few enough that a port's queue never fills: requests and answers together stay below its
    // capacity.
    constexpr uint32_t kPerThread = 60;
    constexpr uint32_t kThreads = 2;
    auto ask = [](Port& from, const OvmAddr& to, uint32_t first) {
        const uint8_t data[4] = {1, 2, 3, 4};
        for (uint32_t i = 0; i < kPerThread; ++i)
        {
            uint32_t invokeId = first + i;
            uint32_t sent = 0;
            switch (i % 3)
            {
            case 0: sent = from.ReadStateRequest(&to, invokeId); break;
            case 1: sent = from.WriteRequest(&to, invokeId, 0xF005, i, sizeof data, data); break;
            default: sent = from.ReadWriteRequest(&to, invokeId, 0xF005, i, 4, sizeof data, data); break;
            }
            EXPECT_EQ(sent, 0u);
        }
    };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(ask, std::ref(a), atB, 1000 * (t + 1));
        threads.emplace_back(ask, std::ref(b), atA, 1000 * (t + 1));
    }
    for (std::thread& thread : threads)
        thread.join();

    const size_t total = kThreads * kPerThread;
    for (Port* port : {&a, &b})
    {
        SCOPED_TRACE(port->Name());
        ASSERT_TRUE(port->WaitFor(total));
        const OvmAddr& other = port == &a ? atB : atA;
        std::multiset<uint32_t> invokeIds;
        for (const std::string& line : port->Lines())
        {
            std::istringstream fields(line);
            std::string what;
            uint32_t invokeId = 0;
            uint32_t result = 0;
            fields >> what >> invokeId >> result;
            invokeIds.insert(invokeId);
            uint32_t i = invokeId % 1000;
            const char* kinds[] = {"ReadState", "Write", "ReadWrite"};
            EXPECT_EQ(what, kinds[i % 3]) << line;
            EXPECT_EQ(result, i % 3 == 0 ? 0u : 0x701u) << line;
        }
        EXPECT_EQ(invokeIds.size(), total);
        for (uint32_t t = 0; t < kThreads; ++t)
            for (uint32_t i = 0; i < kPerThread; ++i)
                EXPECT_EQ(invokeIds.count(1000 * (t + 1) + i), 1u);
        for (const OvmAddr& source : port->Sources())
            EXPECT_EQ(std::memcmp(&source, &other, sizeof other), 0);
    }
    router.WaitIdle();
    a.Close();
    b.Close();
    EXPECT_FALSE(a.LeftAWorker());
    EXPECT_FALSE(b.LeftAWorker());
    for (const CRtRouter::Delivery& delivery : router.Traffic())
        EXPECT_TRUE(delivery.delivered);
}
}  // namespace
