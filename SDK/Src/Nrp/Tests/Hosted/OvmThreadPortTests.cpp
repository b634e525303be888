// Ports bound to the router driver's call record, with their worker thread: opening with each
// of its outcomes, where a message is handled (at once, by the worker, or answered because the
// queue is full), stopping the worker and closing, and messages between ports through the
// router on real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HcRtRouterRecord.h"
#include "HcSimRuntime.h"
#include "HcTestSupport.h"
#include "NrpHostTestSupport.h"
#include "NrpHostedTestSupport.h"
#include "NrpTestDevicePort.h"
#include "OvmCallbackPort.h"

using HcPlatform::CRtRouter;
using HcPlatform::SlotOf;
using NrpTest::Eventually;

namespace
{
// A command the port has no handler for: it goes through DispatchMessage and, if it carries no
// error, is answered with error 11. The two router flag commands do not get that far.
constexpr uint16_t kNotHandled = 999;

// Keeps a handler busy until it is let go.
class CGate
{
public:
    void Hold(bool hold)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_held = hold;
        m_changed.notify_all();
    }
    // Counts the arrival before it waits, so WaitForOneInside sees a thread that is already held.
    // The wait has no time limit: a test that holds the gate must open it again before anything
    // waits for the held thread.
    void PassWhenOpen()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return !m_held; });
    }
    // Gives up after ten seconds and answers false. The count is not taken back when a thread
    // leaves, so this means that one has arrived at some time, not that one is inside now.
    bool WaitForOneInside()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_waiting > 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    int m_waiting = 0;
};

// A port that notes every dispatched message with the thread that handled it, then lets the base
// class do the real work. The thread id is how the tests tell handling in place from handling by
// the worker. The list is shared between the worker, delivery threads and the test, hence the
// lock.
class CTestThreadPort final : public COvmThreadPortR0
{
public:
    struct Handled
    {
        uint16_t command;
        uint32_t invokeId;
        std::thread::id thread;
    };

    // The default 0x1 becomes 0x7 once the base class has added its 0x6.
    explicit CTestThreadPort(uint16_t port, uint32_t flags = 0x1) : COvmThreadPortR0(port, "Threaded", 7, flags) {}
    // A worker that outlived its stop may still be in this port's handlers.
    ~CTestThreadPort() { FinishLeftWorker(); }

    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    // Takes the message from the record the port was opened with and names the port as its owner.
    // Without a record there is nothing to ask, and the answer is null.
    OvmHeader* RecordAllocMessage(uint32_t size) override
    {
        const OvmRouterCallbacks* record = CallRecord();
        return record != nullptr ? static_cast<OvmHeader*>(record->allocateMessage(record->context, size, this))
                                 : nullptr;
    }
    const char* GetServerName() override { return "Threaded"; }
    // The note is made in its own scope, so the lock is free again before the gate: a handler held
    // there must not block HandledSoFar. The base call comes last because the message may be
    // answered or freed in it, and its fields must not be read after that.
    void DispatchMessage(OvmHeader* message) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_handled.push_back(Handled{message->commandId, message->invokeId, std::this_thread::get_id()});
        }
        // Only invoke id 1 can be held. The tests give other messages other ids, so those pass
        // while the gate is closed.
        if (gate != nullptr && message->invokeId == 1)
            gate->PassWhenOpen();
        COvmThreadPortR0::DispatchMessage(message);
    }

    // Hands out a copy, so a caller can go through it while the worker is still adding entries.
    std::vector<Handled> HandledSoFar()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_handled;
    }
    // A message counts from the moment its handler is entered. Its answer may not be out yet and
    // its memory may still be in use when this returns.
    bool WaitHandled(size_t count)
    {
        return Eventually([&] { return HandledSoFar().size() >= count; });
    }
    void* WorkerThread() const { return m_pThread; }
    bool HasEvent() const { return m_pEvent != nullptr; }
    bool StopAsked() const { return m_nStop != 0; }

    // Set before the port opens: the handler of the message with invoke id 1 waits at it.
    CGate* gate = nullptr;

private:
    std::mutex m_lock;
    std::vector<Handled> m_handled;
};

class ThreadPort : public testing::Test
{
protected:
    // Bounds the timed waits, so a worker that hangs fails a test instead of blocking the run.
    // Tests that force a stop to time out set this limit again afterwards.
    void SetUp() override { NrpTest::LimitTimedWaits(20000); }
    // Lets the router finish its deliveries before the members they use are destroyed.
    void TearDown() override { router.WaitIdle(); }

    // A message to the port from a sender nobody registered: the port's answers are recorded
    // by the router and freed.
    OvmHeader* Message(CTestThreadPort& to, uint16_t command, uint32_t invokeId, uint32_t error = 0)
    {
        OvmHeader* message = to.AllocMessage(32);
        // The port's own net id serves both ends. For port 856 the message goes from 4000 to 856,
        // and an answer goes back to 4000.
        OvmAddr own;
        to.GetOwnAddr(&own);
        *message = OvmHeader{own, OvmAddr{own.netId, 4000}, command, 0, 0, error, invokeId};
        return message;
    }
    OvmRouterCallbacks* Record() { return record.Record(); }
    // Gives the open port's worker a message (invoke id 1) to be busy with, held at the gate
    // until it is opened: queued for it and woken through its event, opened by its name (the CE
    // build would never queue one itself). True once the worker is inside its handler.
    bool KeepWorkerBusy(CTestThreadPort& port, CGate& gate)
    {
        // The gate is closed and handed to the port before the push. The worker reads the pointer
        // when it dispatches, which it cannot do before the message is in the queue.
        gate.Hold(true);
        port.gate = &gate;
        if (!port.Queue()->Push(Message(port, kNotHandled, 1)))
            return false;
        // Built from the number the port really has, since the router may have changed it at
        // opening. Port 862 gives the prefix followed by 862_NEW_OVMCMD_ARRIVED.
        std::string name = std::string(NRP_PORT_EVENT_PREFIX) + std::to_string(port.GetOwnPort()) +
                           "_NEW_OVMCMD_ARRIVED";
        COsNamedEvent wake(name.c_str());
        if (!wake.IsValid())
            return false;
        // Push only stores the message; an idle worker sleeps on the event and would not look at
        // the queue without this.
        wake.Set();
        bool inside = gate.WaitForOneInside();
        wake.Close();
        return inside;
    }

    // Opens the port and closes it while its worker is held at the gate, the stop timing out.
    // True once the port is closed and the worker was left running.
    bool CloseLeavingTheWorkerBusy(CTestThreadPort& port, CGate& gate)
    {
        if (port.Open(Record()) != 1u || !KeepWorkerBusy(port, gate))
            return false;
        // Must come after the worker is inside its handler and right before Close, because it
        // applies to the next stop, which is the one Close makes.
        NrpTest::TimeOutNextWorkerStop();
        port.Close();
        NrpTest::LimitTimedWaits(20000);
        return port.LeftAWorker();
    }

    // The order matters: the record is built from the runtime and the router is a reference into
    // it, so the runtime has to be made first and destroyed last.
    HcPlatform::CSimRuntime runtime;
    HcPlatform::CRtRouterRecord record{runtime};
    CRtRouter& router = runtime.Router();
};

TEST_F(ThreadPort, TableOfOperationsAfterThePortBase)
{
    // The numbers are positions in the table of virtual methods and run without a gap from 29 to
    // 44. The thread port's own six start at 39, right after those of the callback port. Inserting
    // or reordering a virtual method shifts every number behind it and fails here.
    EXPECT_EQ(SlotOf(&COvmCallbackPortR0::DeletingDestructor), 29u);
    EXPECT_EQ(SlotOf(&COvmCallbackPortR0::DispatchMessage), 30u);
    EXPECT_EQ(SlotOf(&COvmCallbackPortR0::Open), 31u);
    EXPECT_EQ(SlotOf(&COvmCallbackPortR0::Close), 32u);
    EXPECT_EQ(SlotOf(&COvmCallbackPortR0::RecordAllocMessage), 33u);
    EXPECT_EQ(SlotOf(&COvmCallbackPortR0::RecordPassA), 34u);
    EXPECT_EQ(SlotOf(&COvmCallbackPortR0::RecordFreeMessage), 35u);
    EXPECT_EQ(SlotOf(&COvmCallbackPortR0::RuntimeEntryCall), 36u);
    EXPECT_EQ(SlotOf(&COvmCallbackPortR0::RecordPassB), 37u);
    EXPECT_EQ(SlotOf(&COvmCallbackPortR0::RecordServiceQuery), 38u);
    EXPECT_EQ(SlotOf(&COvmThreadPortR0::StopWorker), 39u);
    EXPECT_EQ(SlotOf(&COvmThreadPortR0::GetServerName), 40u);
    EXPECT_EQ(SlotOf(&COvmThreadPortR0::SetRouterFlag), 41u);
    EXPECT_EQ(SlotOf(&COvmThreadPortR0::ClearRouterFlag), 42u);
    EXPECT_EQ(SlotOf(&COvmThreadPortR0::GetRouterFlag), 43u);
    EXPECT_EQ(SlotOf(&COvmThreadPortR0::WorkerMain), 44u);
}

TEST_F(ThreadPort, OpenRegistersStartsTheWorkerAndKeepsTheEntryRecord)
{
    CTestThreadPort port(851);
    EXPECT_EQ(port.PortFlags(), 0x7u) << "its flags with 0x6";
    ASSERT_EQ(port.Open(Record()), 1u);
    OvmPortInfo info = router.Registrations().at(851);
    EXPECT_EQ(info.kind, 1u);
    EXPECT_EQ(info.type, 2u);
    EXPECT_EQ(info.flags, 0x7u);
    // The setting a port registers with when SetRegistrationSetting was not called; the next test
    // replaces it with 77.
    EXPECT_EQ(info.setting, 80);
    EXPECT_STREQ(info.name, "Threaded");
    EXPECT_EQ(router.FamilyOf(851), CRtRouter::Family::Record);
    OvmNetId own;
    port.GetOwnNetId(&own);
    EXPECT_EQ(std::memcmp(own.b, Record()->netId.b, 6), 0);

    ASSERT_TRUE(port.HasWorker());
    std::vector<std::u16string> names = NrpTest::EventNamesAsked();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), std::u16string(NrpTest::kHostEventPrefix) + u"851_NEW_OVMCMD_ARRIVED");
    // Polled, because the thread may not yet run at its priority when Open returns.
    EXPECT_TRUE(Eventually([&] { return NrpTest::ThreadPriority(port.WorkerThread()) == NrpTest::kHostWorkerPriority; }));
    EXPECT_EQ(port.EntryRecord(), runtime.CallRecord().Entry());
    // Opening asks for the entry record exactly once and keeps it; EntryRecord gives back the kept
    // pointer.
    EXPECT_EQ(runtime.Log().Count("record.ServiceQuery 0x0000BF0B"), 1u);

    // Close undoes all of Open: the worker, the open result, both kept pointers and the
    // registration at the router.
    port.Close();
    EXPECT_FALSE(port.HasWorker());
    EXPECT_EQ(port.GetOpenResult(), 0u);
    EXPECT_EQ(port.CallRecord(), nullptr);
    EXPECT_EQ(port.EntryRecord(), nullptr);
    EXPECT_FALSE(router.IsRegistered(851));
    EXPECT_TRUE(runtime.Log().InOrder({"record.OpenPort 851", "record.ClosePort 851"}));
}

TEST_F(ThreadPort, TheRoutersNumberAndTheOwnSettingAreTaken)
{
    CTestThreadPort port(851);
    port.SetRegistrationSetting(77);
    // The port asks for 851 and is given 900. Its own number, the registration and the event name
    // must all follow the answer, so the event can only be named after the router has replied.
    router.RewriteNextPortNumber(900);
    ASSERT_EQ(port.Open(Record()), 1u);
    EXPECT_EQ(port.GetOwnPort(), 900);
    EXPECT_EQ(router.Registrations().at(900).setting, 77);
    EXPECT_EQ(NrpTest::EventNamesAsked().back(), std::u16string(NrpTest::kHostEventPrefix) + u"900_NEW_OVMCMD_ARRIVED");
    port.Close();
    EXPECT_FALSE(router.IsRegistered(900));
}

TEST_F(ThreadPort, OpenWithoutAWorker)
{
    // Only a refusal by the router makes Open fail. A missing worker or event still leaves an open
    // port that answers 1 and handles its messages on the calling thread.
    struct Case
    {
        const char* name;
        std::function<void(CTestThreadPort&)> before;
        uint32_t answer;
    };
    const Case cases[] = {
        {"the router refuses", [&](CTestThreadPort&) { runtime.Script().Fail("record.OpenPort", E_FAIL, 1); }, 0},
        {"no worker wanted", [](CTestThreadPort& port) { port.SetUseWorker(0); }, 1},
        {"no memory for the event", [](CTestThreadPort&) { NrpTest::FailNextHostAllocation(); }, 1},
        {"no event", [](CTestThreadPort&) { NrpTest::FailNextEventCreation(); }, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTestThreadPort port(852);
        // Runs after the port is constructed, so a failing host allocation hits the event in Open
        // and not the queue, which the constructor already has.
        c.before(port);
        EXPECT_EQ(port.Open(Record()), c.answer);
        EXPECT_EQ(port.GetOpenResult(), c.answer);
        EXPECT_FALSE(port.HasWorker());
        EXPECT_FALSE(port.HasEvent());
        EXPECT_EQ(port.EntryRecord(), nullptr);
        EXPECT_EQ(router.IsRegistered(852), c.answer != 0);
        // Raised or not, every message is handled at once.
        NrpTest::SetRaisedLevel(true);
        // Raised level would send this to a worker's queue. With no worker nobody would empty it,
        // so the message must be handled on this thread.
        port.Receive(Message(port, kNotHandled, 5));
        NrpTest::SetRaisedLevel(false);
        ASSERT_EQ(port.HandledSoFar().size(), 1u);
        EXPECT_EQ(port.HandledSoFar()[0].thread, std::this_thread::get_id());
        port.Close();
    }
}

TEST_F(ThreadPort, APortWithoutAQueueHasNoWorker)
{
    // Set before the constructor runs, so here it is the queue that gets no memory. Such a port
    // still opens, but without a worker.
    NrpTest::FailNextHostAllocation();
    CTestThreadPort port(853);
    EXPECT_EQ(port.Queue(), nullptr);
    EXPECT_EQ(port.Open(Record()), 1u);
    EXPECT_FALSE(port.HasWorker());
    port.Close();
}

TEST_F(ThreadPort, AThreadThatCannotBeMadeClosesThePortAgain)
{
    CTestThreadPort port(854);
    // Unlike a missing event, a missing thread makes Open fail. The port is registered by then, so
    // it has to be closed at the router again, and the event has to go too.
    NrpTest::FailNextThreadCreation();
    EXPECT_EQ(port.Open(Record()), 0u);
    EXPECT_EQ(port.GetOpenResult(), 0u);
    EXPECT_EQ(port.CallRecord(), nullptr);
    EXPECT_FALSE(port.HasWorker());
    EXPECT_FALSE(port.HasEvent());
    EXPECT_FALSE(router.IsRegistered(854));
    EXPECT_TRUE(runtime.Log().InOrder({"record.OpenPort 854", "record.ClosePort 854"}));
    // The entry record is asked for only once the thread exists, so this failed opening never gets
    // that far.
    EXPECT_EQ(runtime.Log().Count("record.ServiceQuery"), 0u);
}

TEST_F(ThreadPort, RouterCommandsSetAndClearTheFlagWithoutAnswer)
{
    CTestThreadPort port(855);
    ASSERT_EQ(port.Open(Record()), 1u);
    // At both levels the flag is checked right after Receive returns, with no waiting: these
    // commands are carried out in place and do not pass through the worker's queue.
    for (bool raised : {false, true})
    {
        NrpTest::SetRaisedLevel(raised);
        port.Receive(Message(port, OVM_CMD_SET_ROUTER_FLAG, 1));
        EXPECT_EQ(port.GetRouterFlag(), 1u);
        port.Receive(Message(port, OVM_CMD_CLEAR_ROUTER_FLAG, 2));
        EXPECT_EQ(port.GetRouterFlag(), 0u);
        NrpTest::SetRaisedLevel(false);
    }
    port.Receive(Message(port, OVM_CMD_SET_ROUTER_FLAG, 3));
    EXPECT_TRUE(port.HandledSoFar().empty());
    EXPECT_EQ(router.RecordMessageLedger().LiveCount(), 0u) << "each freed";
    router.WaitIdle();
    EXPECT_TRUE(router.Traffic().empty()) << "nothing answered";
    port.Close();
    EXPECT_EQ(port.GetRouterFlag(), 1u) << "the flag outlives Close";
    ASSERT_EQ(port.Open(Record()), 1u);
    EXPECT_EQ(port.GetRouterFlag(), 1u) << "and Open";
    port.Close();
}

TEST_F(ThreadPort, AtPassiveLevelAMessageIsHandledBeforeReceiveReturns)
{
    CTestThreadPort port(856);
    ASSERT_EQ(port.Open(Record()), 1u);
    port.Receive(Message(port, kNotHandled, 7));
    std::vector<CTestThreadPort::Handled> handled = port.HandledSoFar();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].thread, std::this_thread::get_id());
    router.WaitIdle();
    ASSERT_EQ(router.Traffic().size(), 1u);
    // Error 11 is the port's answer to a command it does not handle. It shows that the message
    // went through the base class and was not merely noted.
    EXPECT_EQ(router.Traffic()[0].header.errorCode, 11u);
    port.Close();
}

TEST_F(ThreadPort, AboveItTheWorkerHandlesItAfterTheEvent)
{
    CTestThreadPort port(857);
    ASSERT_EQ(port.Open(Record()), 1u);
    NrpTest::SetRaisedLevel(true);
    port.Receive(Message(port, kNotHandled, 8));
    NrpTest::SetRaisedLevel(false);
    // Handling may take place on the worker, so there is nothing to check until it has noted the
    // message.
    ASSERT_TRUE(port.WaitHandled(1));
    std::thread::id handler = port.HandledSoFar()[0].thread;
    if (NrpTest::kHostQueuesAbovePassiveLevel)
        EXPECT_NE(handler, std::this_thread::get_id());
    else
        EXPECT_EQ(handler, std::this_thread::get_id()) << "this build never queues";
    port.Close();
}

TEST_F(ThreadPort, AFullQueueAnswersError4InPlaceOrFreesWhatCarriesAnError)
{
    // Without queueing, the first message would be handled on this thread and wait at the closed
    // gate, which nobody else would open.
    if (!NrpTest::kHostQueuesAbovePassiveLevel)
        GTEST_SKIP() << "this build never queues";
    // Declared before the port and so destroyed after it: the port's destructor may still wait for
    // a worker that is using the gate.
    CGate gate;
    gate.Hold(true);
    CTestThreadPort port(858);
    port.gate = &gate;
    ASSERT_EQ(port.Open(Record()), 1u);
    NrpTest::SetRaisedLevel(true);
    port.Receive(Message(port, kNotHandled, 1));
    // The worker must have taken message 1 out of the queue before it is filled. Otherwise that
    // message would take up a place and the last one of the loop would be turned away.
    ASSERT_TRUE(gate.WaitForOneInside());
    for (uint32_t i = 0; i < COvmMsgQueue::kCapacity; ++i)
        port.Receive(Message(port, kNotHandled, 100 + i));
    EXPECT_EQ(port.Queue()->Count(), COvmMsgQueue::kCapacity);
    // Both meet a full queue. 2000 carries no error and is sent back with error 4; 2001 already
    // carries 0x705 and is freed without an answer. That leaves exactly one message in the
    // traffic.
    port.Receive(Message(port, kNotHandled, 2000));
    port.Receive(Message(port, kNotHandled, 2001, 0x705));
    NrpTest::SetRaisedLevel(false);
    router.WaitIdle();
    std::vector<CRtRouter::Delivery> traffic = router.Traffic();
    ASSERT_EQ(traffic.size(), 1u);
    EXPECT_EQ(traffic[0].header.invokeId, 2000u);
    EXPECT_EQ(traffic[0].header.errorCode, 4u);
    EXPECT_EQ(traffic[0].header.target.port, 4000) << "back to its sender, in place";
    EXPECT_NE(traffic[0].header.stateFlags & 0x1, 0);

    gate.Hold(false);
    // One message at the gate and a full queue behind it make 513. This waits until the last
    // handler is entered; Close then waits for the worker to finish it.
    ASSERT_TRUE(port.WaitHandled(1 + COvmMsgQueue::kCapacity));
    port.Close();
    router.WaitIdle();
    EXPECT_EQ(router.RecordMessageLedger().LiveCount(), 0u);
}

// 600 messages at raised level while the worker is busy: 512 wait in the queue, the rest are
// answered 4; once the worker is free it handles every queued one.
TEST_F(ThreadPort, ABusyWorkerUnderTrafficThroughTheRouter)
{
    // Stands for the sending peer: sorts the answers into error 4 and all others, and releases
    // each one, which the ledger checks at the end depend on. The counters are atomic because
    // answers arrive on other threads.
    struct CSender
    {
        static void Entry(void* context, OvmHeader* message)
        {
            CSender& self = *static_cast<CSender*>(context);
            (message->errorCode == 4 ? self.full : self.other)++;
            self.router->ReleaseMessage(reinterpret_cast<uintptr_t>(message), 0, 0);
        }
        CRtRouter* router;
        std::atomic<int> full{0};
        std::atomic<int> other{0};
        OvmReceiveRecord record{this, Entry, {0, 0}};
    } sender;
    // Set before the peer is attached, because Entry uses it for the first answer that comes in.
    sender.router = &router;
    // Makes each delivery thread start at raised level, so that messages from the router take the
    // way through the queue.
    router.SetDeliveryThreadStart([] { NrpTest::SetRaisedLevel(true); });
    const OvmAddr senderAddress{router.LocalNetId(), 4001};
    ASSERT_TRUE(router.AttachPeer(senderAddress, &sender.record));

    CGate gate;
    gate.Hold(true);
    CTestThreadPort port(859);
    port.gate = &gate;
    ASSERT_EQ(port.Open(Record()), 1u);
    OvmAddr to;
    port.GetOwnAddr(&to);
    // These messages come from the router's own ledger and not from the call record's, which is
    // why both ledgers must be empty at the end.
    auto send = [&](uint32_t invokeId) {
        OvmHeader* message = static_cast<OvmHeader*>(router.AllocateMessage(32, 0, 0));
        *message = OvmHeader{to, senderAddress, kNotHandled, 0, 0, 0, invokeId};
        router.SendMessage(message);
    };
    send(1);
    if (NrpTest::kHostQueuesAbovePassiveLevel)
        ASSERT_TRUE(gate.WaitForOneInside());
    else
        gate.Hold(false);
    // Message 1 is already at the gate. Of these 600, 512 fit into the queue and 88 are answered
    // with error 4; later 1 + 512 = 513 other answers follow, 601 in all.
    for (uint32_t i = 0; i < 600; ++i)
        send(100 + i);
    router.WaitIdle();
    if (NrpTest::kHostQueuesAbovePassiveLevel)
    {
        EXPECT_EQ(sender.full.load(), 600 - static_cast<int>(COvmMsgQueue::kCapacity));
        gate.Hold(false);
        ASSERT_TRUE(port.WaitHandled(1 + COvmMsgQueue::kCapacity));
        // WaitHandled only tells that the last handler was entered. Its answer still has to be
        // sent and delivered, so the router is drained on every try until the count fits.
        ASSERT_TRUE(Eventually([&] {
            router.WaitIdle();
            return sender.other.load() == 1 + static_cast<int>(COvmMsgQueue::kCapacity);
        }));
        for (const CTestThreadPort::Handled& handled : port.HandledSoFar())
            EXPECT_NE(handled.thread, std::this_thread::get_id());
    }
    else
    {
        EXPECT_EQ(sender.full.load(), 0);
        EXPECT_EQ(sender.other.load(), 601) << "every one handled at once and answered 11";
    }
    port.Close();
    router.WaitIdle();
    // Only after the router is idle: the peer's record lives on this stack and must not be called
    // once the test returns.
    router.DetachPeer(senderAddress);
    EXPECT_EQ(router.RecordMessageLedger().LiveCount(), 0u);
    EXPECT_EQ(router.MessageLedger().LiveCount(), 0u);
}

TEST_F(ThreadPort, AfterStopWorkerMessagesAreHandledAtOnce)
{
    CTestThreadPort port(860);
    ASSERT_EQ(port.Open(Record()), 1u);
    port.StopWorker();
    EXPECT_FALSE(port.HasWorker());
    EXPECT_FALSE(port.HasEvent());
    EXPECT_TRUE(router.IsRegistered(860)) << "the port stays open";
    NrpTest::SetRaisedLevel(true);
    // Raised level, yet handled here: with the worker gone the port must not queue, or the message
    // would stay there.
    port.Receive(Message(port, kNotHandled, 9));
    NrpTest::SetRaisedLevel(false);
    ASSERT_EQ(port.HandledSoFar().size(), 1u);
    EXPECT_EQ(port.HandledSoFar()[0].thread, std::this_thread::get_id());
    // A second stop, and a Close after it, must cope with a worker that has already gone.
    port.StopWorker();
    port.Close();
    EXPECT_FALSE(router.IsRegistered(860));
}

TEST_F(ThreadPort, CloseOfAPortNeverOpenedDoesNothingAndAClosedPortOpensAgain)
{
    CTestThreadPort port(861);
    port.Close();
    // Close does not even reach the router when there is no registration to give back.
    EXPECT_EQ(runtime.Log().Count("record.ClosePort"), 0u);
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(port.Open(Record()), 1u);
        EXPECT_TRUE(port.HasWorker());
        NrpTest::SetRaisedLevel(true);
        port.Receive(Message(port, kNotHandled, 10 + round));
        NrpTest::SetRaisedLevel(false);
        // The list of handled messages is not cleared by Close, so the second round waits for two.
        ASSERT_TRUE(port.WaitHandled(round + 1));
        port.Close();
    }
    EXPECT_EQ(runtime.Log().Count("record.ClosePort 861"), 2u);
}

// A worker that does not end in time keeps its event and queue until it has ended, which the
// port's destruction waits for; meanwhile messages are handled at once.
TEST_F(ThreadPort, AWorkerThatOutlivesTheStopIsWaitedForAtDestruction)
{
    // Kept outside the block so that it outlives the port, whose destruction waits for a worker
    // that may still be leaving the gate.
    CGate gate;
    {
        CTestThreadPort port(862);
        ASSERT_EQ(port.Open(Record()), 1u);
        ASSERT_TRUE(KeepWorkerBusy(port, gate));
        NrpTest::TimeOutNextWorkerStop();
        port.StopWorker();
        EXPECT_TRUE(port.LeftAWorker());
        EXPECT_FALSE(port.HasWorker());
        NrpTest::LimitTimedWaits(20000);
        NrpTest::SetRaisedLevel(true);
        // Id 2 is not held at the gate. With id 1 this thread would wait there itself and never
        // reach the line that opens it.
        port.Receive(Message(port, kNotHandled, 2));
        NrpTest::SetRaisedLevel(false);
        EXPECT_EQ(port.HandledSoFar().back().thread, std::this_thread::get_id()) << "handled at once";
        port.StopWorker();
        EXPECT_TRUE(port.LeftAWorker()) << "a second stop leaves it as it is";

        // The worker finishes its message while the port is still open, then ends.
        gate.Hold(false);
        // Two answers are due: the one to message 2, handled on this thread, and the one the
        // worker sends for message 1 once the gate is open.
        ASSERT_TRUE(Eventually([&] {
            router.WaitIdle();
            return router.Traffic().size() == 2;
        }));
        // Its answer is out, but it still frees the message: it has ended before the close.
        ASSERT_EQ(NrpWaitForPortWorker(port.WorkerThread(), 20000), 0u);
        port.Close();
        EXPECT_FALSE(router.IsRegistered(862));
    }
    router.WaitIdle();
    EXPECT_EQ(router.RecordMessageLedger().LiveCount(), 0u);
}

// Closed while a worker left by a stop that timed out is still inside a handler: the worker
// still answers and frees through the record, which the port keeps until that worker has ended.
TEST_F(ThreadPort, AWorkerLeftByATimedOutCloseStillAnswersThroughTheRecord)
{
    CGate gate;
    {
        CTestThreadPort port(867);
        ASSERT_TRUE(CloseLeavingTheWorkerBusy(port, gate));
        EXPECT_FALSE(router.IsRegistered(867));
        EXPECT_EQ(port.CallRecord(), Record()) << "kept for the worker";
        // The port is already closed at the router, so a second Close must not report it again;
        // the count after the block stays at 1.
        port.Close();
        // Has to come before the end of the block: the destructor waits for the worker, which
        // cannot end while the gate is closed.
        gate.Hold(false);
    }
    EXPECT_EQ(runtime.Log().Count("record.ClosePort 867"), 1u) << "closed at the router once";
    router.WaitIdle();
    ASSERT_EQ(router.Traffic().size(), 1u) << "the worker's answer";
    EXPECT_EQ(router.Traffic()[0].header.invokeId, 1u);
    EXPECT_EQ(router.RecordMessageLedger().LiveCount(), 0u) << "its message freed through the record";
}

// Opening again waits for a worker left by a timed-out Close and takes the new record.
TEST_F(ThreadPort, APortClosedWithAWorkerLeftOpensAgainOnceItHasEnded)
{
    CGate gate;
    CTestThreadPort port(868);
    ASSERT_TRUE(CloseLeavingTheWorkerBusy(port, gate));
    // Open waits for the old worker, so the gate must be opened first or this thread would wait
    // for a handler that it is holding itself.
    gate.Hold(false);
    ASSERT_EQ(port.Open(Record()), 1u);
    EXPECT_FALSE(port.LeftAWorker());
    EXPECT_TRUE(port.HasWorker());
    port.Close();
    // The last Close ended its worker in time, so nothing needs the record any longer and it is
    // let go at once, unlike after the timed-out one.
    EXPECT_EQ(port.CallRecord(), nullptr);
    EXPECT_EQ(runtime.Log().Count("record.ClosePort 868"), 2u);
    router.WaitIdle();
    ASSERT_EQ(router.Traffic().size(), 1u);
    EXPECT_EQ(router.RecordMessageLedger().LiveCount(), 0u);
}

// Deliveries through the router go on while the port opens and closes over and over: none of
// them uses the wake-up event once it is freed, and every message is answered and freed.
TEST_F(ThreadPort, DeliveriesRacingCloseNeverUseAFreedEvent)
{
    // At raised level a delivery queues its message and sets the event, which is the path that
    // collides with Close taking the event away.
    router.SetDeliveryThreadStart([] { NrpTest::SetRaisedLevel(true); });
    CTestThreadPort port(869);
    // Written out by hand because messages are also sent while the port is closed and has no
    // registration.
    const OvmAddr to{router.LocalNetId(), 869};
    const OvmAddr from{router.LocalNetId(), 4000};
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        for (uint32_t sent = 0; sending; ++sent)
        {
            OvmHeader* message = static_cast<OvmHeader*>(router.AllocateMessage(32, 0, 0));
            *message = OvmHeader{to, from, kNotHandled, 0, 0, 0, 100 + sent};
            router.SendMessage(message);
            // Waits after every eighth message, those with sent at 7, 15, 23 and so on, so that
            // the backlog of deliveries stays small.
            if (sent % 8 == 7)
                router.WaitIdle();
        }
    });
    for (int round = 0; round < 200; ++round)
    {
        if (port.Open(Record()) != 1u)
        {
            // ADD_FAILURE and break, not ASSERT: a return from here would destroy the sender while
            // it is still joinable, and that ends the whole program.
            ADD_FAILURE() << "round " << round;
            break;
        }
        // Gives deliveries a chance to arrive while the port is open; otherwise most rounds could
        // close it before one gets in.
        std::this_thread::yield();
        port.Close();
    }
    // The order matters: first no new messages, then the sender gone, then the router drained.
    // Checked any earlier, the ledgers could still hold messages on their way.
    sending = false;
    sender.join();
    router.WaitIdle();
    EXPECT_FALSE(port.HasEvent());
    EXPECT_EQ(port.Queue()->Count(), 0u) << "nothing queued behind the stop";
    EXPECT_EQ(router.RecordMessageLedger().LiveCount(), 0u);
    EXPECT_EQ(router.MessageLedger().LiveCount(), 0u);
}

// Close while the worker is inside a handler and more messages wait for it: the worker
// finishes that one, frees the rest unhandled and ends, and Close returns once it has.
TEST_F(ThreadPort, CloseEndsABusyWorkerAndFreesWhatStillWaits)
{
    CGate gate;
    CTestThreadPort port(866);
    ASSERT_EQ(port.Open(Record()), 1u);
    ASSERT_TRUE(KeepWorkerBusy(port, gate));
    // Pushed without setting the event, since the worker is awake and busy. Whether these are
    // handled or freed depends on what it finds when it leaves its handler.
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_TRUE(port.Queue()->Push(Message(port, kNotHandled, 10 + i)));

    // The handler is let go only once the stop has been asked for.
    std::thread release([&] {
        // Close blocks this test's thread, so another has to open the gate. Opened before the stop
        // was asked for, the worker might go on to handle the waiting five. EXPECT and not ASSERT,
        // so that the gate is opened even if the wait fails.
        EXPECT_TRUE(Eventually([&] { return port.StopAsked(); }));
        gate.Hold(false);
    });
    port.Close();
    release.join();
    EXPECT_FALSE(port.LeftAWorker()) << "the worker ended within the wait";
    EXPECT_FALSE(port.HasWorker());
    EXPECT_FALSE(port.HasEvent());
    EXPECT_FALSE(router.IsRegistered(866));
    EXPECT_EQ(port.Queue()->Count(), 0u);
    ASSERT_EQ(port.HandledSoFar().size(), 1u) << "what waited was not handled";
    router.WaitIdle();
    ASSERT_EQ(router.Traffic().size(), 1u);
    EXPECT_EQ(router.Traffic()[0].header.invokeId, 1u);
    EXPECT_EQ(router.RecordMessageLedger().LiveCount(), 0u) << "the rest was freed";
}

TEST_F(ThreadPort, PassThroughsAndTheEntryCallGoThroughTheRecord)
{
    CTestThreadPort port(863);
    // Before the port is opened there is no record to call: the passes and the entry call answer
    // 0, and the query answers null.
    EXPECT_EQ(port.RecordPassA(1, 2, 3), 0u);
    EXPECT_EQ(port.RecordPassB(1, 2, 3), 0u);
    EXPECT_EQ(port.RuntimeEntryCall(1, 2, 3), 0u);
    EXPECT_EQ(port.RecordServiceQuery(HC_SERVICE_CODE_RUNTIME), nullptr);
    ASSERT_EQ(port.Open(Record()), 1u);
    // The two passes lie crosswise: RecordPassB uses position 72 and RecordPassA position 112.
    // Different results and arguments make a swap visible.
    record.SetPassResult(72, 0x72);
    record.SetPassResult(112, 0x112);
    runtime.CallRecord().SetEntryCallResult(0xE0);
    EXPECT_EQ(port.RecordPassB(4, 5, 6), 0x72u);
    EXPECT_EQ(port.RecordPassA(7, 8, 9), 0x112u);
    EXPECT_EQ(port.RuntimeEntryCall(10, 11, 12), 0xE0u);
    std::vector<HcPlatform::CRtRouterRecord::PassCall> calls = record.PassCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].at, 72);
    EXPECT_EQ(calls[0].a, 4u);
    EXPECT_EQ(calls[1].at, 112);
    EXPECT_EQ(calls[1].c, 9u);
    std::vector<HcPlatform::CRtCallRecord::EntryCall> entries = runtime.CallRecord().EntryCalls();
    ASSERT_EQ(entries.size(), 1u);
    // The port supplies the context itself; the caller's arguments follow it, so the second one,
    // 11, arrives as b.
    EXPECT_EQ(entries[0].context, Record()->context) << "with the router's context";
    EXPECT_EQ(entries[0].b, 11u);
    port.Close();
}

TEST_F(ThreadPort, MessagesFollowTheAllocationRule)
{
    CTestThreadPort port(864);
    ASSERT_EQ(port.Open(Record()), 1u);
    // With no runtime allocator bound, an open port takes its messages from the record. While one
    // is bound it comes first, though the port still has its record.
    OvmHeader* fromRecord = port.AllocMessage(48);
    EXPECT_TRUE(router.RecordMessageLedger().IsLive(fromRecord));
    port.FreeMessage(fromRecord);
    {
        HcPlatform::CBindRuntimeAllocator bound(runtime.Allocator());
        OvmHeader* fromRuntime = port.AllocMessage(48);
        EXPECT_TRUE(runtime.Allocator().Served(fromRuntime));
        // Freed while the allocator is still bound, so the message goes back to where it came
        // from.
        port.FreeMessage(fromRuntime);
    }
    port.Close();
    HcPlatform::CBindRuntimeAllocator bound(runtime.Allocator());
    // The port is closed and has no record, so only the bound allocator can supply this message.
    // Send cannot deliver it and must free it, since the caller has given it up.
    OvmHeader* orphan = port.AllocMessage(32);
    EXPECT_EQ(port.Send(orphan), 0u) << "no record: nothing handed over, the message freed";
    EXPECT_EQ(runtime.Allocator().LiveCount(), 0u);
}

// A device behind a threaded port answers a client behind an object-bound port; above passive
// level (as the router delivers here) its worker does the work.
TEST_F(ThreadPort, ADeviceBehindAThreadedPortAnswersThroughTheRouter)
{
    router.SetDeliveryThreadStart([] { NrpTest::SetRaisedLevel(true); });
    NrpTest::CThreadDevicePort<> server(865, "Server");
    NrpTest::CObjDevicePort<NrpTest::CConfirmedDevice> client(0, "Client");
    ASSERT_EQ(server.Open(Record()), 1u);
    ASSERT_EQ(client.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    OvmAddr to;
    server.GetOwnAddr(&to);
    // Each round sends a write with an even invoke id and a read with the odd one after it: 0 and
    // 1 up to 98 and 99, so 100 answers are due.
    for (uint32_t i = 0; i < 50; ++i)
    {
        EXPECT_EQ(client.WriteControlRequest(&to, 2 * i, 6, 0, 0, nullptr), 0u);
        EXPECT_EQ(client.ReadStateRequest(&to, 2 * i + 1), 0u);
    }
    ASSERT_TRUE(client.WaitFor(100));
    std::vector<std::string> lines = client.Lines();
    // The answers come in the order of the requests, so each line stands at its invoke id. The
    // last read gives back the 6 that the writes stored.
    EXPECT_EQ(lines[0], "WriteControl 0 0");
    EXPECT_EQ(lines[99], "ReadState 99 0 6 0");
    router.WaitIdle();
    server.Close();
    client.Close();
    EXPECT_EQ(router.RecordMessageLedger().LiveCount(), 0u);
    EXPECT_EQ(router.MessageLedger().LiveCount(), 0u);
}
}  // namespace
