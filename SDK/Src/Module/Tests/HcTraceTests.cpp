/*
 * Checks how a filter turns result codes and method steps into logger events, against a simulated
 * runtime that counts allocations, calls and references. A result code becomes an event record,
 * the object's name and the method text become a one-entry argument list, and the logger makes an
 * event object from the two. A result event is sent if its severity reaches the trace level and it
 * differs from the last one sent; a method trace is sent at level 0 alone and carries its outcome
 * text as a message payload. The filter keeps the newest event of both kinds, so reference counts
 * and live blocks show whether older ones are let go.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FtrTestFilter.h"

using namespace FtrTest;
using HcPlatform::CRtEvent;
using HcPlatform::CRtLogger;

namespace
{
constexpr const char kCallText[] = "HcFilterHcCom::CHcFtrTest::Call() ";
constexpr const char kSoText[] = "HcFilterHcCom::CHcFtrTest::SetObjStateSO() ";
constexpr const char kSoDone[] = "HcFilterHcCom::CHcFtrTest::SetObjStateSO() " HC_TRACE_SUCCEEDED;

TEST(ResultToEventTest, ClassCodeAndSeverity)
{
    struct Case
    {
        // True where the event gets the filter's event class; otherwise the class is expected to
        // be all zero.
        uint32_t code;
        bool filterClass;
        uint32_t eventCode;
        int16_t severity;
    };
    // A code with all the bits of 0xA5320000 set belongs to the filter class, and just those bits
    // are taken out: 0xA5323002 becomes 0x3002 and 0xFFFF0001 becomes 0x5ACD0001. Other codes stay
    // whole. The severity is 3 when the top bit marks a failure and 0 for a success code.
    const Case cases[] = {
        {0xA5323002, true, 0x3002, 3},
        {0xA5322015, true, 0x2015, 3},
        {0xA5320000, true, 0x0000, 3},
        {0xFFFF0001, true, 0x5ACD0001, 3},
        {0xA5310000, false, 0xA5310000, 3},   // one bit of the mask missing
        {0x98110703, false, 0x98110703, 3},
        {0xE8910102, false, 0xE8910102, 3},
        {0x80004005, false, 0x80004005, 3},
        {0x00000001, false, 1, 0},
        {0x00000000, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EventRecord event = ResultToEvent(static_cast<HRESULT>(c.code));
        EXPECT_EQ(event.eventClass, c.filterClass ? EVENTCLASS_HcFilter : HcGuid{});
        EXPECT_EQ(event.code, c.eventCode);
        EXPECT_EQ(event.severity, c.severity);
    }
}

TEST(TraceArgsTest, OneTextEntryOverExactlyItsBytes)
{
    HcPlatform::CRtAllocator allocator;
    // Declared after the allocator, so it is destroyed first and the binding does not outlast the
    // object it points to.
    HcPlatform::CBindRuntimeAllocator binding(allocator);
    CTraceArgs* list = CTraceArgs::CreateForText("abc");
    ASSERT_NE(list, nullptr);
    // The three blocks are the list object, its entry array and its text bytes; the last is 4
    // bytes, "abc" with its terminator.
    ASSERT_EQ(allocator.allocateCalls.size(), 3u);
    EXPECT_EQ(allocator.allocateCalls[1].size, sizeof(HcArgEntry));
    EXPECT_EQ(allocator.allocateCalls[2].size, 4u);
    // The first AddRef answers 1, so a new list starts at 0 and belongs to nobody until a holder
    // takes a reference.
    EXPECT_EQ(list->AddRef(), 1u);

    uint32_t count = 0;
    uint32_t total = 0;
    const HcArgEntry* entries = nullptr;
    const uint8_t* data = nullptr;
    EXPECT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(list->GetEntries(&entries), S_OK);
    EXPECT_EQ(list->GetTotalSize(&total), S_OK);
    EXPECT_EQ(list->GetData(&data), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(entries[0].type, HC_ARG_TYPE_TEXT);
    EXPECT_EQ(entries[0].offset, 0u);
    EXPECT_EQ(entries[0].size, 4u);
    EXPECT_EQ(std::memcmp(data, "abc", 4), 0);
    // It has room for no second entry.
    EXPECT_FALSE(list->AddText("d"));
    list->GetCount(&count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(list->GetCount(nullptr), E_POINTER);

    // A non-null start value shows that the refused query writes null. This list refuses even
    // IID_IHcUnknown.
    void* answer = reinterpret_cast<void*>(1);
    EXPECT_EQ(list->QueryInterface(IID_IHcUnknown, &answer), HC_E_NRP_QUERY_INTERFACE);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(list->QueryInterface(IID_IHcArgList, &answer), S_OK);
    EXPECT_EQ(answer, static_cast<IHcArgList*>(list));
    // One reference came from AddRef and one from the successful query, so the second Release
    // reaches 0 and gives back all three blocks.
    EXPECT_EQ(list->Release(), 1u);
    EXPECT_EQ(list->Release(), 0u);
    EXPECT_EQ(allocator.LiveCount(), 0u);
}

TEST(TraceArgsTest, EachMissingBlockGivesNoListAndLeaksNothing)
{
    HcPlatform::CRtAllocator allocator;
    HcPlatform::CBindRuntimeAllocator binding(allocator);
    for (uint64_t failing = 1; failing <= 3; ++failing)
    {
        SCOPED_TRACE(failing);
        // The count starts at the next allocation. With 2 or 3 the earlier blocks already exist
        // and have to be given back before null is returned.
        allocator.Ledger().FailNthCall(failing);
        EXPECT_EQ(CTraceArgs::CreateForText("text"), nullptr);
        EXPECT_EQ(allocator.LiveCount(), 0u);
    }
}

class TraceTest : public FilterTest
{
protected:
    // The base class and its runtime are built before this member, so the reference can be bound
    // here.
    CRtLogger& logger = runtime.Logger();

    void SetUp() override
    {
        // The base set-up has to come first, since the lines below use filter. The name set here
        // is the "Filter1." at the start of the event texts.
        FilterTest::SetUp();
        ASSERT_EQ(filter->HcSetObjectName("Filter1"), S_OK);
        filter->TakeLogger(&logger);
    }

    // Counts the events that were sent, while EventCount() also includes those that were made and
    // then held back.
    size_t Sent() const { return logger.SentEvents().size(); }
};

TEST_F(TraceTest, AResultEventCarriesItsRecordAndText)
{
    filter->m_nTraceLevel = 3;
    filter->ReportResult(FTR_E_NOT_CONFIGURED, kCallText);
    ASSERT_EQ(logger.EventCount(), 1u);
    CRtEvent& event = logger.Event(0);
    EXPECT_EQ(event.record.eventClass, EVENTCLASS_HcFilter);
    EXPECT_EQ(event.record.code, 0x3002u);
    EXPECT_EQ(event.record.severity, 3);
    EXPECT_EQ(event.code, 0x3002u);
    EXPECT_EQ(event.severity, 3);
    EXPECT_EQ(event.text, std::string("Filter1.") + kCallText);
    EXPECT_EQ(event.entryCount, 1u);
    // The size in the list includes the terminator, which the string's size() leaves out.
    EXPECT_EQ(event.totalSize, event.text.size() + 1);
    EXPECT_EQ(event.SendCount(), 1);
    EXPECT_EQ(event.LastSendFlags(), 0u);
    // A result event leaves its message alone; only a method trace prepares one.
    EXPECT_EQ(event.Message().PrepareCount(), 0);
    // Two separate records: the pointer follows the newest event object, sent or not, while
    // m_lastSentEvent changes only on a send and is what a repeat is compared with.
    EXPECT_EQ(filter->m_pLastResultEvent, static_cast<IHcEvent*>(&event));
    EXPECT_EQ(filter->m_lastSentEvent.code, 0x3002u);
    EXPECT_EQ(logger.MalformedArgumentLists(), 0);
}

TEST_F(TraceTest, ARepeatedEventIsSentOnce)
{
    filter->m_nTraceLevel = 3;
    filter->ReportResult(FTR_E_NOT_CONFIGURED, kCallText);
    filter->ReportResult(FTR_E_NOT_CONFIGURED, kCallText);
    // The repeat is held back only at the sending step, so a second event object is made all the
    // same.
    EXPECT_EQ(logger.EventCount(), 2u);
    EXPECT_EQ(Sent(), 1u);
    // The newer event object replaced the older one, which is gone.
    EXPECT_FALSE(logger.Event(0).IsAlive());
    EXPECT_EQ(filter->m_pLastResultEvent, static_cast<IHcEvent*>(&logger.Event(1)));
}

TEST_F(TraceTest, AnEventInBetweenLetsARepeatThrough)
{
    filter->m_nTraceLevel = 3;
    filter->ReportResult(FTR_E_NOT_CONFIGURED, kCallText);
    filter->ReportResult(FTR_E_ATTACHED, kCallText);
    filter->ReportResult(FTR_E_NOT_CONFIGURED, kCallText);
    // Only the last sent event is remembered, so the second report replaces the first one's record
    // and the third counts as new.
    EXPECT_EQ(Sent(), 3u);
}

TEST_F(TraceTest, TheTraceLevelDecidesWhatIsSent)
{
    struct Case
    {
        int16_t level;
        HRESULT result;
        bool sent;
    };
    // An event passes when its severity is not below the level. FTR_E_NOT_CONFIGURED has severity
    // 3, so it passes at 3 but not at 4; S_FALSE has severity 0, so it passes at 0 and -1 but not
    // at 3.
    const Case cases[] = {
        {4, FTR_E_NOT_CONFIGURED, false},   // the default sends nothing
        {3, FTR_E_NOT_CONFIGURED, true},
        {3, S_FALSE, false},
        {0, S_FALSE, true},
        {-1, S_FALSE, true},                 // a level of 0xFFFF compares as -1
        {0, S_OK, false},                    // equal to the zeroed last sent event
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        // A new filter for each row starts with a zeroed last sent event. With a shared one, the
        // second S_FALSE row would be held back as a repeat of the first.
        CTestFilter* object = NewFilter();
        object->TakeLogger(&logger);
        object->m_nTraceLevel = c.level;
        object->ReportResult(c.result, kCallText);
        // The event object is kept even where the row expects no send.
        ASSERT_NE(object->m_pLastResultEvent, nullptr);
        EXPECT_EQ(logger.LastEvent().SendCount(), c.sent ? 1 : 0);
        object->Release();
    }
}

TEST_F(TraceTest, AConstantRecordIsReportedAsIs)
{
    filter->m_nTraceLevel = 3;
    filter->ReportEvent(FTR_EVENT_NO_CALLER, "HcFilterHcCom::CHcFtrTest::AddModuleToCaller() ");
    ASSERT_EQ(logger.EventCount(), 1u);
    EXPECT_EQ(logger.Event(0).code, FTR_EVT_NO_CALLER);
    EXPECT_EQ(logger.Event(0).record.eventClass, EVENTCLASS_HcFilter);
    EXPECT_EQ(Sent(), 1u);
}

TEST_F(TraceTest, WithoutALoggerNothingReachesIt)
{
    CTestFilter* object = NewFilter();
    // Level 0 would let both the failure and the trace through, so the missing logger alone
    // explains the silence.
    object->m_nTraceLevel = 0;
    // Cleared after the filter is made, so that only the calls below are counted.
    runtime.Log().Clear();
    object->ReportResult(E_FAIL, kCallText);
    object->TraceMethodStep(kSoText, kSoDone);
    TraceMethod(*object, &FTR_EVENT_METHOD_TRACE, kSoText, kSoDone);
    EXPECT_EQ(runtime.Log().Count("logger."), 0u);
    EXPECT_EQ(object->m_pLastResultEvent, nullptr);
    object->Release();
}

TEST_F(TraceTest, MethodTracesOnlyAtLevelZero)
{
    // Every other level, the ones either side of 0 and the default included, traces nothing.
    const int16_t levels[] = {4, 1, 2, 3, 5, -1, INT16_MIN, INT16_MAX};
    for (int16_t level : levels)
    {
        // Unlike a result, a trace is not let through by a lower level: -1 passes results of
        // severity 0 but no trace.
        filter->m_nTraceLevel = level;
        filter->TraceMethodStep(kSoText, kSoDone);
        EXPECT_EQ(logger.EventCount(), 0u) << level;
    }
    filter->m_nTraceLevel = 0;
    filter->TraceMethodStep(kSoText, kSoDone);
    ASSERT_EQ(logger.EventCount(), 1u);
    CRtEvent& event = logger.Event(0);
    EXPECT_EQ(event.record.eventClass, EVENTCLASS_HcFilter);
    EXPECT_EQ(event.code, FTR_EVT_TRACE);
    EXPECT_EQ(event.severity, EVENT_SEVERITY_TRACE);
    // The event text is the method text; the outcome, kSoDone, travels in the message payload
    // instead.
    EXPECT_EQ(event.text, std::string("Filter1.") + kSoText);
    EXPECT_EQ(event.SendCount(), 1);
    EXPECT_EQ(filter->m_pLastTraceEvent, static_cast<IHcEvent*>(&event));
    // A trace is not a result event: the last sent result stays as it was.
    EXPECT_EQ(filter->m_lastSentEvent.code, 0u);
}

// The payload goes to a message that takes text as it is; the steps come in this order.
TEST_F(TraceTest, ATextPayloadMessageGetsTheConstantText)
{
    // The logger's messages now answer IID_IHcTextPayload, which tells the filter that it may hand
    // over its constant without copying it.
    logger.SetTextPayloadMessages(true);
    filter->m_nTraceLevel = 0;
    runtime.Log().Clear();
    // Taken before the trace: three more allocations are the list's blocks, and a copied payload
    // would show as a fourth.
    size_t calls = runtime.Allocator().allocateCalls.size();
    filter->TraceMethodStep(kSoText, kSoDone);
    ASSERT_EQ(logger.EventCount(), 1u);
    const HcPlatform::CRtEventMessage& message = logger.Event(0).Message();
    EXPECT_EQ(message.PayloadType(), HC_PAYLOAD_TYPE_TEXT);
    EXPECT_EQ(message.PayloadPointer(), static_cast<const void*>(kSoDone));
    EXPECT_EQ(message.Payload(), std::vector<uint8_t>(kSoDone, kSoDone + sizeof kSoDone));
    EXPECT_EQ(runtime.Allocator().allocateCalls.size(), calls + 3);   // the list only
    // The query only tests for the interface, so its reference is released at once. The one from
    // GetMessage is held until after Send, and the payload has to be set before Send. The payload
    // size counts the terminator.
    EXPECT_TRUE(runtime.Log().InOrder({"logger.CreateEventObject", "event#1.GetMessage", "message#1.Prepare",
                                       "message#1.QueryInterface " + HcPlatform::GuidText(IID_IHcTextPayload),
                                       "message#1.Release", "message#1.SetPayload 14 " +
                                       std::to_string(sizeof kSoDone), "event#1.Send 0", "message#1.Release"}));
    EXPECT_EQ(message.RefCount(), 1u);   // the event's own
}

TEST_F(TraceTest, AnyOtherMessageOwnsACopy)
{
    filter->m_nTraceLevel = 0;
    filter->TraceMethodStep(kSoText, kSoDone);
    ASSERT_EQ(logger.EventCount(), 1u);
    const HcPlatform::CRtEventMessage& message = logger.Event(0).Message();
    const void* copy = message.PayloadPointer();
    // A message without the text interface gets an allocated copy with the same bytes, not the
    // filter's own constant.
    EXPECT_NE(copy, static_cast<const void*>(kSoDone));
    EXPECT_TRUE(runtime.Allocator().Served(copy));
    EXPECT_EQ(message.Payload(), std::vector<uint8_t>(kSoDone, kSoDone + sizeof kSoDone));
    // The copy goes, once, when the message dies with the event. (Blocks freed before may have
    // had the same address.)
    runtime.Allocator().freeCalls.clear();
    // The filter holds the last reference to the event, so letting it go destroys the event, its
    // message and the copy.
    HcReleaseAndClear(filter->m_pLastTraceEvent);
    EXPECT_FALSE(runtime.Allocator().Served(copy));
    const std::vector<void*>& frees = runtime.Allocator().freeCalls;
    EXPECT_EQ(std::count(frees.begin(), frees.end(), copy), 1);
}

TEST_F(TraceTest, ListBlocksMissingSkipTheEvent)
{
    filter->m_nTraceLevel = 0;
    for (uint64_t failing = 1; failing <= 3; ++failing)
    {
        SCOPED_TRACE(failing);
        // Taken before both reports, so that a block left behind by a half-built list shows as a
        // difference.
        size_t live = LiveBlocks();
        runtime.Allocator().Ledger().FailNthCall(failing);
        filter->TraceMethodStep(kSoText, kSoDone);
        // The trace above has used up the planned failure, so it is set again for the result. The
        // list is built before the event, which is why the logger is not asked for one.
        runtime.Allocator().Ledger().FailNthCall(failing);
        filter->ReportResult(FTR_E_ATTACHED, kCallText);
        EXPECT_EQ(logger.EventCount(), 0u);
        EXPECT_EQ(filter->m_pLastTraceEvent, nullptr);
        EXPECT_EQ(filter->m_pLastResultEvent, nullptr);
        EXPECT_EQ(filter->m_lastSentEvent.code, 0u);
        EXPECT_EQ(LiveBlocks(), live);
    }
}

TEST_F(TraceTest, AMissingPayloadCopyLeavesTheTraceWithoutPayload)
{
    filter->m_nTraceLevel = 0;
    runtime.Allocator().Ledger().FailNthCall(4);   // list, entries, data, then the copy
    filter->TraceMethodStep(kSoText, kSoDone);
    ASSERT_EQ(logger.EventCount(), 1u);
    // Only SetPayload is skipped: the message has been prepared by then, and the event is still
    // sent.
    EXPECT_EQ(logger.Event(0).Message().PayloadCount(), 0);
    EXPECT_EQ(logger.Event(0).Message().PrepareCount(), 1);
    EXPECT_EQ(logger.Event(0).SendCount(), 1);
}

TEST_F(TraceTest, ANullEventSkipsEverythingThatNeedsIt)
{
    filter->m_nTraceLevel = 0;
    // One null answer is for the trace and one for the result; the report further down is the
    // third request and gets an event.
    runtime.Script().AnswerNull("logger.CreateEventObject", 2);
    runtime.Log().Clear();
    filter->TraceMethodStep(kSoText, kSoDone);
    filter->ReportResult(FTR_E_ATTACHED, kCallText);
    EXPECT_EQ(runtime.Log().Count("logger.CreateEventObject"), 2u);
    EXPECT_EQ(logger.EventCount(), 0u);
    // Nothing was sent, so the same result is sent once an event object is made.
    EXPECT_EQ(filter->m_lastSentEvent.code, 0u);
    filter->ReportResult(FTR_E_ATTACHED, kCallText);
    EXPECT_EQ(Sent(), 1u);
}

TEST_F(TraceTest, ANullMessageStillSendsTheTrace)
{
    filter->m_nTraceLevel = 0;
    runtime.Script().AnswerNull("event.GetMessage");
    filter->TraceMethodStep(kSoText, kSoDone);
    ASSERT_EQ(logger.EventCount(), 1u);
    // Sending needs the event only, so a missing message costs the payload and not the trace.
    EXPECT_EQ(logger.Event(0).SendCount(), 1);
    EXPECT_EQ(logger.Event(0).Message().PrepareCount(), 0);
}

// Whatever the logger does with the list's count, the list goes exactly once, when its last
// holder lets go.
TEST_F(TraceTest, TheListOutlivesNoHolderAndDiesOnce)
{
    const CRtLogger::ArgumentUse uses[] = {CRtLogger::ArgumentUse::Read, CRtLogger::ArgumentUse::AddRefRelease,
                                           CRtLogger::ArgumentUse::Keep};
    filter->m_nTraceLevel = 3;
    // Keep has to come last. Its kept list would be counted in live by a following round and then
    // freed when the older event is replaced, which would put that round three blocks out.
    for (CRtLogger::ArgumentUse use : uses)
    {
        SCOPED_TRACE(static_cast<int>(use));
        logger.SetArgumentUse(use);
        size_t live = LiveBlocks();
        filter->ReportResult(FTR_E_ATTACHED, kCallText);
        // A kept list is three blocks: the object, its entries and its data.
        size_t kept = use == CRtLogger::ArgumentUse::Keep ? 3 : 0;
        EXPECT_EQ(LiveBlocks(), live + kept);
        filter->ReportResult(FTR_E_NOT_CONFIGURED, kCallText);   // the older event dies
        // The older event's list goes as the newer event keeps its own, so the total stays the
        // same.
        EXPECT_EQ(LiveBlocks(), live + kept);
    }
}

TEST_F(TraceTest, TheEventTextIsCutAt511Characters)
{
    // The text fits 511 characters and a terminator. A name of 510 and the dot fill it, which
    // leaves nothing for the method.
    const std::string longName(510, 'n');
    const std::string method(300, 'm');
    ASSERT_EQ(filter->HcSetObjectName(longName.c_str()), S_OK);
    // The trace level does not matter here, because the event object gets its text whether or not
    // it is sent.
    filter->ReportResult(E_FAIL, method.c_str());
    EXPECT_EQ(logger.LastEvent().text, longName + ".");

    const std::string name(300, 'a');
    ASSERT_EQ(filter->HcSetObjectName(name.c_str()), S_OK);
    filter->ReportResult(E_FAIL, method.c_str());
    // 300 for the name, 1 for the dot and 210 of the method's 300 make 511.
    EXPECT_EQ(logger.LastEvent().text, name + "." + method.substr(0, 210));
    EXPECT_EQ(logger.LastEvent().text.size(), 511u);

    // A name beyond the room of the buffer keeps 510 characters.
    ASSERT_EQ(filter->HcSetObjectName(std::string(600, 'z').c_str()), S_OK);
    filter->ReportResult(E_FAIL, "x");
    EXPECT_EQ(logger.LastEvent().text, std::string(510, 'z') + ".");
}

TEST_F(TraceTest, AnAbsentNameGivesTheDotAndTheMethod)
{
    HcMemFree(filter->m_pszName);
    // Without this the report would read the name just freed.
    filter->m_pszName = nullptr;
    filter->ReportResult(E_FAIL, kCallText);
    EXPECT_EQ(logger.LastEvent().text, std::string(".") + kCallText);
}
}  // namespace
