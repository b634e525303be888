/*
 * Exercises the simulated runtime as a module would: through broker lookups, the call record,
 * interface table positions, cycle callers and logger events. The handlers at the top stand for
 * the module's side and expose their reference counts, so a test can see each reference the
 * runtime takes or gives back. Faults surface as test failures, which the tests that provoke them
 * catch with EXPECT_NONFATAL_FAILURE. The fixture's runtime checks its balance when it is
 * destroyed, so a test must return its references and remove its registrations before it ends.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HcSimRuntime.h"

using namespace HcPlatform;

namespace
{
// A module-side object that only counts its references.
class CCountedHandler final : public IHcCycleHandler
{
public:
    // The count starts at 0 and reaching 0 again deletes nothing, so handlers can live on the
    // stack and be inspected after the last release.
    uint32_t AddRef() override { return ++count; }
    HRESULT QueryInterface(const HcGuid& iid, void** object) override
    {
        *object = nullptr;
        if (iid != IID_IHcUnknown && iid != IID_IHcCycleHandler)
            return HC_E_NRP_QUERY_INTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    uint32_t Release() override { return --count; }
    HRESULT CycleUpdate(IHcCycleTask* task) override
    {
        uint32_t cycleTime = 0;
        HRESULT result = task->GetCycleTime(&cycleTime);
        // A failed query is kept as 0, so the list has one entry for each cycle, whatever its
        // result.
        cycleTimes.push_back(HcSucceeded(result) ? cycleTime : 0);
        return result;
    }

    uint32_t count = 0;
    std::vector<uint32_t> cycleTimes;
};

// A handler whose cycle raises what it is given.
class CRaisingHandler final : public IHcCycleHandler
{
public:
    uint32_t AddRef() override { return ++count; }
    HRESULT QueryInterface(const HcGuid&, void** object) override
    {
        *object = nullptr;
        return HC_E_NRP_QUERY_INTERFACE;
    }
    uint32_t Release() override { return --count; }
    HRESULT CycleUpdate(IHcCycleTask*) override
    {
        // The two ways out differ in kind: a plain C++ int, or an exception raised through the
        // runtime with a code. The frame has to tell them apart.
        if (unknown)
            throw 7;
        HcRaiseException(HC_EXC_OUT_OF_MEMORY);
    }

    uint32_t count = 0;
    bool unknown = false;
};

// The runtime is built anew for each test and destroyed after its body, where the balance check
// runs. A forgotten Release therefore fails the test that caused it.
class SimRuntimeTest : public testing::Test
{
protected:
    CSimRuntime runtime;
};

TEST_F(SimRuntimeTest, TheBrokerHoldsAReferenceWhileRegistered)
{
    CCountedHandler object;
    CRtBroker& broker = runtime.Broker();
    EXPECT_EQ(broker.RegisterObject(0x03050001, &object), S_OK);
    EXPECT_EQ(object.count, 1u);
    // A taken id is refused, be it a module's or one of the runtime's own. Refused calls take no
    // reference, which is why the lookup below brings the count to 2 and not higher.
    EXPECT_EQ(broker.RegisterObject(0x03050001, &object), E_FAIL);
    EXPECT_EQ(broker.RegisterObject(HC_OID_LOGGER, &object), E_FAIL);

    void* found = nullptr;
    EXPECT_EQ(broker.GetObjectInterface(0x03050001, IID_IHcCycleHandler, &found), S_OK);
    EXPECT_EQ(found, static_cast<IHcCycleHandler*>(&object));
    EXPECT_EQ(object.count, 2u);
    object.Release();
    // A non-null start value shows that a failed lookup clears the pointer; beginning with null
    // would prove nothing.
    found = reinterpret_cast<void*>(1);
    EXPECT_EQ(broker.GetObjectInterface(0x03050001, IID_IHcLogger, &found), HC_E_NRP_QUERY_INTERFACE);
    EXPECT_EQ(found, nullptr);

    EXPECT_EQ(broker.UnregisterObject(0x03050001), S_OK);
    // The broker gave back the reference it took at registration. The one from the lookup was
    // returned above.
    EXPECT_EQ(object.count, 0u);
    EXPECT_EQ(broker.UnregisterObject(0x03050001), HC_E_NRP_NOT_FOUND);
}

TEST_F(SimRuntimeTest, TheBrokerFindsTheRuntimeObjects)
{
    struct Case
    {
        uint32_t objectId;
        HcGuid iid;
        const CRtObject* object;
    };
    // Needed before the table is built, since the caller is known to the broker only after this
    // call.
    CRtCycleCaller& caller = runtime.AddCycleCaller(0x03010010);
    // The router appears twice because one object answers for two interfaces; both lookups must
    // count on the same reference counter.
    const Case cases[] = {
        {HC_OID_ROUTER, IID_IOvmRouter, &runtime.Router()},
        {HC_OID_ROUTER, IID_IHcMemoryServices2, &runtime.Router()},
        {HC_OID_LOGGER, IID_IHcLogger, &runtime.Logger()},
        {HC_OID_OS_SERVICES, IID_IHcOsServices, &runtime.OsServices()},
        {0x03010010, IID_IHcCycleCaller, &caller},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.objectId);
        IHcUnknown* found = nullptr;
        // Each interface pointer is taken as an IHcUnknown, which works because these interfaces
        // begin with the same base operations. Release can then be called without knowing the
        // exact type.
        ASSERT_EQ(runtime.Broker().GetObjectInterface(c.objectId, c.iid, reinterpret_cast<void**>(&found)), S_OK);
        // One reference is the runtime's own and one belongs to the pointer just found.
        EXPECT_EQ(c.object->RefCount(), 2u);
        found->Release();
        EXPECT_EQ(c.object->RefCount(), 1u);
    }
    runtime.Withdraw(HC_OID_LOGGER);
    void* found = reinterpret_cast<void*>(1);
    EXPECT_EQ(runtime.Broker().GetObjectInterface(HC_OID_LOGGER, IID_IHcLogger, &found), HC_E_NRP_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    // The log counts attempts and not successes: one lookup in the loop and one after the
    // withdrawal make 2.
    EXPECT_EQ(runtime.Log().Count("broker.GetObjectInterface " + Hex32(HC_OID_LOGGER)), 2u);
}

TEST_F(SimRuntimeTest, ScriptedFailuresAndNullAnswers)
{
    // Lets one call through, fails the one after it and is then spent, so the three lookups below
    // give S_OK, E_FAIL and S_OK.
    runtime.Script().Fail("broker.GetObjectInterface", E_FAIL, 1, 1);
    void* found = nullptr;
    EXPECT_EQ(runtime.Broker().GetObjectInterface(HC_OID_LOGGER, IID_IHcLogger, &found), S_OK);   // skipped
    static_cast<IHcLogger*>(found)->Release();
    EXPECT_EQ(runtime.Broker().GetObjectInterface(HC_OID_LOGGER, IID_IHcLogger, &found), E_FAIL);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(runtime.Broker().GetObjectInterface(HC_OID_LOGGER, IID_IHcLogger, &found), S_OK);   // used up
    static_cast<IHcLogger*>(found)->Release();

    // Success with a null pointer is a separate case from failure: a caller that tests only the
    // result would go on to use null.
    runtime.Script().AnswerNull("broker.GetObjectInterface");
    EXPECT_EQ(runtime.Broker().GetObjectInterface(HC_OID_LOGGER, IID_IHcLogger, &found), S_OK);
    EXPECT_EQ(found, nullptr);
    runtime.Script().Clear("broker.GetObjectInterface");
    // Neither the failed lookup nor the null answer took a reference on the logger.
    EXPECT_EQ(runtime.Logger().RefCount(), 1u);
}

TEST_F(SimRuntimeTest, TheCallRecordAnswersTheEntryRecord)
{
    OvmRouterCallbacks* record = runtime.CallRecord().Record();
    ASSERT_NE(record->serviceQuery, nullptr);
    // The context is read as a 64-bit word, which is zero before the first query.
    EXPECT_EQ(*static_cast<uint64_t*>(record->context), 0u);
    void* answer = record->serviceQuery(record->context, HC_SERVICE_CODE_RUNTIME, 5, 6);
    ASSERT_EQ(answer, runtime.CallRecord().Entry());
    // The third pointer-sized word of the answer gives the broker.
    IHcUnknown* runtimeInterface = static_cast<IHcUnknown**>(answer)[2];
    void* broker = nullptr;
    ASSERT_EQ(runtimeInterface->QueryInterface(IID_IHcObjectBroker, &broker), S_OK);
    EXPECT_EQ(broker, static_cast<IHcObjectBroker*>(&runtime.Broker()));
    static_cast<IHcObjectBroker*>(broker)->Release();

    // One above the runtime's service code, which the log line at the end shows as 0x0000BF0B. A
    // code the record does not serve gets null.
    EXPECT_EQ(record->serviceQuery(record->context, 0xBF0C, 0, 0), nullptr);
    runtime.Script().AnswerNull("record.ServiceQuery", 1);
    EXPECT_EQ(record->serviceQuery(record->context, HC_SERVICE_CODE_RUNTIME, 0, 0), nullptr);
    // The unserved query and the scripted null are recorded too, next to the one that was
    // answered.
    ASSERT_EQ(runtime.CallRecord().QueryCalls().size(), 3u);
    EXPECT_EQ(runtime.CallRecord().QueryCalls()[0].a, 5u);
    EXPECT_EQ(runtime.CallRecord().QueryCalls()[0].b, 6u);
    EXPECT_EQ(runtime.Log().Count("record.ServiceQuery 0x0000BF0B 0x5 0x6"), 1u);
}

TEST_F(SimRuntimeTest, TheRouterOffersTheChosenMemoryServices)
{
    CRtRouter& router = runtime.Router();
    void* services = nullptr;
    ASSERT_EQ(router.QueryInterface(IID_IHcMemoryServices2, &services), S_OK);
    IHcAllocator* allocator = nullptr;
    IHcAllocator2* allocator2 = nullptr;
    EXPECT_EQ(static_cast<IHcMemoryServices2*>(services)->GetAllocator(&allocator), S_OK);
    EXPECT_EQ(static_cast<IHcMemoryServices2*>(services)->GetAllocator2(&allocator2), S_OK);
    // The address is converted to the interface type on each side of the comparison, so both
    // checks hold even where the two interfaces lie at different offsets in the allocator.
    EXPECT_EQ(allocator, &runtime.Allocator());
    EXPECT_EQ(allocator2, &runtime.Allocator());
    static_cast<IHcMemoryServices2*>(services)->Release();

    // The first flag governs the older interface and the second the newer one. Here the newer is
    // refused while the older is still found; with both false neither is.
    router.OfferMemoryServices(true, false);
    EXPECT_EQ(router.QueryInterface(IID_IHcMemoryServices2, &services), HC_E_NRP_QUERY_INTERFACE);
    ASSERT_EQ(router.QueryInterface(IID_IHcMemoryServices, &services), S_OK);
    static_cast<IHcMemoryServices*>(services)->Release();
    router.OfferMemoryServices(false, false);
    EXPECT_EQ(router.QueryInterface(IID_IHcMemoryServices, &services), HC_E_NRP_QUERY_INTERFACE);
}

// Operations reached by their table position, as a caller compiled elsewhere reaches them.
TEST_F(SimRuntimeTest, OperationsSitAtTheirTablePositions)
{
    // The conversion to the interface pointer selects the table that is read. Positions count from
    // 0 within that interface, so adding or reordering virtual operations in it would make these
    // calls land elsewhere.
    IOvmRouter* router = &runtime.Router();
    using Pass = HRESULT (*)(IOvmRouter*, uintptr_t, uintptr_t, uintptr_t);
    // A result of its own for position 15 shows that the call arrived there and not at a neighbour
    // that answers S_OK.
    runtime.Router().SetPassResult(15, 0x15);
    // The entry is a plain function pointer, so the object has to be passed by hand as the first
    // argument.
    EXPECT_EQ(TableEntry<Pass>(router, 10)(router, 1, 2, 3), S_OK);
    EXPECT_EQ(TableEntry<Pass>(router, 15)(router, 4, 5, 6), 0x15);
    EXPECT_EQ(TableEntry<Pass>(router, 18)(router, 7, 8, 9), S_OK);
    const std::vector<CRtRouter::PassCall>& calls = runtime.Router().PassCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, 10);
    EXPECT_EQ(calls[1].slot, 15);
    // The call passed 4, 5 and 6. Finding 5 in the second field shows that the arguments after the
    // object were not shifted.
    EXPECT_EQ(calls[1].b, 5u);
    EXPECT_EQ(calls[2].slot, 18);

    using Allocate = void* (*)(IOvmRouter*, uintptr_t, uintptr_t, uintptr_t);
    using Free = void (*)(IOvmRouter*, uintptr_t, uintptr_t, uintptr_t);
    // Allocation at position 8 and release at 9 must work on the same ledger: the block is live
    // after the first and gone after the second.
    void* message = TableEntry<Allocate>(router, 8)(router, 64, 0, 0);
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(runtime.Router().MessageLedger().IsLive(message));
    TableEntry<Free>(router, 9)(router, reinterpret_cast<uintptr_t>(message), 0, 0);
    EXPECT_EQ(runtime.Router().MessageLedger().LiveCount(), 0u);

    IHcObjectBroker* broker = &runtime.Broker();
    using Get = HRESULT (*)(IHcObjectBroker*, uint32_t, const HcGuid&, void**);
    void* logger = nullptr;
    EXPECT_EQ(TableEntry<Get>(broker, 5)(broker, HC_OID_LOGGER, IID_IHcLogger, &logger), S_OK);
    EXPECT_EQ(logger, static_cast<IHcLogger*>(&runtime.Logger()));
    using Release = uint32_t (*)(IHcLogger*);
    // Position 2 is Release, after AddRef and QueryInterface. It returns 1 because only the
    // runtime's own reference is left.
    EXPECT_EQ(TableEntry<Release>(logger, 2)(static_cast<IHcLogger*>(logger)), 1u);

    IHcOsServices* os = &runtime.OsServices();
    using Flag = HRESULT (*)(IHcOsServices*, uint32_t*, uintptr_t, uintptr_t);
    using Hold = HRESULT (*)(IHcOsServices*, uint32_t*);
    runtime.OsServices().SetOsFlag(0);
    runtime.OsServices().SetHoldFlag(7);
    // Starts at 1 so that the 0 written by the call is visible, and so that the value found on
    // entry can be recognised in the record below.
    uint32_t word = 1;
    EXPECT_EQ(TableEntry<Flag>(os, 21)(os, &word, 0, 0), S_OK);
    EXPECT_EQ(word, 0u);
    // Answers 7 where position 21 gave 0, so swapping the two neighbouring operations would show.
    EXPECT_EQ(TableEntry<Hold>(os, 20)(os, &word), S_OK);
    EXPECT_EQ(word, 7u);
    // Keeps what the caller's word held before it was overwritten. The call at position 20 adds
    // nothing here.
    EXPECT_EQ(runtime.OsServices().OsFlagWordsOnEntry(), std::vector<uint32_t>{1});

    // The task is reached through its caller, whose own reference on it must be back at 1 when the
    // runtime goes.
    CRtCycleCaller& caller = runtime.AddCycleCaller(0x03010010);
    IHcCycleTask* task = &caller.Task();
    using CycleTime = HRESULT (*)(IHcCycleTask*, uint32_t*);
    caller.Task().SetCycleTime(2500);
    EXPECT_EQ(TableEntry<CycleTime>(task, 4)(task, &word), S_OK);
    EXPECT_EQ(word, 2500u);
}

TEST_F(SimRuntimeTest, TheCycleCallerHoldsItsHandlersAndRunsCycles)
{
    CRtCycleCaller& caller = runtime.AddCycleCaller(0x03010010);
    caller.Task().SetCycleTime(1000);
    CCountedHandler handler;
    HcCycleCookie cookie{};
    EXPECT_EQ(caller.AddModule(&cookie, &handler, 0, 0), S_OK);
    EXPECT_EQ(handler.count, 1u);
    // The caller fills the cookie on success. It has to be kept, since removal is done with it.
    EXPECT_NE(cookie.words[0], 0u);

    // One result for each registered handler, so a single handler gives a list of one.
    EXPECT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    // The failure hits the next cycle's query. The handler passes the result on as its own answer
    // and notes 0 for the cycle time, which gives the list 1000, 0.
    runtime.Script().Fail("task.GetCycleTime", E_FAIL, 1);
    EXPECT_EQ(caller.RunCycle(), std::vector<HRESULT>{E_FAIL});
    EXPECT_EQ(handler.cycleTimes, (std::vector<uint32_t>{1000, 0}));

    // The same words at a different address are refused, so a module must hand back the very
    // cookie that AddModule filled. The handler stays registered and keeps its reference.
    HcCycleCookie other = cookie;
    EXPECT_NONFATAL_FAILURE(caller.RemoveModule(&other), "did not fill");
    EXPECT_EQ(handler.count, 1u);
    EXPECT_EQ(caller.RemoveModule(&cookie), S_OK);
    EXPECT_EQ(handler.count, 0u);
    EXPECT_TRUE(caller.RunCycle().empty());
}

// A raise in a module's cycle stops at the runtime's frame: the cycle goes on with the next
// handler, the raising one answers E_FAIL and stays registered, and the first raise is kept.
TEST_F(SimRuntimeTest, WhatAModuleRaisesStopsAtTheRuntimesFrame)
{
    CRtCycleCaller& caller = runtime.AddCycleCaller(0x03010010);
    CRaisingHandler raising;
    CCountedHandler counted;
    HcCycleCookie first{};
    HcCycleCookie second{};
    ASSERT_EQ(caller.AddModule(&first, &raising, 0, 0), S_OK);
    // Registered after the raising handler on purpose: it can only run if the cycle survives the
    // raise before it.
    ASSERT_EQ(caller.AddModule(&second, &counted, 0, 0), S_OK);
    EXPECT_FALSE(runtime.Frame().Raised());

    EXPECT_EQ(caller.RunCycle(), (std::vector<HRESULT>{E_FAIL, S_OK}));
    EXPECT_EQ(counted.cycleTimes.size(), 1u);
    EXPECT_EQ(caller.Registrations().size(), 2u);
    ASSERT_TRUE(runtime.Frame().Raised());
    CRtExceptionFrame::Raise raise = runtime.Frame().First();
    // The frame keeps the name of the operation during which the raise happened, along with its
    // kind and code.
    EXPECT_EQ(raise.operation, "CycleUpdate");
    EXPECT_TRUE(raise.runtimeException);
    EXPECT_EQ(raise.code, HC_EXC_OUT_OF_MEMORY);

    // Later raises are counted; the first stays the one to report.
    raising.unknown = true;
    EXPECT_EQ(caller.RunCycle(), (std::vector<HRESULT>{E_FAIL, S_OK}));
    EXPECT_EQ(runtime.Frame().RaiseCount(), 2u);
    EXPECT_EQ(runtime.Frame().First().code, HC_EXC_OUT_OF_MEMORY);
    runtime.Frame().Clear();
    // The second argument is what Call returns when the function raises. The lambda needs its
    // stated return type, because a body that only throws would be deduced as void.
    EXPECT_EQ(runtime.Frame().Call("Probe", -1, [] () -> int { throw 7; }), -1);
    EXPECT_FALSE(runtime.Frame().First().runtimeException);
    EXPECT_EQ(runtime.Frame().First().operation, "Probe");
    EXPECT_EQ(runtime.Frame().Call("Probe", -1, [] { return 3; }), 3);
    // Clear also reset the counter: of the two calls since then only the first raised.
    EXPECT_EQ(runtime.Frame().RaiseCount(), 1u);

    // Both handlers have to come off before the test ends; the runtime reports any that are still
    // registered when it is destroyed.
    EXPECT_EQ(caller.RemoveModule(&first), S_OK);
    EXPECT_EQ(caller.RemoveModule(&second), S_OK);
    EXPECT_EQ(raising.count, 0u);
}

TEST_F(SimRuntimeTest, TheLoggerReadsTheListAndKeepsItsEvents)
{
    CRtAllocator allocator("payloads");
    // Makes HcMemAllocate below draw from the local allocator. It is declared after that allocator
    // and is therefore undone before the allocator goes.
    CBindRuntimeAllocator binding(allocator);
    CRtLogger& logger = runtime.Logger();

    struct CList final : IHcArgList
    {
        uint32_t AddRef() override { return ++count; }
        HRESULT QueryInterface(const HcGuid&, void**) override { return E_NOTIMPL; }
        uint32_t Release() override { return --count; }
        // The comma stores the value first and then yields S_OK as the returned result.
        HRESULT GetCount(uint32_t* n) override { return *n = 2, S_OK; }
        HRESULT GetEntries(const HcArgEntry** out) override { return *out = entries, S_OK; }
        HRESULT GetTotalSize(uint32_t* n) override { return *n = 7, S_OK; }
        HRESULT GetData(const uint8_t** out) override
        {
            *out = reinterpret_cast<const uint8_t*>("ab\0cde\0");
            return S_OK;
        }
        // Each entry gives type, offset and length into the data. The first covers bytes 0 to 2
        // and the second bytes 3 to 6, both with their terminating zero, which adds up to the
        // total of 7.
        HcArgEntry entries[2] = {{HC_ARG_TYPE_TEXT, 0, 3}, {HC_ARG_TYPE_TEXT, 3, 4}};
        // Starts at 1 for the test's own reference, since the list lives on the stack.
        uint32_t count = 1;
    } list;

    // In this mode the logger holds the list for as long as the event lives: the count goes to 2
    // on creation and back to 1 when the event dies.
    logger.SetArgumentUse(CRtLogger::ArgumentUse::Keep);
    EventRecord record{EVENTCLASS_HcFilter, 7, 3};
    IHcEvent* event = nullptr;
    ASSERT_EQ(logger.CreateEventObject(&record, 7, 3, &list, &event), S_OK);
    // The texts are joined without their terminators, "ab" and "cde".
    EXPECT_EQ(logger.LastEvent().text, "abcde");
    EXPECT_EQ(list.count, 2u);

    IHcEventMessage* message = nullptr;
    ASSERT_EQ(event->GetMessage(&message), S_OK);
    void* copy = HcMemAllocate(4, nullptr, 0);
    // Four bytes take the terminating zero along with the three letters.
    std::memcpy(copy, "xyz", 4);
    // Hands the copy over to the message. The test does not free it; the message does when it
    // goes.
    EXPECT_EQ(message->SetPayload(HC_PAYLOAD_TYPE_TEXT, copy, 4), S_OK);
    message->Release();
    // Releasing the message pointer did not end the message, because the event still holds it and
    // with it the payload.
    EXPECT_EQ(allocator.LiveCount(), 1u);
    EXPECT_EQ(event->Release(), 0u);   // the message dies with it, and gives the copy back
    EXPECT_EQ(allocator.LiveCount(), 0u);
    EXPECT_EQ(list.count, 1u);
    EXPECT_FALSE(logger.LastEvent().IsAlive());
    // The logger's note of the event outlives the event object, so it can still report a use after
    // the last release.
    EXPECT_NONFATAL_FAILURE(logger.LastEvent().Send(0), "after the last release");
}

// A module image with an OS layer of its own allocates payload copies from the runtime allocator
// while attached; the runtime gives those back to that allocator, not through its own HcMemFree.
TEST_F(SimRuntimeTest, PayloadsServedByTheRuntimeAllocatorGoBackToIt)
{
    EventRecord record{EVENTCLASS_HcFilter, 7, 3};
    IHcEvent* event = nullptr;
    // An event may be created without an argument list; null is accepted here.
    ASSERT_EQ(runtime.Logger().CreateEventObject(&record, 7, 3, nullptr, &event), S_OK);
    IHcEventMessage* message = nullptr;
    ASSERT_EQ(event->GetMessage(&message), S_OK);
    void* first = runtime.Allocator().Allocate(4, nullptr, 0);
    void* second = runtime.Allocator().Allocate(4, nullptr, 0);
    EXPECT_EQ(message->SetPayload(HC_PAYLOAD_TYPE_TEXT, first, 4), S_OK);
    EXPECT_EQ(message->SetPayload(HC_PAYLOAD_TYPE_TEXT, second, 4), S_OK);
    // Setting a second payload frees the first at once, through the allocator that served it. The
    // runtime's constructor made that allocator known to the logger.
    EXPECT_EQ(runtime.Allocator().freeCalls, std::vector<void*>{first});
    message->Release();
    event->Release();
    // The second payload was freed with the event's last release.
    EXPECT_EQ(runtime.Allocator().LiveCount(), 0u);
}

// Held by pointer so that a test can place the destruction, and the fault it reports, inside the
// macro that expects it.
CSimRuntime* Leaking = nullptr;

TEST(SimRuntimeBalanceTest, AReferenceLeftAtTheEndIsAFault)
{
    Leaking = new CSimRuntime;
    Leaking->Logger().AddRef();
    EXPECT_NONFATAL_FAILURE(delete Leaking, "logger: 2 references at the end");
    Leaking = new CSimRuntime;
    // Gives up the runtime's own reference, which takes the count from 1 to 0. The calls after it
    // then act on an object that counts as released, though its memory is still there.
    EXPECT_NONFATAL_FAILURE(Leaking->OsServices().Release(), "released more often than referenced");
    EXPECT_NONFATAL_FAILURE(Leaking->OsServices().GetSystemTime(0, 0), "called after the last release");
    EXPECT_NONFATAL_FAILURE(Leaking->OsServices().Release(), "Release after the last release");
    // The OS services stand at 0 instead of 1, so the destructor would report them a second time.
    Leaking->SkipBalanceCheck();
    delete Leaking;
    Leaking = nullptr;
}

TEST(CallLogTest, FindsEntriesInOrder)
{
    CRtCallLog log;
    log.Add("broker.RegisterObject 0x00000001");
    log.Add("logger.CreateEventObject 0x00003002 3");
    log.Add("broker.UnregisterObject 0x00000001");
    EXPECT_EQ(log.Count("broker."), 2u);
    // The search begins at index 1, passes the logger entry there and finds the third entry at
    // index 2.
    EXPECT_EQ(log.Find("broker.", 1), 2u);
    EXPECT_EQ(log.Find("router."), CRtCallLog::npos);
    EXPECT_TRUE(log.InOrder({"broker.Register", "logger.", "broker.Unregister"}));
    // Both entries exist but in the opposite order, at 1 and 0, so presence alone is not enough.
    EXPECT_FALSE(log.InOrder({"logger.", "broker.Register"}));
}
}  // namespace
