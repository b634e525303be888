// The class table and the class factory behind the module's creation interfaces.
#include <gtest/gtest.h>

#include "HcFtrPT1.h"
#include "ModuleTestSupport.h"

using namespace ModuleTest;

namespace
{
// The last two digits count as decimal digits, so 0x05320109 is followed by 0x05320110 and not by
// 0x0532010A. Position i here must stay the position of the same class in kClassNames and in
// HcFilterClassTable, because the tests compare all three by index.
const uint32_t kClassNumbers[HC_FILTER_CLASS_COUNT] = {0x05320101, 0x05320102, 0x05320103, 0x05320104, 0x05320105,
                                                       0x05320106, 0x05320107, 0x05320108, 0x05320109, 0x05320110,
                                                       0x05320111, 0x05320112, 0x05320113, 0x05320114, 0x05320115};
const char* const kClassNames[HC_FILTER_CLASS_COUNT] = {
    "HcFilter!CHcFtrPT1",    "HcFilter!CHcFtrIIRCoeff",       "HcFilter!CHcFtrIIRSpec", "HcFilter!CHcFtrMovAvg",
    "HcFilter!CHcFtrPT2",    "HcFilter!CHcFtrPT3",            "HcFilter!CHcFtrPTn",     "HcFilter!CHcFtrIIRSos",
    "HcFilter!CHcFtrNotch",  "HcFilter!CHcFtrLeadLag",        "HcFilter!CHcFtrPT2oscillation",
    "HcFilter!CHcFtrPTt",    "HcFilter!CHcFtrMedian",         "HcFilter!CHcFtrActualValue",
    "HcFilter!CHcFtrGaussian"};

// The inherited SetUp makes the module but does not attach it to the runtime, so these tests run
// on an unattached module until one calls Attach().
class ClassFactoryTest : public ModuleTest::ModuleTest
{
protected:
    // A recognisable non-null value that is never dereferenced. It tells an out pointer left alone
    // from one set to null.
    static void* kNoObject() { return reinterpret_cast<void*>(0x5A5A5A5A); }

    // The cast chooses between two interfaces of the module that both have a CreateInstance. The
    // provider's works without an attached runtime, while the one of IHcInstanceCreator does not.
    IHcClassProvider* Provider() { return static_cast<IHcClassProvider*>(module); }
};

TEST_F(ClassFactoryTest, TheFifteenClassesComeInTableOrderWithTheirNames)
{
    uint32_t index = 0;
    for (size_t i = 0; i < HC_FILTER_CLASS_COUNT; ++i)
    {
        HcGuid classId{};
        // The index is a cursor that the call itself moves on: called with 0 it answers the first
        // class and leaves 1. A failed step ends the test, since all later positions would be off.
        ASSERT_EQ(Provider()->GetNextClassId(&index, &classId), S_OK) << i;
        EXPECT_EQ(index, i + 1);
        EXPECT_EQ(classId, HcFilterClassId(kClassNumbers[i]));
        const char* name = nullptr;
        EXPECT_EQ(Provider()->GetClassName(&classId, &name), S_OK);
        EXPECT_STREQ(name, kClassNames[i]);
        EXPECT_EQ(name, HcFilterClassTable[i].className);   // the constant, not a copy
    }
    // An id that is in no table entry, put in beforehand to show that the call past the end leaves
    // the id as it was and the index at 15.
    HcGuid classId = HcFilterClassId(0x12345678);
    EXPECT_EQ(Provider()->GetNextClassId(&index, &classId), S_FALSE);
    EXPECT_EQ(index, 15u);
    EXPECT_EQ(classId, HcFilterClassId(0x12345678));
    EXPECT_EQ(Provider()->GetNextClassId(nullptr, &classId), E_POINTER);
}

TEST_F(ClassFactoryTest, OperationsAnswerInTheirOrderOfTests)
{
    const HcGuid own = HcFilterClassId(0x05320101);
    // The next number in the table's own way of counting, one past the last class 0x05320115.
    const HcGuid afterLast = HcFilterClassId(0x05320116);
    // The id between the ninth and the tenth class is not one: the ids do not count by one.
    const HcGuid gap = HcFilterClassId(0x0532010A);
    // This id has the number of the first class but its own trailing bytes. Operation 2 must
    // refuse it, so a match on the number alone is not enough.
    const HcGuid otherHalf = {0x05320101, 0, 0, {0xE0, 0, 0, 0, 0, 0, 0, 0x64}};
    struct Row
    {
        uint32_t operation;
        uint32_t index;
        const HcGuid* classId;
        bool iid;
        bool out;
        HRESULT expected;
    };
    // The rows fix which test wins when several would fail. A null class id gives E_POINTER even
    // for the unknown operation 7, and a null interface id gives E_POINTER even with the unknown
    // class afterLast. Operation 0 takes index 14 as the last of 15 classes and ends with S_FALSE
    // at 15. Operations 4 and 7 answer an invalid class id although own is a valid one.
    const Row rows[] = {
        {0, 0, nullptr, true, true, E_POINTER},
        {1, 0, nullptr, true, true, E_POINTER},
        {2, 0, nullptr, true, true, E_POINTER},
        {3, 0, nullptr, true, true, E_POINTER},
        {7, 0, nullptr, true, true, E_POINTER},
        {0, 14, &own, true, true, S_OK},
        {0, 15, &own, true, true, S_FALSE},
        {1, 0, &own, false, true, E_POINTER},
        {1, 0, &afterLast, false, true, E_POINTER},
        {1, 0, &afterLast, true, true, HC_E_NRP_INVALID_CLASS_ID},
        {2, 0, &own, true, false, E_POINTER},
        {2, 0, &afterLast, true, true, HC_E_NRP_INVALID_CLASS_ID},
        {2, 0, &gap, true, true, HC_E_NRP_INVALID_CLASS_ID},
        {2, 0, &otherHalf, true, true, HC_E_NRP_INVALID_CLASS_ID},
        {3, 0, &own, true, true, S_OK},
        {3, 0, &afterLast, true, true, HC_E_NRP_INVALID_CLASS_ID},
        {4, 0, &own, true, true, HC_E_NRP_INVALID_CLASS_ID},
        {7, 0, &own, true, true, HC_E_NRP_INVALID_CLASS_ID},
    };
    for (const Row& row : rows)
    {
        // Each row passes a copy of its id, so nothing written through the pointer can reach own,
        // which several rows share.
        HcGuid classId = row.classId != nullptr ? *row.classId : HcGuid{};
        void* object = nullptr;
        const char* name = nullptr;
        HRESULT result = module->ModuleClassFactory(row.operation, row.index, row.classId != nullptr ? &classId : nullptr,
                                                    row.iid ? &IID_IHcObject : nullptr, row.out ? &object : nullptr,
                                                    row.out ? &name : nullptr);
        EXPECT_EQ(result, row.expected) << "operation " << row.operation << " index " << row.index;
        // This holds for the S_OK rows too: operations 0 and 3 succeed without handing out an
        // object.
        EXPECT_EQ(object, nullptr);
    }
}

TEST_F(ClassFactoryTest, AClassNotBuiltIntoTheImageAnswersNotImplemented)
{
    for (const HcFilterClassEntry& entry : HcFilterClassTable)
    {
        // Entries with a creation function are skipped, so the test checks nothing when every
        // class is built in.
        if (entry.create != nullptr)
            continue;
        // The fixture's address is just a handy non-null value; finding it again below shows that
        // the out pointer was not written.
        void* object = this;
        EXPECT_EQ(Provider()->CreateInstance(&entry.classId, &IID_IHcObject, &object), E_NOTIMPL) << entry.className;
        EXPECT_EQ(object, this);
    }
}

TEST_F(ClassFactoryTest, CreateHandsOutTheAskedInterfaceWithTheObjectsOneReference)
{
    using namespace HcFilterHcCom;
    const HcGuid classId = HcFilterClassId(0x05320101);
    // Taken before the creation, so that the last line can show that the final release gave back
    // all memory the object took.
    const size_t live = HcPlatform::OsSysLedger().LiveCount();
    void* out = nullptr;
    ASSERT_EQ(Provider()->CreateInstance(&classId, &IID_IHcFtrPT1, &out), S_OK);
    IHcFtrPT1* filter = static_cast<IHcFtrPT1*>(out);
    IHcObject* object = nullptr;
    // The query adds a second reference to the one from the creation, so it takes two releases to
    // end the object: the first leaves 1, the second 0.
    ASSERT_EQ(filter->QueryInterface(IID_IHcObject, reinterpret_cast<void**>(&object)), S_OK);
    ObjectState state = 0;
    EXPECT_EQ(object->HcGetObjState(&state), S_OK);
    EXPECT_EQ(state, OBJSTATE_INIT);
    HcGuid reported{};
    EXPECT_EQ(object->HcGetClassId(&reported), S_OK);
    EXPECT_EQ(reported, classId);
    EXPECT_EQ(object->Release(), 1u);   // the caller's one reference is left
    EXPECT_EQ(filter->Release(), 0u);
    EXPECT_EQ(HcPlatform::OsSysLedger().LiveCount(), live);
}

TEST_F(ClassFactoryTest, AFailedCreateLeavesNoObjectBehind)
{
    const HcGuid classId = HcFilterClassId(0x05320101);
    const size_t live = HcPlatform::OsSysLedger().LiveCount();
    void* out = kNoObject();
    // An interface the class lacks: the object is destroyed again.
    EXPECT_EQ(Provider()->CreateInstance(&classId, &IID_IHcModuleUse, &out), HC_E_NRP_QUERY_INTERFACE);
    // The failed interface query sets the out pointer to null, unlike the failed allocation
    // further down, which leaves it alone.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Provider()->CreateInstance(&classId, &IID_IHcObject, nullptr), E_POINTER);
    EXPECT_EQ(HcPlatform::OsSysLedger().LiveCount(), live);
    // The object's own memory is not available.
    HcPlatform::OsSysLedger().FailNthCall(1);
    // The out pointer is null by now, so it gets the marker again; otherwise an untouched pointer
    // and a cleared one would look the same.
    out = kNoObject();
    EXPECT_EQ(Provider()->CreateInstance(&classId, &IID_IHcObject, &out), HC_E_NRP_OUT_OF_MEMORY);
    EXPECT_EQ(out, kNoObject());
    EXPECT_EQ(HcPlatform::OsSysLedger().LiveCount(), live);
}

TEST_F(ClassFactoryTest, TheInstanceCreatorWorksOnlyWhileTheRuntimeAllocatorIsBound)
{
    IHcInstanceCreator* creator = static_cast<IHcInstanceCreator*>(module);
    const HcGuid foreign = HcFilterClassId(0x05320116);
    void* object = nullptr;
    // The allocator is tested before the arguments: a null class id and an unknown one both answer
    // out of memory here, and only after Attach() do the same two calls give their own errors.
    EXPECT_EQ(creator->CreateInstance(nullptr, &IID_IHcObject, &object), HC_E_NRP_OUT_OF_MEMORY);
    EXPECT_EQ(creator->CreateInstance(&foreign, &IID_IHcObject, &object), HC_E_NRP_OUT_OF_MEMORY);

    Attach();
    ASSERT_NE(RuntimeAllocator, nullptr);
    EXPECT_EQ(creator->CreateInstance(nullptr, &IID_IHcObject, &object), E_POINTER);
    EXPECT_EQ(creator->CreateInstance(&foreign, &IID_IHcObject, &object), HC_E_NRP_INVALID_CLASS_ID);
    // The own-class test comes first, then the creation with its own tests.
    const HcGuid own = HcFilterClassTable[1].classId;
    EXPECT_EQ(creator->CreateInstance(&own, nullptr, &object), E_POINTER);
    const HcGuid pt1 = HcFilterClassId(0x05320101);
    ASSERT_EQ(creator->CreateInstance(&pt1, &IID_IHcObject, &object), S_OK);
    // A count of 0 shows that the caller held the only reference. The release comes while the
    // runtime is still attached, as TearDown detaches only afterwards.
    EXPECT_EQ(static_cast<IHcObject*>(object)->Release(), 0u);
}

}  // namespace
