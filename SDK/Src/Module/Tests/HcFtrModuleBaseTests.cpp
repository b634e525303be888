/*
 * GoogleTest cases that pin the binary contract of a filter object: id comparison, interface
 * queries, reference counting, table positions, identity and name operations, event ownership and
 * teardown. Most tests work on the `filter` that the FilterTest fixture provides holding one
 * reference, and on the `runtime` whose allocator, logger and broker record what the filter does
 * to them. The tests provoke a change through an interface and then read both the filter's own
 * fields and those records. Failures of allocation are armed in the allocator's ledger just before
 * the call that should meet them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FtrTestFilter.h"

using namespace FtrTest;

namespace
{
// Adds nothing to FilterTest; it gives these tests a suite of their own, because GoogleTest wants
// one fixture class per suite name.
class ObjectModelTest : public FilterTest
{
};

// The id is taken by value, so the shared constant stays unchanged. The index counts bytes in
// memory order and must be below 16.
HcGuid WithByte(HcGuid id, size_t index, uint8_t value)
{
    reinterpret_cast<uint8_t*>(&id)[index] = value;
    return id;
}

TEST(HcGuidTest, LayoutAndComparisonOfBothHalves)
{
    // Comparing raw bytes pins the memory layout itself. Comparing two ids with HcIsEqualGuid
    // would still succeed if both had the same wrong layout.
    const uint8_t expected[16] = {0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64};
    EXPECT_EQ(0, std::memcmp(&IID_IHcObjectBroker, expected, 16));
    const uint8_t lastEvent[16] = {0xD0, 0x6D, 0xA8, 0x1F, 0xEC, 0x45, 0xCF, 0x4B,
                                   0xBE, 0x15, 0xE6, 0x02, 0x82, 0x82, 0x46, 0xDB};
    EXPECT_EQ(0, std::memcmp(&IID_IHcLastEvent, lastEvent, 16));
    // Changing one byte at a time proves that all 16 take part in the comparison. This relies on
    // 0x5A not occurring in the id, since replacing a byte by itself would leave the ids equal.
    for (size_t i = 0; i < 16; ++i)
        EXPECT_FALSE(HcIsEqualGuid(IID_IHcObject, WithByte(IID_IHcObject, i, 0x5A))) << "byte " << i;
    EXPECT_TRUE(HcIsEqualGuid(IID_IHcObject, HcObjectModelId(0x12)));
}

// Answer, pointer and count change for every interface id the object is asked for.
TEST_F(ObjectModelTest, QueryInterfaceAnswersInTableOrder)
{
    struct Case
    {
        const char* name;
        HcGuid iid;
        // The casts in the table matter: the base parts of the filter lie at different addresses,
        // so a plain address of the object would not match every interface.
        void* expected;   // null: not supported
    };
    // The first three ids expect the same pointer, the IHcObject part. The last two rows alter a
    // single byte, at either end of the id, so a lookup that compared just one half would wrongly
    // find a match.
    const Case cases[] = {
        {"Unknown", IID_IHcUnknown, static_cast<IHcObject*>(filter)},
        {"ObjectBase", IID_IHcObjectBase, static_cast<IHcObject*>(filter)},
        {"Object", IID_IHcObject, static_cast<IHcObject*>(filter)},
        {"DataAreaAccess", IID_IHcDataAreaAccess, static_cast<IHcDataAreaAccess*>(filter)},
        {"ParameterAccess", IID_IHcParameterAccess, static_cast<IHcParameterAccess*>(filter)},
        {"CycleHandler", IID_IHcCycleHandler, static_cast<IHcCycleHandler*>(filter)},
        {"LastEvent", IID_IHcLastEvent, static_cast<IHcLastEvent*>(filter)},
        {"filter interface", IID_IHcFtrTest, static_cast<IHcFtrTest*>(filter)},
        {"foreign interface", IID_IHcLogger, nullptr},
        {"argument list", IID_IHcArgList, nullptr},
        {"second half differs", WithByte(IID_IHcObject, 15, 0x65), nullptr},
        {"first half differs", WithByte(IID_IHcObject, 0, 0x13), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t before = filter->m_nRefCount;
        // Starts as a non-null value, so a null after a refusal must have been written by
        // QueryInterface.
        void* answer = reinterpret_cast<void*>(1);
        HRESULT result = filter->QueryInterface(c.iid, &answer);
        EXPECT_EQ(answer, c.expected);
        if (c.expected != nullptr)
        {
            EXPECT_EQ(result, S_OK);
            EXPECT_EQ(filter->m_nRefCount, before + 1);
            // Gives back the reference taken by the successful query, so the count does not climb
            // from case to case.
            filter->Release();
        }
        else
        {
            EXPECT_EQ(result, HC_E_NRP_QUERY_INTERFACE);
            EXPECT_EQ(filter->m_nRefCount, before);
        }
    }
}

TEST_F(ObjectModelTest, EveryInterfaceReachesTheOneObject)
{
    // All interfaces share one count. It goes from 1 to 2 by the query, to 3 by AddRef, then back
    // to 2 and 1 by two releases through other interfaces; the query without an out pointer leaves
    // it at 1.
    IHcLastEvent* lastEvent = static_cast<IHcLastEvent*>(filter);
    void* primary = nullptr;
    ASSERT_EQ(lastEvent->QueryInterface(IID_IHcObject, &primary), S_OK);
    EXPECT_EQ(primary, static_cast<IHcObject*>(filter));
    EXPECT_EQ(filter->m_nRefCount, 2u);
    EXPECT_EQ(static_cast<IHcCycleHandler*>(filter)->AddRef(), 3u);
    EXPECT_EQ(static_cast<IHcFtrTest*>(filter)->Release(), 2u);
    EXPECT_EQ(static_cast<IHcObject*>(primary)->Release(), 1u);
    EXPECT_EQ(filter->QueryInterface(IID_IHcObject, nullptr), E_POINTER);
    EXPECT_EQ(filter->m_nRefCount, 1u);
}

// The runtime reaches the operations by table position only.
TEST_F(ObjectModelTest, OperationsSitAtTheirTablePositions)
{
    using HcPlatform::TableEntry;
    // The object is passed explicitly as the first argument because the entry is called as a plain
    // function. The compiler cannot check these signatures against the interface, so they must be
    // kept in step by hand.
    IHcObject* object = filter;
    using SetName = HRESULT (*)(IHcObject*, const char*);
    using GetState = HRESULT (*)(IHcObject*, ObjectState*);
    using GetPara = HRESULT (*)(IHcObject*, uint32_t, uint32_t*, void*&, uint32_t);
    using SetParent = HRESULT (*)(IHcObject*, uint32_t);
    EXPECT_EQ(TableEntry<SetName>(object, 7)(object, "Slot"), S_OK);
    EXPECT_STREQ(filter->ObjectNamePtr(), "Slot");
    ObjectState state = 0;
    EXPECT_EQ(TableEntry<GetState>(object, 9)(object, &state), S_OK);
    EXPECT_EQ(state, OBJSTATE_INIT);
    int16_t level = 0;
    // Trace level is a 16-bit value, hence a size of 2.
    uint32_t size = 2;
    void* data = &level;
    EXPECT_EQ(TableEntry<GetPara>(object, 10)(object, PID_TraceLevel, &size, data, 0), S_OK);
    EXPECT_EQ(level, 4);
    EXPECT_EQ(TableEntry<SetParent>(object, 13)(object, 0x77), S_OK);
    uint32_t parent = 0;
    filter->HcGetParentId(&parent);
    EXPECT_EQ(parent, 0x77u);

    // Converting to another base selects another table, so the positions below count within that
    // interface and not within IHcObject.
    IHcDataAreaAccess* areas = filter;
    using AreaSize = HRESULT (*)(IHcDataAreaAccess*, uint32_t, uint32_t*);
    EXPECT_EQ(TableEntry<AreaSize>(areas, 5)(areas, DataAreaControl, &size), S_OK);
    EXPECT_EQ(size, 16u);
    IHcParameterAccess* parameters = filter;
    using AreaPointer = HRESULT (*)(IHcParameterAccess*, uint32_t, uint32_t*, void**);
    void* pointer = nullptr;
    size = 1;
    // 0x80000009 names area 0 at byte offset 9, which is bReset, one byte behind bRun.
    EXPECT_EQ(TableEntry<AreaPointer>(parameters, 6)(parameters, 0x80000009, &size, &pointer), S_OK);
    EXPECT_EQ(pointer, &filter->m_controlArea.bReset);
    IHcLastEvent* lastEvent = filter;
    using GetLastEvent = HRESULT (*)(IHcLastEvent*, IHcEvent**);
    IHcEvent* event = reinterpret_cast<IHcEvent*>(1);
    EXPECT_EQ(TableEntry<GetLastEvent>(lastEvent, 3)(lastEvent, &event), S_OK);
    EXPECT_EQ(event, nullptr);
}

// A freshly created object has a count of 0, so the first successful query makes its creator the
// owner. The block count returning to its starting value shows that the object and all its buffers
// went together.
TEST_F(ObjectModelTest, TheReleaseToZeroDestroysTheObject)
{
    size_t before = LiveBlocks();
    CTestFilter* made = CTestFilter::Create();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_nRefCount, 0u);
    EXPECT_GT(LiveBlocks(), before);
    void* unknown = nullptr;
    ASSERT_EQ(made->QueryInterface(IID_IHcUnknown, &unknown), S_OK);
    EXPECT_EQ(made->m_nRefCount, 1u);
    EXPECT_EQ(static_cast<IHcUnknown*>(unknown)->Release(), 0u);
    EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(ObjectModelTest, ANewObjectIsInInitWithItsDefaults)
{
    ObjectState state = 0;
    EXPECT_EQ(filter->HcGetObjState(&state), S_OK);
    EXPECT_EQ(state, OBJSTATE_INIT);
    // Trace level 4 is the starting value that the parameter tests also rely on to show that a
    // refused write stored nothing.
    EXPECT_EQ(filter->m_nTraceLevel, 4);
    EXPECT_EQ(filter->m_controlArea.bRun, 1);
    EXPECT_EQ(filter->m_controlArea.bReset, 0);
    EXPECT_EQ(filter->m_controlArea.nStartTime, 0u);
    EXPECT_EQ(filter->m_pLogger, nullptr);
    EXPECT_EQ(filter->m_pBroker, nullptr);
    EXPECT_EQ(filter->m_nOpLockCount, 0);
    // A new object has an empty name, which is a real block holding one terminator. That differs
    // from an absent name, where the pointer is null.
    ASSERT_NE(filter->ObjectNamePtr(), nullptr);
    EXPECT_STREQ(filter->ObjectNamePtr(), "");
}

TEST_F(ObjectModelTest, IdentityOperations)
{
    HcGuid classId{};
    EXPECT_EQ(filter->HcGetClassId(&classId), S_OK);
    EXPECT_EQ(classId, CLSID_HcFtrTest);
    // The two ids differ in each byte, so mixing up object and parent would show.
    EXPECT_EQ(filter->HcSetObjectId(0x03040506), S_OK);
    EXPECT_EQ(filter->HcSetParentId(0x01020304), S_OK);
    uint32_t id = 0;
    EXPECT_EQ(filter->HcGetObjectId(&id), S_OK);
    EXPECT_EQ(id, 0x03040506u);
    EXPECT_EQ(filter->ObjectIdValue(), 0x03040506u);
    EXPECT_EQ(filter->HcGetParentId(&id), S_OK);
    EXPECT_EQ(id, 0x01020304u);

    // Outs the object would write through answer E_POINTER when missing.
    EXPECT_EQ(filter->HcGetClassId(nullptr), E_POINTER);
    EXPECT_EQ(filter->HcGetObjectId(nullptr), E_POINTER);
    EXPECT_EQ(filter->HcGetParentId(nullptr), E_POINTER);
    EXPECT_EQ(filter->HcGetObjState(nullptr), E_POINTER);
    EXPECT_EQ(filter->GetLastEvent(nullptr), E_POINTER);
}

// The buffer is pre-filled so that bytes beyond the length show as untouched.
TEST_F(ObjectModelTest, GetObjectNameCopiesCutsAndZeroFills)
{
    struct Case
    {
        const char* name;   // null: the name is absent
        uint32_t length;
        std::string expected;   // the first `length` bytes
    };
    // A length of 5 leaves room for "0123" and the terminator; a length of 6 for "ab" fills the
    // remaining four bytes with zeros. The expected strings carry an explicit length because a
    // std::string built from a literal alone would end at the first zero.
    const Case cases[] = {
        {"0123456789", 5, std::string("0123\0", 5)},
        {"0123456789", 1, std::string("\0", 1)},
        {"ab", 6, std::string("ab\0\0\0\0", 6)},
        {"abcde", 6, std::string("abcde\0", 6)},
        {"", 3, std::string("\0\0\0", 3)},
        {nullptr, 4, std::string("\0\0\0\0", 4)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(absent)");
        if (c.name != nullptr)
        {
            ASSERT_EQ(filter->HcSetObjectName(c.name), S_OK);
        }
        else
        {
            // Freeing the block before clearing the pointer keeps the allocator's books balanced,
            // and the null keeps the destructor from freeing it again.
            HcMemFree(filter->m_pszName);
            filter->m_pszName = nullptr;
        }
        char buffer[16];
        std::memset(buffer, 0x5A, sizeof buffer);
        EXPECT_EQ(filter->HcGetObjectName(buffer, c.length), S_OK);
        EXPECT_EQ(std::string(buffer, c.length), c.expected);
        // The buffer has 16 bytes, so the byte behind the largest length, 6, can still be read.
        EXPECT_EQ(buffer[c.length], 0x5A);
    }
    char untouched[4] = {1, 2, 3, 4};
    // With a length of 0 not even a terminator is written.
    EXPECT_EQ(filter->HcGetObjectName(untouched, 0), S_OK);
    EXPECT_EQ(untouched[0], 1);
    // A missing buffer is accepted here, unlike the missing outs of the identity operations.
    EXPECT_EQ(filter->HcGetObjectName(nullptr, 8), S_OK);
}

TEST_F(ObjectModelTest, SetObjectNameTakesABlockOfItsLength)
{
    HcPlatform::CRtAllocator& allocator = runtime.Allocator();
    char* old = filter->m_pszName;
    ASSERT_EQ(filter->HcSetObjectName("Filter1"), S_OK);
    EXPECT_EQ(allocator.freeCalls.back(), old);
    // Seven characters and the terminator make 8 bytes; the empty name below needs 1.
    EXPECT_EQ(allocator.allocateCalls.back().size, 8u);
    EXPECT_STREQ(filter->ObjectNamePtr(), "Filter1");

    ASSERT_EQ(filter->HcSetObjectName(""), S_OK);
    EXPECT_EQ(allocator.allocateCalls.back().size, 1u);
    EXPECT_STREQ(filter->ObjectNamePtr(), "");

    // A null text changes nothing.
    size_t calls = allocator.allocateCalls.size();
    EXPECT_EQ(filter->HcSetObjectName(nullptr), E_POINTER);
    EXPECT_EQ(allocator.allocateCalls.size(), calls);
    EXPECT_STREQ(filter->ObjectNamePtr(), "");
}

// The old block is given up even when the new one cannot be had: one block fewer is live, and the
// name becomes null instead of falling back to "Filter1".
TEST_F(ObjectModelTest, SetObjectNameWithoutMemoryLeavesTheNameAbsent)
{
    ASSERT_EQ(filter->HcSetObjectName("Filter1"), S_OK);
    char* old = filter->m_pszName;
    size_t live = LiveBlocks();
    runtime.Allocator().Ledger().FailNthCall(1);
    EXPECT_EQ(filter->HcSetObjectName("Filter2"), E_OUTOFMEMORY);
    EXPECT_EQ(runtime.Allocator().freeCalls.back(), old);
    EXPECT_EQ(LiveBlocks(), live - 1);
    EXPECT_EQ(filter->ObjectNamePtr(), nullptr);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    filter->HcGetObjectName(buffer, 4);
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
}

// A failed name allocation does not fail the construction. Code that reads the name must therefore
// cope with null.
TEST_F(ObjectModelTest, AnObjectBuiltWithoutANameBlockHasAnAbsentName)
{
    // The object's own block comes first, the name block second.
    runtime.Allocator().Ledger().FailNthCall(2);
    CTestFilter* made = NewFilter();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ObjectNamePtr(), nullptr);
    made->Release();
}

TEST_F(ObjectModelTest, GetLastEventLendsTheLastResultEvent)
{
    IHcEvent* event = reinterpret_cast<IHcEvent*>(1);
    EXPECT_EQ(filter->GetLastEvent(&event), S_OK);
    EXPECT_EQ(event, nullptr);

    // The logger has to be attached first, because the report turns into an event there.
    filter->TakeLogger(&runtime.Logger());
    filter->ReportResult(FTR_E_NOT_CONFIGURED, "HcFilterHcCom::CHcFtrTest::Call() ");
    ASSERT_EQ(runtime.Logger().EventCount(), 1u);
    EXPECT_EQ(filter->GetLastEvent(&event), S_OK);
    EXPECT_EQ(event, static_cast<IHcEvent*>(&runtime.Logger().LastEvent()));
    // The count is still 1 after the call: the pointer is lent without a reference, so a caller
    // must not release it.
    EXPECT_EQ(runtime.Logger().LastEvent().RefCount(), 1u);
}

TEST(IsSameEventTest, ComparesClassCodeAndSeverityOnly)
{
    EventRecord base{};
    std::memset(&base, 0xEE, sizeof base);   // the padding holds garbage
    base.eventClass = EVENTCLASS_HcFilter;
    base.code = 0x3002;
    base.severity = 3;

    EventRecord same{};
    // A different filler than in the base record makes padding and uncompared fields differ, so a
    // comparison of whole records would fail here.
    std::memset(&same, 0x11, sizeof same);
    same.eventClass = EVENTCLASS_HcFilter;
    same.code = 0x3002;
    same.severity = 3;
    EXPECT_TRUE(IsSameEvent(base, same));

    EventRecord other = same;
    other.severity = 1;
    EXPECT_FALSE(IsSameEvent(base, other));
    other = same;
    other.code = 0x3003;
    EXPECT_FALSE(IsSameEvent(base, other));
    for (size_t i = 0; i < 16; ++i)
    {
        other = same;
        // Flipping a bit changes the byte whatever it held. Restarting from the equal record
        // leaves just this one difference.
        reinterpret_cast<uint8_t*>(&other.eventClass)[i] ^= 0x01;
        EXPECT_FALSE(IsSameEvent(base, other)) << "class byte " << i;
    }
}

// Destruction gives the name back, then the four buffers (converted inputs, outputs, raw
// inputs, initial values), then drops broker, trace event, result event, logger and caller.
TEST_F(ObjectModelTest, DestructionGivesBackInOrder)
{
    runtime.Logger().SetTextPayloadMessages(true);
    HcPlatform::CRtCycleCaller& caller = runtime.AddCycleCaller(0x03010010);
    filter->TakeLogger(&runtime.Logger());
    // Lowering the level from 4 to 0 lets the method step produce an event too. The trace event
    // becomes number 1 and the result event number 2, which the release order below relies on.
    filter->m_nTraceLevel = 0;
    ASSERT_EQ(filter->HcSetObjectName("F"), S_OK);
    filter->TraceMethodStep("M() ", "M() >>> ");
    filter->ReportResult(E_FAIL, "M() ");
    ASSERT_EQ(runtime.Logger().EventCount(), 2u);
    // Broker and caller are put straight into the fields, so the references that the destructor
    // will drop must be taken by hand.
    runtime.Broker().AddRef();
    filter->m_pBroker = &runtime.Broker();
    caller.AddRef();
    filter->m_pCaller = &caller;

    // The addresses are noted in the expected order of freeing while the object still exists. Its
    // own block comes last.
    std::vector<void*> blocks = {filter->m_pszName, filter->m_convertedInputs.Data(), filter->m_outputs.Data(),
                                 filter->m_rawInputs.Data(), filter->m_initialValues.Data(), filter};
    for (void* block : blocks)
        ASSERT_NE(block, nullptr);
    HcPlatform::CRtAllocator& allocator = runtime.Allocator();
    // Marks where destruction starts in the list, so that earlier frees, such as that of the name
    // replaced by "F", are left out.
    size_t frees = allocator.freeCalls.size();
    runtime.Log().Clear();

    filter->Release();
    // The last reference is gone, so the fixture must not keep a pointer to the destroyed object.
    filter = nullptr;

    std::vector<void*> freed(allocator.freeCalls.begin() + static_cast<long>(frees), allocator.freeCalls.end());
    EXPECT_EQ(freed, blocks);
    EXPECT_TRUE(runtime.Log().InOrder(
        {"broker.Release", "event#1.Release", "event#2.Release", "logger.Release", "caller.Release"}));
    EXPECT_EQ(runtime.Logger().LiveEventCount(), 0u);
}
}  // namespace
