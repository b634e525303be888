#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FtrTestFilter.h"

using namespace FtrTest;

namespace
{
using Steps = std::vector<std::string>;

constexpr uint32_t kObjectId = 0x00000123;
constexpr uint32_t kCallerId = 0x03000042;

struct ListRecord
{
    uint32_t flags;
    uint32_t pid;
    std::vector<uint8_t> data;
};

template <typename T>
ListRecord Record(uint32_t pid, T value, uint32_t flags = 0)
{
    ListRecord record{flags, pid, std::vector<uint8_t>(sizeof value)};
    std::memcpy(record.data.data(), &value, sizeof value);
    return record;
}

ListRecord Bytes(uint32_t pid, std::vector<uint8_t> data) { return ListRecord{0, pid, std::move(data)}; }

void AppendU32(std::vector<uint8_t>& list, uint32_t value)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
    list.insert(list.end(), bytes, bytes + 4);
}

// The header's words the module does not read, and the fill bytes, hold junk.
std::vector<uint8_t> MakeList(const std::vector<ListRecord>& records)
{
    std::vector<uint8_t> list(12, 0xEE);
    uint16_t count = static_cast<uint16_t>(records.size());
    std::memcpy(&list[4], &count, sizeof count);
    for (const ListRecord& record : records)
    {
        AppendU32(list, record.flags);
        AppendU32(list, record.pid);
        AppendU32(list, static_cast<uint32_t>(record.data.size()));
        list.insert(list.end(), record.data.begin(), record.data.end());
        while (list.size() % 4 != 0)
            list.push_back(0xAB);
    }
    return list;
}

// A data-area PID of area 0 at a byte offset.
constexpr uint32_t ControlBytes(uint32_t offset) { return HC_PID_DATA_AREA | offset; }

class LifeCycleTest : public FilterTest
{
protected:
    void SetUp() override
    {
        FilterTest::SetUp();
        filter->HcSetObjectId(kObjectId);
        filter->HcSetObjectName("obj");
    }

    void TearDown() override
    {
        // Whatever a test left registered goes with the object.
        runtime.Script().ClearAll();
        filter->failSteps.clear();
        filter->onStep = nullptr;
        filter->HcSetObjState(OBJSTATE_INIT, nullptr, nullptr);
        FilterTest::TearDown();
    }

    HRESULT Go(ObjectState target, const void* list = nullptr)
    {
        return filter->HcSetObjState(target, &runtime.Broker(), list);
    }

    // The state, the OP lock count and the parked target together.
    void ExpectState(ObjectState state, int32_t count, ObjectState pending = 0)
    {
        EXPECT_EQ(filter->m_nState, state);
        EXPECT_EQ(filter->m_nOpLockCount, count);
        EXPECT_EQ(filter->m_nPendingState, pending);
    }

    Steps TakeSteps()
    {
        Steps taken;
        taken.swap(filter->steps);
        filter->stepThreads.clear();
        return taken;
    }

    // Runs the function on a thread of its own and waits for it.
    template <typename Function>
    static void OnOtherThread(Function function)
    {
        std::thread other(function);
        other.join();
    }

    void AttachTo(uint32_t callerId)
    {
        filter->m_bAttachToCaller = 1;
        filter->m_nCallerOid = callerId;
    }
};

TEST_F(LifeCycleTest, OneStepAtATimeUpAndDown)
{
    EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
    EXPECT_EQ(TakeSteps(), (Steps{"IP", "PS_RT", "SO"}));
    ExpectState(OBJSTATE_OP, 1);
    EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
    EXPECT_TRUE(TakeSteps().empty());

    EXPECT_EQ(Go(OBJSTATE_INIT), S_OK);
    EXPECT_EQ(TakeSteps(), (Steps{"OS", "SP_RT", "PI"}));
    ExpectState(OBJSTATE_INIT, 0);
    EXPECT_EQ(filter->m_pBroker, nullptr);

    // Targets compare as numbers: 3 lies between PREOP and SAFEOP.
    EXPECT_EQ(Go(3), S_OK);
    EXPECT_EQ(TakeSteps(), (Steps{"IP", "PS_RT"}));
    ExpectState(OBJSTATE_SAFEOP, 0);
    EXPECT_EQ(Go(3), S_OK);
    EXPECT_EQ(TakeSteps(), (Steps{"SP_RT"}));
    ExpectState(OBJSTATE_PREOP, 0);
    EXPECT_EQ(Go(0), S_OK);
    EXPECT_EQ(TakeSteps(), (Steps{"PI"}));
    ExpectState(OBJSTATE_INIT, 0);
}

// A failing step leaves the object where it was; going up the state is set after the step,
// going down before it and put back on failure.
TEST_F(LifeCycleTest, AFailingStepLeavesTheStateAsItWas)
{
    struct Case
    {
        const char* step;
        ObjectState from;
        ObjectState target;
        Steps ran;
        ObjectState ends;
        int32_t count;
    };
    const Case cases[] = {
        {"IP", OBJSTATE_INIT, OBJSTATE_OP, {"IP"}, OBJSTATE_INIT, 0},
        {"PS_RT", OBJSTATE_INIT, OBJSTATE_OP, {"IP", "PS_RT"}, OBJSTATE_PREOP, 0},
        {"SO", OBJSTATE_INIT, OBJSTATE_OP, {"IP", "PS_RT", "SO"}, OBJSTATE_SAFEOP, 0},
        {"OS", OBJSTATE_OP, OBJSTATE_INIT, {"OS"}, OBJSTATE_OP, 1},
        {"SP_RT", OBJSTATE_OP, OBJSTATE_INIT, {"OS", "SP_RT"}, OBJSTATE_SAFEOP, 0},
        {"PI", OBJSTATE_OP, OBJSTATE_INIT, {"OS", "SP_RT", "PI"}, OBJSTATE_PREOP, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.step);
        ASSERT_EQ(Go(c.from), S_OK);
        TakeSteps();
        filter->failSteps[c.step] = E_FAIL;
        EXPECT_EQ(Go(c.target), E_FAIL);
        EXPECT_EQ(TakeSteps(), c.ran);
        ExpectState(c.ends, c.count);
        filter->failSteps.clear();
        ASSERT_EQ(Go(OBJSTATE_INIT), S_OK);
    }
}

TEST_F(LifeCycleTest, InitToPreopHoldsTheBrokerAndRegistersTheObject)
{
    EXPECT_EQ(filter->HcSetObjState(OBJSTATE_PREOP, nullptr, nullptr), E_POINTER);
    ExpectState(OBJSTATE_INIT, 0);
    EXPECT_EQ(runtime.Log().Count("broker."), 0u);

    uint32_t references = filter->m_nRefCount;
    ASSERT_EQ(Go(OBJSTATE_PREOP), S_OK);
    EXPECT_EQ(filter->m_pBroker, &runtime.Broker());
    EXPECT_EQ(runtime.Broker().RegisteredObject(kObjectId), static_cast<IHcUnknown*>(static_cast<IHcObject*>(filter)));
    EXPECT_EQ(filter->m_nRefCount, references + 1);   // the broker's own
    EXPECT_EQ(Go(OBJSTATE_INIT), S_OK);
    EXPECT_EQ(runtime.Broker().RegisteredObjectCount(), 0u);
    EXPECT_EQ(filter->m_nRefCount, references);

    // A failed registration is answered at once: nothing to undo.
    runtime.Script().Fail("broker.RegisterObject", E_FAIL, 1);
    runtime.Log().Clear();
    EXPECT_EQ(Go(OBJSTATE_OP), E_FAIL);
    ExpectState(OBJSTATE_INIT, 0);
    EXPECT_EQ(runtime.Log().Count("broker.UnregisterObject"), 0u);
    EXPECT_EQ(filter->m_pBroker, &runtime.Broker());   // held all the same

    // Without an object id nothing is registered.
    filter->HcSetObjectId(0);
    ASSERT_EQ(Go(OBJSTATE_PREOP), S_OK);
    EXPECT_EQ(runtime.Broker().RegisteredObjectCount(), 0u);
}

TEST_F(LifeCycleTest, TheListIsAppliedInTheFirstUpwardStepOnly)
{
    std::vector<uint8_t> list = MakeList({Record(PID_TestGain, 2.0)});
    ASSERT_EQ(Go(OBJSTATE_OP, list.data()), S_OK);
    EXPECT_EQ(filter->record.fGain, 2.0);
    EXPECT_EQ(filter->reconfigurations, 1);
    // Written once: a second pass would find the value equal and change nothing else.
    EXPECT_EQ(filter->classWrites, 1);

    ASSERT_EQ(Go(OBJSTATE_PREOP), S_OK);
    filter->record.fGain = 1.0;
    ASSERT_EQ(Go(OBJSTATE_OP, list.data()), S_OK);
    EXPECT_EQ(filter->record.fGain, 2.0);
    EXPECT_EQ(filter->reconfigurations, 2);

    // Down and in place it goes nowhere.
    filter->record.fGain = 1.0;
    ASSERT_EQ(Go(OBJSTATE_SAFEOP, list.data()), S_OK);
    ASSERT_EQ(Go(OBJSTATE_SAFEOP, list.data()), S_OK);
    EXPECT_EQ(filter->record.fGain, 1.0);
}

// What a class raises on the way to OP goes on to the runtime's frame; the object is left as a
// failure of that step leaves it, and the way is open again afterwards.
TEST_F(LifeCycleTest, ARaiseOnTheWayToOpLeavesNothingHalfDone)
{
    auto raises = [this](const void* list) {
        try
        {
            Go(OBJSTATE_OP, list);
        }
        catch (const HcRuntimeException& exception)
        {
            return exception.code == HC_EXC_OUT_OF_MEMORY;
        }
        return false;
    };
    uint32_t references = filter->m_nRefCount;
    filter->reconfigureRaises = true;
    std::vector<uint8_t> list = MakeList({Record(PID_TestGain, 2.0)});
    EXPECT_TRUE(raises(list.data()));
    ExpectState(OBJSTATE_INIT, 0);
    EXPECT_EQ(runtime.Broker().RegisteredObjectCount(), 0u);
    EXPECT_EQ(filter->m_nRefCount, references);

    // While registered with the cyclic caller.
    filter->reconfigureRaises = false;
    HcPlatform::CRtCycleCaller& caller = runtime.AddCycleCaller(kCallerId);
    AttachTo(kCallerId);
    ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    references = filter->m_nRefCount;
    filter->m_bConfigured = false;
    filter->reconfigureRaises = true;
    EXPECT_TRUE(raises(nullptr));
    ExpectState(OBJSTATE_SAFEOP, 0);
    EXPECT_TRUE(caller.Registrations().empty());
    EXPECT_EQ(filter->m_pCaller, nullptr);
    EXPECT_EQ(filter->m_nRefCount, references);
    EXPECT_EQ(caller.RefCount(), 1u);

    filter->reconfigureRaises = false;
    EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
    ExpectState(OBJSTATE_OP, 1);
    EXPECT_EQ(caller.Registrations().size(), 1u);
}

TEST_F(LifeCycleTest, ListRecordsOfEverySizeWalkOverTheirFill)
{
    std::vector<uint8_t> list = MakeList({
        Record<uint8_t>(PID_RunOffValue, 7),                // 1 byte, 3 fill
        Record<int16_t>(PID_TraceLevel, 2),                 // 2 bytes, 2 fill
        Bytes(ControlBytes(10), {0x31, 0x32, 0x33}),        // 3 bytes, 1 fill
        Record<uint32_t>(PID_CallerOid, kCallerId),         // 4 bytes, none
        Bytes(ControlBytes(0), {1, 2, 3, 4, 5}),            // 5 bytes, 3 fill
        Record<uint8_t>(PID_ResetOffValue, 9),
    });
    ASSERT_EQ(Go(OBJSTATE_PREOP, list.data()), S_OK);
    EXPECT_EQ(filter->m_nRunOffValue, 7);
    EXPECT_EQ(filter->m_nTraceLevel, 2);
    EXPECT_EQ(filter->m_controlArea.reserved[0], 0x31);
    EXPECT_EQ(filter->m_controlArea.reserved[2], 0x33);
    EXPECT_EQ(filter->m_controlArea.reserved[3], 0);
    EXPECT_EQ(filter->m_nCallerOid, kCallerId);
    EXPECT_EQ(filter->m_controlArea.nStartTime, 0x0504030201u);
    EXPECT_EQ(filter->m_nResetOffValue, 9);
}

// A device-protocol failure of one of the first 15 records carries its number in bits 12-15;
// the log shows the code as HcSetObjPara answered it, and no later record is applied.
TEST_F(LifeCycleTest, AFailingRecordStopsTheListAndFoldsItsNumber)
{
    struct Case
    {
        const char* name;
        ListRecord failing;
        size_t before;   // good records ahead of it
        HRESULT answer;
        std::string logged;
    };
    const Case cases[] = {
        {"wrong size, third", Record<uint32_t>(PID_TraceLevel, 1), 2, static_cast<HRESULT>(0x98113705),
         "HcSetObjPara failed ('obj' OID 0x00000123) hr = 0x98110705, PID = 0x05320012, LEN = 4"},
        {"flags, first", Record<uint8_t>(PID_RunOffValue, 1, 5), 0, static_cast<HRESULT>(0x98111702),
         "HcSetObjPara failed ('obj' OID 0x00000123) hr = 0x98110702, PID = 0x05320050, LEN = 1"},
        {"fifteenth", Record<uint32_t>(0x05327700, 1), 14, static_cast<HRESULT>(0x9811F703),
         "HcSetObjPara failed ('obj' OID 0x00000123) hr = 0x98110703, PID = 0x05327700, LEN = 4"},
        {"sixteenth", Record<uint32_t>(0x05327700, 1), 15, HC_E_NRP_INVALID_OFFSET,
         "HcSetObjPara failed ('obj' OID 0x00000123) hr = 0x98110703, PID = 0x05327700, LEN = 4"},
        {"filter code", Record(PID_TestGain, -1.0), 1, FTR_E_GAIN,
         "HcSetObjPara failed ('obj' OID 0x00000123) hr = 0xA5322010, PID = 0x05320020, LEN = 8"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<ListRecord> records;
        for (size_t i = 0; i < c.before; ++i)
            records.push_back(Record<int16_t>(PID_TraceLevel, static_cast<int16_t>(10 + i)));
        records.push_back(c.failing);
        records.push_back(Record<uint8_t>(PID_ResetOffValue, 5));
        std::vector<uint8_t> list = MakeList(records);
        filter->m_nTraceLevel = 4;
        filter->m_nResetOffValue = 0;
        runtime.Log().Clear();
        size_t texts = runtime.Broker().LogTexts().size();

        EXPECT_EQ(Go(OBJSTATE_OP, list.data()), c.answer);
        ExpectState(OBJSTATE_INIT, 0);
        EXPECT_EQ(filter->m_nTraceLevel, c.before == 0 ? 4 : static_cast<int16_t>(10 + c.before - 1));
        EXPECT_EQ(filter->m_nResetOffValue, 0);
        ASSERT_EQ(runtime.Broker().LogTexts().size(), texts + 1);
        EXPECT_EQ(runtime.Broker().LogTexts().back().level, 20u);
        EXPECT_EQ(runtime.Broker().LogTexts().back().text, c.logged);
        EXPECT_TRUE(runtime.Log().InOrder({"broker.RegisterObject", "broker.WriteLogText", "broker.UnregisterObject"}));
        EXPECT_EQ(runtime.Broker().RegisteredObjectCount(), 0u);
    }

    // From PREOP the list fails in PREOP to SAFEOP the same way, and nothing is unregistered.
    ASSERT_EQ(Go(OBJSTATE_PREOP), S_OK);
    std::vector<uint8_t> list = MakeList({Record<uint8_t>(PID_RunOffValue, 1), Record<uint32_t>(PID_RunOffValue, 1)});
    runtime.Log().Clear();
    EXPECT_EQ(Go(OBJSTATE_SAFEOP, list.data()), static_cast<HRESULT>(0x98112705));
    ExpectState(OBJSTATE_PREOP, 0);
    EXPECT_EQ(runtime.Log().Count("broker.UnregisterObject"), 0u);
    EXPECT_EQ(runtime.Broker().LogTexts().back().text,
              "HcSetObjPara failed ('obj' OID 0x00000123) hr = 0x98110705, PID = 0x05320050, LEN = 4");
}

// After a failed PREOP to INIT the broker is gone: what would have called it answers
// E_POINTER or goes on without it, and nothing reaches the released broker.
TEST_F(LifeCycleTest, NoBrokerCallAfterAFailedReturnToInit)
{
    AttachTo(kCallerId);
    runtime.AddCycleCaller(kCallerId);
    ASSERT_EQ(Go(OBJSTATE_PREOP), S_OK);
    uint32_t brokerReferences = runtime.Broker().RefCount();
    runtime.Script().Fail("broker.UnregisterObject", HC_E_NRP_NOT_FOUND, 1);
    EXPECT_EQ(Go(OBJSTATE_INIT), HC_E_NRP_NOT_FOUND);
    ExpectState(OBJSTATE_PREOP, 0);
    EXPECT_EQ(filter->m_pBroker, nullptr);
    EXPECT_EQ(runtime.Broker().RefCount(), brokerReferences - 1);

    runtime.Log().Clear();
    EXPECT_EQ(Go(OBJSTATE_INIT), E_POINTER);
    ExpectState(OBJSTATE_PREOP, 0);

    std::vector<uint8_t> failing = MakeList({Record<uint32_t>(PID_RunOffValue, 1)});
    EXPECT_EQ(Go(OBJSTATE_SAFEOP, failing.data()), static_cast<HRESULT>(0x98111705));
    EXPECT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    EXPECT_EQ(filter->m_pLogger, nullptr);
    EXPECT_EQ(Go(OBJSTATE_OP), E_POINTER);
    ExpectState(OBJSTATE_SAFEOP, 0);
    EXPECT_EQ(runtime.Log().Count("broker."), 0u);
    EXPECT_TRUE(runtime.CycleCaller(kCallerId).Registrations().empty());

    // The registration the failed unregistering left behind is the runtime's to drop.
    filter->HcSetObjectId(0);
    runtime.Broker().ReleaseRegistrations();
}

TEST_F(LifeCycleTest, OpLocksOutsideOp)
{
    ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    EXPECT_EQ(filter->TryLockOp(), E_FAIL);
    ExpectState(OBJSTATE_SAFEOP, 0);
    EXPECT_EQ(filter->UnlockOp(), HC_E_NRP_INVALID_STATE);
    ExpectState(OBJSTATE_SAFEOP, 0);

    // LockOp first brings the object to OP, registering it on the way.
    AttachTo(kCallerId);
    runtime.AddCycleCaller(kCallerId);
    TakeSteps();
    EXPECT_EQ(filter->LockOp(), S_OK);
    EXPECT_EQ(TakeSteps(), (Steps{"SO", "AddModuleToCaller"}));
    ExpectState(OBJSTATE_OP, 2);
    EXPECT_EQ(runtime.CycleCaller(kCallerId).Registrations().size(), 1u);

    EXPECT_EQ(filter->UnlockOp(), S_OK);
    ExpectState(OBJSTATE_OP, 1);
    // No lock is held any more: a further unlock is refused and costs OP nothing.
    EXPECT_EQ(filter->UnlockOp(), HC_E_NRP_INVALID_STATE);
    ExpectState(OBJSTATE_OP, 1);
    EXPECT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    ExpectState(OBJSTATE_SAFEOP, 0);
    EXPECT_TRUE(runtime.CycleCaller(kCallerId).Registrations().empty());

    // From INIT without a broker there is no way to OP.
    ASSERT_EQ(Go(OBJSTATE_INIT), S_OK);
    EXPECT_EQ(filter->LockOp(), E_POINTER);
    ExpectState(OBJSTATE_INIT, 0);
}

TEST_F(LifeCycleTest, TheLastUnlockCompletesAParkedChangeOnItsThread)
{
    ASSERT_EQ(Go(OBJSTATE_OP), S_OK);
    ASSERT_EQ(filter->TryLockOp(), S_OK);
    TakeSteps();
    EXPECT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    EXPECT_EQ(TakeSteps(), (Steps{"OnLeaveOpPending"}));
    ExpectState(OBJSTATE_OP, 1, OBJSTATE_SAFEOP);

    // Parked, the object is still in OP: it answers OP at once and grants further locks.
    EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
    ASSERT_EQ(filter->TryLockOp(), S_OK);
    ExpectState(OBJSTATE_OP, 2, OBJSTATE_SAFEOP);
    // Asked further down, the parked target moves on.
    EXPECT_EQ(Go(OBJSTATE_INIT), S_OK);
    ExpectState(OBJSTATE_OP, 2, OBJSTATE_INIT);
    EXPECT_EQ(filter->UnlockOp(), S_OK);
    ExpectState(OBJSTATE_OP, 1, OBJSTATE_INIT);
    TakeSteps();

    std::thread::id unlocker;
    HRESULT unlocked = E_FAIL;
    OnOtherThread([&] {
        unlocker = std::this_thread::get_id();
        unlocked = filter->UnlockOp();
    });
    EXPECT_EQ(unlocked, S_OK);
    EXPECT_EQ(filter->steps, (Steps{"OS", "SP_RT", "PI"}));
    for (std::thread::id ran : filter->stepThreads)
        EXPECT_EQ(ran, unlocker);
    ExpectState(OBJSTATE_INIT, 0);
    EXPECT_EQ(runtime.Broker().RegisteredObjectCount(), 0u);
}

// While SetObjStateSO runs the object is not yet in OP: no lock is granted, and a failing
// SetObjStateSO leaves nothing counted.
TEST_F(LifeCycleTest, NoLockWhileOnTheWayToOp)
{
    ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    HRESULT during = S_OK;
    filter->onStep = [&](const std::string& step) {
        if (step == "SO")
            OnOtherThread([&] { during = filter->TryLockOp(); });
    };
    filter->failSteps["SO"] = HC_E_NRP_GENERIC;
    EXPECT_EQ(Go(OBJSTATE_OP), HC_E_NRP_GENERIC);
    EXPECT_EQ(during, E_FAIL);
    ExpectState(OBJSTATE_SAFEOP, 0);

    filter->failSteps.clear();
    during = S_OK;
    EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
    EXPECT_EQ(during, E_FAIL);
    ExpectState(OBJSTATE_OP, 1);
}

// Locks dropped while the class is told of the coming change are seen by the change: it goes
// on at once instead of parking with nothing left to complete it.
TEST_F(LifeCycleTest, UnlocksDuringTheLeaveNoticeAreNotLost)
{
    ASSERT_EQ(Go(OBJSTATE_OP), S_OK);
    ASSERT_EQ(filter->TryLockOp(), S_OK);
    std::vector<HRESULT> unlocks;
    filter->onStep = [&](const std::string& step) {
        if (step == "OnLeaveOpPending")
            OnOtherThread([&] { unlocks.push_back(filter->UnlockOp()); });
    };
    TakeSteps();
    EXPECT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    EXPECT_EQ(unlocks, std::vector<HRESULT>{S_OK});
    EXPECT_EQ(TakeSteps(), (Steps{"OnLeaveOpPending", "OS"}));
    ExpectState(OBJSTATE_SAFEOP, 0);

    // The same for a change that finds one parked already; an unlock beyond the locks held is
    // refused there too.
    ASSERT_EQ(Go(OBJSTATE_OP), S_OK);
    ASSERT_EQ(filter->TryLockOp(), S_OK);
    filter->onStep = nullptr;
    ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    ExpectState(OBJSTATE_OP, 1, OBJSTATE_SAFEOP);
    unlocks.clear();
    filter->onStep = [&](const std::string& step) {
        if (step == "OnLeaveOpPending")
            OnOtherThread([&] {
                unlocks.push_back(filter->UnlockOp());
                unlocks.push_back(filter->UnlockOp());
            });
    };
    TakeSteps();
    EXPECT_EQ(Go(OBJSTATE_PREOP), S_OK);
    EXPECT_EQ(unlocks, (std::vector<HRESULT>{S_OK, HC_E_NRP_INVALID_STATE}));
    EXPECT_EQ(TakeSteps(), (Steps{"OnLeaveOpPending", "OS", "SP_RT"}));
    ExpectState(OBJSTATE_PREOP, 0);
}

// Holds each of a fixed number of threads until all have arrived, round after round.
class CBarrier
{
public:
    explicit CBarrier(int parties) : m_parties(parties) {}

    void Arrive()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const int round = m_round;
        if (++m_arrived == m_parties)
        {
            m_arrived = 0;
            ++m_round;
            m_next.notify_all();
            return;
        }
        m_next.wait(lock, [&] { return m_round != round; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_next;
    const int m_parties;
    int m_arrived = 0;
    int m_round = 0;
};

// Lockers on threads of their own against changes between SAFEOP and OP, in steps every round
// takes in the same order whatever the machine: the lockers lock at once (with TryLockOp in
// OP, or with LockOp from SAFEOP, where the first takes the object to OP), the object is asked
// back to SAFEOP and parks, and the lockers unlock at once, the last completing the change on
// its own thread. Within each step the threads race; every lock is granted in OP, and after each
// round the object is in SAFEOP with nothing counted and nothing parked.
TEST_F(LifeCycleTest, OpLockStressAgainstStateChanges)
{
    constexpr int kRounds = 40;
    constexpr int kLockers = 3;
    CBarrier step(kLockers + 1);
    std::atomic<int> granted{0};
    std::atomic<int> outsideOp{0};
    std::atomic<int> failedUnlocks{0};
    std::vector<std::thread::id> lockerIds(kLockers);
    std::vector<std::thread> lockers;
    for (int k = 0; k < kLockers; ++k)
    {
        lockers.emplace_back([&, k] {
            lockerIds[k] = std::this_thread::get_id();
            for (int round = 0; round < kRounds; ++round)
            {
                step.Arrive();   // lock
                HRESULT locked = round % 2 == 0 ? filter->TryLockOp() : filter->LockOp();
                if (locked == S_OK)
                    ++granted;
                if (filter->m_nState != OBJSTATE_OP)
                    ++outsideOp;
                step.Arrive();   // locked
                step.Arrive();   // unlock
                if (locked == S_OK && filter->UnlockOp() != S_OK)
                    ++failedUnlocks;
                step.Arrive();   // done
            }
        });
    }
    // No ASSERT from here on: the lockers wait at the steps until the last round.
    EXPECT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE(round);
        if (round % 2 == 0)
        {
            EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
        }
        TakeSteps();
        step.Arrive();   // lock
        step.Arrive();   // locked
        // Every locker holds its lock; LockOp took the object to OP exactly once.
        ExpectState(OBJSTATE_OP, kLockers + 1);
        EXPECT_EQ(std::count(filter->steps.begin(), filter->steps.end(), "SO"), round % 2 == 0 ? 0 : 1);
        EXPECT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
        ExpectState(OBJSTATE_OP, kLockers, OBJSTATE_SAFEOP);
        step.Arrive();   // unlock
        step.Arrive();   // done
        ExpectState(OBJSTATE_SAFEOP, 0);
        auto os = std::find(filter->steps.begin(), filter->steps.end(), "OS");
        EXPECT_NE(os, filter->steps.end());
        if (os != filter->steps.end())
        {
            const std::thread::id completer = filter->stepThreads[static_cast<size_t>(os - filter->steps.begin())];
            EXPECT_NE(std::find(lockerIds.begin(), lockerIds.end(), completer), lockerIds.end());
        }
    }
    for (std::thread& locker : lockers)
        locker.join();
    EXPECT_EQ(granted, kRounds * kLockers);
    EXPECT_EQ(outsideOp, 0);
    EXPECT_EQ(failedUnlocks, 0);
    filter->stateCalls.clear();
}

TEST_F(LifeCycleTest, RegistrationWithTheCyclicCaller)
{
    HcPlatform::CRtCycleCaller& caller = runtime.AddCycleCaller(kCallerId);
    AttachTo(kCallerId);
    const uint32_t two = 2;
    ASSERT_EQ(filter->HcSetObjPara(PID_InitialValueCount, sizeof two, &two, 0), S_OK);
    filter->record.pInitialValues = nullptr;
    filter->record.nInitialValuesBytes = 0;
    filter->m_controlArea = HcFtrControlArea{77, 0, 1, {1, 2, 3, 4, 5, 6}};
    ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    uint32_t references = filter->m_nRefCount;
    TakeSteps();

    EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
    EXPECT_EQ(TakeSteps(), (Steps{"SO", "AddModuleToCaller"}));
    ASSERT_EQ(caller.Registrations().size(), 1u);
    EXPECT_EQ(caller.Registrations()[0].cookie, &filter->m_cookie);
    EXPECT_EQ(caller.Registrations()[0].handler, static_cast<IHcCycleHandler*>(filter));
    EXPECT_EQ(caller.Registrations()[0].a, 0u);
    EXPECT_EQ(caller.Registrations()[0].b, 0u);
    EXPECT_EQ(filter->m_pCaller, static_cast<IHcCycleCaller*>(&caller));
    EXPECT_EQ(filter->m_nRefCount, references + 1);
    // The stored record points at the object's own values; the control area keeps only bRun.
    EXPECT_EQ(filter->record.pInitialValues, filter->m_initialValues.Data());
    EXPECT_EQ(filter->record.nInitialValuesBytes, 16u);
    EXPECT_EQ(filter->m_controlArea.nStartTime, 0u);
    EXPECT_EQ(filter->m_controlArea.bRun, 0);
    EXPECT_EQ(filter->m_controlArea.bReset, 0);
    EXPECT_EQ(filter->m_controlArea.reserved[5], 0);
    EXPECT_EQ(filter->resets, 1);
    // Not configured before: configured from the stored record, ready as the algorithm is.
    EXPECT_EQ(filter->reconfigurations, 1);
    EXPECT_TRUE(filter->m_bConfigured);

    EXPECT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    EXPECT_EQ(TakeSteps(), (Steps{"OS", "RemoveModuleFromCaller"}));
    EXPECT_TRUE(caller.Registrations().empty());
    EXPECT_EQ(filter->m_pCaller, nullptr);
    EXPECT_EQ(filter->m_nRefCount, references);

    // Configured already: no new configuration, the flag follows the algorithm.
    filter->algorithmReady = false;
    EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
    EXPECT_EQ(filter->reconfigurations, 1);
    EXPECT_FALSE(filter->m_bConfigured);
    EXPECT_EQ(Go(OBJSTATE_SAFEOP), S_OK);

    // Without the attach flag nothing is registered, reset or changed.
    filter->m_bAttachToCaller = 0;
    filter->m_controlArea.bReset = 1;
    TakeSteps();
    EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
    EXPECT_EQ(TakeSteps(), (Steps{"SO"}));
    EXPECT_EQ(filter->m_controlArea.bReset, 1);
    EXPECT_EQ(filter->resets, 2);
}

TEST_F(LifeCycleTest, RegistrationFailures)
{
    struct Case
    {
        const char* name;
        uint32_t callerId;
        const char* scripted;
        HRESULT reconfigure;
        HRESULT answer;
        Steps ran;
        bool removed;   // RemoveModule reached the caller
    };
    const Case cases[] = {
        {"no caller known", 0x03000099, nullptr, S_OK, HC_E_NRP_NOT_FOUND,
         {"SO", "AddModuleToCaller", "RemoveModuleFromCaller"}, false},
        {"AddModule fails", kCallerId, "caller.AddModule", S_OK, HC_E_NRP_GENERIC,
         {"SO", "AddModuleToCaller", "RemoveModuleFromCaller"}, false},
        {"configuration fails", kCallerId, nullptr, FTR_E_GAIN, FTR_E_GAIN,
         {"SO", "AddModuleToCaller", "RemoveModuleFromCaller"}, true},
    };
    HcPlatform::CRtCycleCaller& caller = runtime.AddCycleCaller(kCallerId);
    ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AttachTo(c.callerId);
        if (c.scripted != nullptr)
            runtime.Script().Fail(c.scripted, HC_E_NRP_GENERIC, 1);
        filter->reconfigureResult = c.reconfigure;
        filter->m_bConfigured = false;
        filter->resets = 0;
        filter->m_controlArea.bReset = 1;
        runtime.Log().Clear();
        TakeSteps();

        EXPECT_EQ(Go(OBJSTATE_OP), c.answer);
        EXPECT_EQ(TakeSteps(), c.ran);
        ExpectState(OBJSTATE_SAFEOP, 0);
        EXPECT_EQ(runtime.Log().Count("caller.RemoveModule"), c.removed ? 1u : 0u);
        EXPECT_TRUE(caller.Registrations().empty());
        EXPECT_EQ(filter->m_pCaller, nullptr);
        EXPECT_FALSE(filter->m_bConfigured);
        EXPECT_EQ(filter->m_controlArea.bReset, 0);
        EXPECT_EQ(filter->resets, 1);
    }
}

// Method traces at trace level 0, set by the list in INIT to PREOP: every traced step in order,
// and the result events of a registration without a caller id.
TEST_F(LifeCycleTest, MethodTracesOfTheTransitions)
{
    runtime.AddCycleCaller(kCallerId);
    AttachTo(kCallerId);
    std::vector<uint8_t> list = MakeList({Record<int16_t>(PID_TraceLevel, 0)});
    ASSERT_EQ(Go(OBJSTATE_OP, list.data()), S_OK);
    ASSERT_EQ(Go(OBJSTATE_INIT), S_OK);

    const char* const kPrefix = "HcFilterHcCom::CHcFtrTest::";
    const std::vector<std::string> expected = {
        "SetObjStatePS_RT() >>> ",          "SetObjStatePS_RT() <<< Succeeded",
        "SetObjStateSO() >>> ",             "AddModuleToCaller() >>> ",
        "AddModuleToCaller() <<< Succeeded", "SetObjStateSO() <<< Succeeded",
        "SetObjStateOS() >>> ",             "RemoveModuleFromCaller() >>> ",
        "RemoveModuleFromCaller() <<< Succeeded", "SetObjStateOS() <<< Succeeded",
        "SetObjStateSP_RT() >>> ",          "SetObjStateSP_RT() <<< Succeeded",
    };
    HcPlatform::CRtLogger& logger = runtime.Logger();
    ASSERT_EQ(logger.EventCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(expected[i]);
        HcPlatform::CRtEvent& event = logger.Event(i);
        std::string payload(event.Message().Payload().begin(), event.Message().Payload().end());
        EXPECT_EQ(payload, kPrefix + expected[i] + std::string(1, '\0'));
        std::string method = expected[i].substr(0, expected[i].find("() ") + 3);
        EXPECT_EQ(event.text, "obj." + (kPrefix + method));
        EXPECT_EQ(event.code, 1u);
        EXPECT_EQ(event.severity, 1);
        EXPECT_EQ(event.SendCount(), 1);
    }

    // No caller id: the result event 0x1006, answer 0, and no closing trace.
    filter->m_nCallerOid = 0;
    ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    size_t before = logger.EventCount();
    EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
    ASSERT_EQ(logger.EventCount(), before + 4);
    HcPlatform::CRtEvent& noCaller = logger.Event(before + 2);
    EXPECT_EQ(noCaller.record.eventClass, EVENTCLASS_HcFilter);
    EXPECT_EQ(noCaller.code, 0x1006u);
    EXPECT_EQ(noCaller.severity, 3);
    EXPECT_EQ(noCaller.text, "obj.HcFilterHcCom::CHcFtrTest::AddModuleToCaller() ");
    EXPECT_EQ(noCaller.SendCount(), 1);
    std::string last(logger.LastEvent().Message().Payload().begin(), logger.LastEvent().Message().Payload().end());
    EXPECT_EQ(last, std::string("HcFilterHcCom::CHcFtrTest::SetObjStateSO() <<< Succeeded") + '\0');
    EXPECT_TRUE(runtime.CycleCaller(kCallerId).Registrations().empty());

    // A failing list in PREOP to SAFEOP closes with "<<< Failed".
    ASSERT_EQ(Go(OBJSTATE_PREOP), S_OK);
    std::vector<uint8_t> failing = MakeList({Record<uint32_t>(PID_RunOffValue, 1)});
    EXPECT_NE(Go(OBJSTATE_SAFEOP, failing.data()), S_OK);
    last.assign(logger.LastEvent().Message().Payload().begin(), logger.LastEvent().Message().Payload().end());
    EXPECT_EQ(last, std::string("HcFilterHcCom::CHcFtrTest::SetObjStatePS_RT() <<< Failed") + '\0');
}

// At any level but 0 the transitions trace nothing; 0 set by the list traces them all (above).
TEST_F(LifeCycleTest, TransitionsTraceNothingAtOtherLevels)
{
    runtime.AddCycleCaller(kCallerId);
    AttachTo(kCallerId);
    for (int16_t level : {int16_t{1}, int16_t{3}, int16_t{4}, int16_t{-1}})
    {
        SCOPED_TRACE(level);
        std::vector<uint8_t> list = MakeList({Record<int16_t>(PID_TraceLevel, level)});
        size_t before = runtime.Logger().EventCount();
        ASSERT_EQ(Go(OBJSTATE_OP, list.data()), S_OK);
        ASSERT_EQ(Go(OBJSTATE_INIT), S_OK);
        EXPECT_EQ(filter->m_nTraceLevel, level);
        EXPECT_EQ(runtime.Logger().EventCount(), before);
    }
}

TEST_F(LifeCycleTest, TheWayToOpAndBackKeepsEveryCountBalanced)
{
    runtime.AddCycleCaller(kCallerId);
    AttachTo(kCallerId);
    uint32_t references = filter->m_nRefCount;
    ASSERT_EQ(Go(OBJSTATE_OP), S_OK);
    ASSERT_EQ(Go(OBJSTATE_INIT), S_OK);
    EXPECT_EQ(filter->m_nRefCount, references);
    EXPECT_EQ(filter->m_pBroker, nullptr);
    EXPECT_EQ(filter->m_pCaller, nullptr);
    // The logger stays until the object goes; every other runtime object is back at its own.
    EXPECT_EQ(runtime.Logger().RefCount(), 2u);
    EXPECT_EQ(runtime.Broker().RefCount(), 1u);
    EXPECT_EQ(runtime.CycleCaller(kCallerId).RefCount(), 1u);
}
}  // namespace
