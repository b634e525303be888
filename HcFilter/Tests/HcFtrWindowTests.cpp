// What the moving-average and median classes share, run on both: identity, the configuration's
// codes, the call's argument codes, the class parameters, the cyclic path and the memory rules.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "HcFtrWindowTestSupport.h"

using namespace FtrObjectTest;

namespace
{
template <class Model>
class WindowClassTest : public FilterObjectTest<typename Model::Class>
{
protected:
    using Class = typename Model::Class;
    using Base = FilterObjectTest<Class>;
    using Base::filter;
    using Base::object;

    const CHcFtrWindowAlgo& Algo() { return object->AlgorithmObject(); }

    // One call of in through the filter; its answer.
    HRESULT Run(const std::vector<double>& in, std::vector<double>& out)
    {
        out.assign(in.size(), 0.0);
        return filter->Call(in.data(), Bytes(in), out.data(), Bytes(out));
    }
};

using WindowModels = testing::Types<MovAvgModel, MedianModel>;
TYPED_TEST_SUITE(WindowClassTest, WindowModels);

// The class factory's slot of each class, what it states and the class's Call text.
struct Identity
{
    HcFtrClassInfo info;
    HcGuid classId;
    const char* name;
    const char* callText;
};

template <class C>
Identity IdentityOf();
template <>
Identity IdentityOf<CHcFtrMovAvg>()
{
    static_assert(std::is_same<HcFtrClassSlot<3>::Class, CHcFtrMovAvg>::value, "the factory's fourth class");
    return {HcFtrClassSlot<3>::Info, HcFilterClassId(0x05320104), "HcFilter!CHcFtrMovAvg",
            "HcFilterHcCom::CHcFtrMovAvg::Call() "};
}
template <>
Identity IdentityOf<CHcFtrMedian>()
{
    static_assert(std::is_same<HcFtrClassSlot<12>::Class, CHcFtrMedian>::value, "the factory's thirteenth class");
    return {HcFtrClassSlot<12>::Info, HcFilterClassId(0x05320113), "HcFilter!CHcFtrMedian",
            "HcFilterHcCom::CHcFtrMedian::Call() "};
}

TYPED_TEST(WindowClassTest, IdentityAndDefaults)
{
    using Class = typename TypeParam::Class;
    Identity identity = IdentityOf<Class>();
    EXPECT_EQ(identity.info.classId, identity.classId);
    EXPECT_STREQ(identity.info.className, identity.name);
    EXPECT_EQ(identity.info.recordSize, HcLayout(32, 24));
    void* asFilter = nullptr;
    const uint8_t movAvgIid[16] = {0x94, 0xBD, 0xC3, 0xA1, 0xFD, 0xDA, 0x08, 0x44,
                                   0xBC, 0x8B, 0xC2, 0x4F, 0xFE, 0x3F, 0x33, 0x1F};
    const uint8_t medianIid[16] = {0x75, 0x66, 0xE9, 0xA7, 0xDF, 0x06, 0x3F, 0x4C,
                                   0xBF, 0x51, 0x5F, 0xE9, 0xEE, 0x1E, 0xE0, 0xA5};
    HcGuid iid;
    std::memcpy(&iid, std::is_same<Class, CHcFtrMovAvg>::value ? movAvgIid : medianIid, 16);
    ASSERT_EQ(this->Obj()->QueryInterface(iid, &asFilter), S_OK);
    EXPECT_EQ(asFilter, static_cast<void*>(this->filter));
    this->Obj()->Release();

    const HcFtrWindowConfig& stored = this->object->StoredRecord();
    EXPECT_EQ(stored.nWindowLength, 2u);
    EXPECT_EQ(stored.nSamples, 1u);
    EXPECT_EQ(stored.nChannels, 1u);
    EXPECT_EQ(stored.pInitialValues, nullptr);
    EXPECT_EQ(stored.nInitialValuesBytes, 0u);
    EXPECT_EQ(this->template Get<uint32_t>(PID_WindowLength), 2u);
    EXPECT_EQ(this->template Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(this->template Get<double>(PID_InitialValues), 0.0);
    EXPECT_FALSE(this->filter->IsReady());
}

// Each check in its order: the first failing one answers, sets the error flag and the last
// code, and the stored record keeps what was given.
TYPED_TEST(WindowClassTest, ConfigurationChecksInTheirOrder)
{
    const std::vector<double> one = {2.0};
    const std::vector<double> two = {1.0, 2.0};
    const std::vector<double> three = {1.0, 2.0, 3.0};
    const std::vector<double> six = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    const std::vector<double> five = {1.0, 2.0, 3.0, 4.0, 5.0};
    HcFtrWindowConfig pointerWithoutBytes = WindowRecord(3, 1, 1, &three);
    pointerWithoutBytes.nInitialValuesBytes = 0;
    HcFtrWindowConfig bytesWithoutPointer = WindowRecord(3);
    bytesWithoutPointer.nInitialValuesBytes = 8;
    struct Case
    {
        const char* name;
        HcFtrWindowConfig record;
        HRESULT answer;
    };
    const Case cases[] = {
        {"window 0 before channels 0", WindowRecord(0, 0, 0), FTR_E_WINDOW_LENGTH},
        {"channels 0 before samples 0", WindowRecord(3, 0, 0), FTR_E_CHANNELS},
        {"channels 101", WindowRecord(3, 1, 101), FTR_E_CHANNELS},
        {"samples 0 before the initial values", WindowRecord(3, 0, 1, &two), FTR_E_SAMPLES},
        {"16 bytes for N 3", WindowRecord(3, 1, 1, &two), FTR_E_INIT_SIZE},
        {"a pointer with 0 bytes", pointerWithoutBytes, FTR_E_INIT_SIZE},
        {"8 bytes without a pointer", bytesWithoutPointer, FTR_E_INIT_SIZE},
        {"40 bytes for N 3 on two channels", WindowRecord(3, 1, 2, &five), FTR_E_INIT_SIZE},
        {"24 bytes for N 1 on 100 channels", WindowRecord(1, 2, 100, &three), FTR_E_INIT_SIZE},
        {"none", WindowRecord(3, 1, 2), S_OK},
        {"one value", WindowRecord(3, 1, 2, &one), S_OK},
        {"N values for every channel", WindowRecord(3, 1, 2, &three), S_OK},
        {"N values per channel", WindowRecord(3, 1, 2, &six), S_OK},
        {"N 1, one value on 100 channels", WindowRecord(1, 2, 100, &one), S_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool configured = HcFailed(c.answer);
        EXPECT_EQ(this->filter->Configure(&c.record, &configured), c.answer);
        EXPECT_EQ(configured, HcSucceeded(c.answer));
        EXPECT_EQ(this->Algo().IsReady(), HcSucceeded(c.answer));
        EXPECT_EQ(this->Algo().HasError(), HcFailed(c.answer));
        EXPECT_EQ(this->Algo().LastCode(), c.answer);
        EXPECT_EQ(this->object->StoredRecord().nWindowLength, c.record.nWindowLength);
        EXPECT_EQ(this->object->StoredRecord().nChannels, c.record.nChannels);
        EXPECT_EQ(this->object->StoredRecord().pInitialValues, c.record.pInitialValues);
        if (c.answer != FTR_E_INIT_SIZE && c.answer != FTR_E_ARRAY_GROWTH)
        {
            EXPECT_EQ(TypeParam::Class::Algorithm::CheckParameters(c.record.nWindowLength, c.record.nChannels,
                                                                   c.record.nSamples),
                      c.answer);
        }
    }
    // Without a record the algorithm is not asked, and nothing is stored.
    bool configured = true;
    EXPECT_EQ(this->filter->Configure(nullptr, &configured), FTR_E_NO_CONFIG);
    EXPECT_FALSE(configured);
    EXPECT_EQ(this->object->StoredRecord().pInitialValues, one.data());
}

// The algorithm alone, without a record: not ready, the error flag clear.
TYPED_TEST(WindowClassTest, TheAlgorithmWithoutARecord)
{
    typename TypeParam::Class::Algorithm algorithm;
    ExpectNullRecordRefused(algorithm);
    EXPECT_FALSE(algorithm.IsReady());
    EXPECT_EQ(algorithm.LastCode(), FTR_E_NO_CONFIG);
    EXPECT_EQ(algorithm.Reset(), S_OK);
    std::vector<double> in(2, 1.0), out(2);
    // The size check comes first and follows the (empty) copy of the record.
    EXPECT_EQ(algorithm.Call(in.data(), 0, out.data(), 16), FTR_E_NO_CONFIG);
    EXPECT_EQ(algorithm.Call(in.data(), 16, out.data(), 16), FTR_E_INPUT_SIZE);
    EXPECT_EQ(algorithm.Call(in.data(), 0, out.data(), 16), FTR_E_INPUT_SIZE);
}

// The argument checks in their order, each setting the error flag; a later good call filters.
TYPED_TEST(WindowClassTest, CallArgumentsInTheirOrder)
{
    HcFtrWindowConfig record = WindowRecord(3, 2, 2);
    ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
    std::vector<double> in(4, 1.0), out(5);
    for (const CallArguments& c : CallArgumentCases(in.data(), out.data()))
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
        EXPECT_EQ(this->filter->Call(c.input, c.inputBytes, c.output, c.outputBytes), c.code);
        EXPECT_EQ(this->Algo().HasError(), HcFailed(c.code));
        EXPECT_EQ(this->Algo().LastCode(), c.code);
        // A refused call leaves the window where it was.
        EXPECT_EQ(this->Algo().RingPosition(), HcFailed(c.code) ? 0u : 2u);
    }

    // nChannels x nSamples x 8 is 2^35 here: a 32-bit product would wrap to 0 and let an empty
    // block through to 2^32 samples.
    record = WindowRecord(2, 0x80000000u, 2);
    ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(this->filter->Call(in.data(), 0, out.data(), 0), FTR_E_INPUT_SIZE);
    record = WindowRecord(2, 0x20000000u, 1);
    ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(this->filter->Call(in.data(), 0, out.data(), 0), FTR_E_INPUT_SIZE);
}

// A parameter write that leaves the configured object unable to configure: the step answers
// why, and filters again once a write succeeds.
TYPED_TEST(WindowClassTest, AConfiguredObjectWhoseAlgorithmIsNotReady)
{
    HcFtrWindowConfig record = WindowRecord(2);
    ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
    ASSERT_EQ(this->template Set<uint32_t>(PID_Channels, 101), S_OK);   // stored without a check
    EXPECT_EQ(this->template SetValues(PID_InitialValues, {1.0}), FTR_E_CHANNELS);
    EXPECT_FALSE(this->filter->IsReady());
    std::vector<double> in(101, 1.0), out(101);
    EXPECT_EQ(this->filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), FTR_E_CHANNELS);
    EXPECT_EQ(this->filter->Reset(), S_OK);
    EXPECT_EQ(this->Algo().LastCode(), FTR_E_CHANNELS);

    ASSERT_EQ(this->template Set<uint32_t>(PID_Channels, 1), S_OK);
    EXPECT_EQ(this->template SetValues(PID_InitialValues, {4.0}), S_OK);
    EXPECT_TRUE(this->filter->IsReady());
    EXPECT_EQ(this->filter->Call(in.data(), 8, out.data(), 8), S_OK);
    // The stored record still names no initial values: the object's array is not read yet.
    const std::vector<double> zeros(2, 0.0);
    WindowOfChannel window(zeros.data(), 2, TypeParam::StartsEmpty(zeros.data(), 2));
    window.Push(1.0);
    EXPECT_EQ(out[0], TypeParam::Output(window));
}

// PID_WindowLength: exact size, an equal value does nothing, the checks with the new length in
// place, store, reconfigure, and one retry with a single initial value 0.0.
TYPED_TEST(WindowClassTest, WindowLengthWrites)
{
    ASSERT_EQ(this->template Set<uint32_t>(PID_WindowLength, 3), S_OK);
    ASSERT_EQ(this->template Set<uint32_t>(PID_InitialValueCount, 3), S_OK);
    ASSERT_EQ(this->template SetValues(PID_InitialValues, {1.0, 2.0, 3.0}), S_OK);
    HcFtrWindowConfig record = this->object->StoredRecord();
    ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
    std::vector<double> out;
    ASSERT_EQ(this->Run({5.0}, out), S_OK);
    ASSERT_EQ(this->Algo().RingPosition(), 1u);

    const uint64_t eight = 3;
    EXPECT_EQ(this->Obj()->HcSetObjPara(PID_WindowLength, 8, &eight, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(this->template Set<uint32_t>(PID_WindowLength, 3), S_OK);
    EXPECT_EQ(this->Algo().RingPosition(), 1u);   // not restarted
    EXPECT_EQ(this->template Set<uint32_t>(PID_WindowLength, 0), FTR_E_WINDOW_LENGTH);
    EXPECT_EQ(this->template Get<uint32_t>(PID_WindowLength), 3u);
    ASSERT_EQ(this->template Set<uint32_t>(PID_Channels, 0), S_OK);
    EXPECT_EQ(this->template Set<uint32_t>(PID_WindowLength, 4), FTR_E_CHANNELS);
    ASSERT_EQ(this->template Set<uint32_t>(PID_Channels, 1), S_OK);
    EXPECT_EQ(this->Algo().RingPosition(), 1u);

    // The 24 bytes no longer fit N 4: the retry goes on from one initial value 0.0.
    EXPECT_EQ(this->template Set<uint32_t>(PID_WindowLength, 4), S_OK);
    EXPECT_EQ(this->template Get<uint32_t>(PID_WindowLength), 4u);
    EXPECT_EQ(this->template Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(this->object->StoredRecord().nInitialValuesBytes, 8u);
    EXPECT_EQ(this->template Get<double>(PID_InitialValues), 0.0);
    EXPECT_TRUE(this->filter->IsReady());
    EXPECT_EQ(this->Algo().Config().nWindowLength, 4u);
    EXPECT_EQ(this->Algo().RingPosition(), 0u);
    ASSERT_EQ(this->Run({8.0}, out), S_OK);
    const std::vector<double> zeros(4, 0.0);
    WindowOfChannel window(zeros.data(), 4, TypeParam::StartsEmpty(zeros.data(), 4));
    window.Push(8.0);
    EXPECT_EQ(out[0], TypeParam::Output(window));
}

TYPED_TEST(WindowClassTest, NumberOfInitialValues)
{
    // Before any configuration the accepted counts are 1 and the copy's N, still 0.
    EXPECT_EQ(this->template Set<uint32_t>(PID_InitialValueCount, 2), FTR_E_INIT_SIZE);
    EXPECT_TRUE(this->Algo().HasError());
    EXPECT_EQ(this->Algo().LastCode(), FTR_E_INIT_SIZE);
    EXPECT_EQ(this->template Get<uint32_t>(PID_InitialValueCount), 1u);

    HcFtrWindowConfig record = WindowRecord(2);
    ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(this->template Set<uint32_t>(PID_InitialValueCount, 3), FTR_E_INIT_SIZE);
    EXPECT_TRUE(this->filter->IsReady());
    EXPECT_EQ(this->template Set<uint32_t>(PID_InitialValueCount, 2), S_OK);
    EXPECT_EQ(this->template Get<uint32_t>(PID_InitialValueCount), 2u);
    // The stored record points at the object's two values; the algorithm keeps the caller's.
    EXPECT_EQ(this->object->StoredRecord().nInitialValuesBytes, 16u);
    EXPECT_NE(this->object->StoredRecord().pInitialValues, nullptr);
    EXPECT_EQ(this->Algo().Config().nInitialValuesBytes, 0u);

    EXPECT_EQ(this->template SetValues(PID_InitialValues, {1.0}), HC_E_NRP_SIZE);
    EXPECT_EQ(this->template SetValues(PID_InitialValues, {6.0, 2.0}), S_OK);
    EXPECT_EQ(this->Algo().Config().nInitialValuesBytes, 16u);
    EXPECT_FALSE(this->Algo().HasError());
    std::vector<double> out;
    ASSERT_EQ(this->Run({4.0}, out), S_OK);
    // The window holds 6.0 (newest) and 4.0: 2.0 left first.
    EXPECT_EQ(out[0], 5.0);
}

// PID_Oversamples acts only in INIT and PREOP, where the data areas cannot be mapped yet.
TYPED_TEST(WindowClassTest, OversamplesBeforeSafeOpOnly)
{
    EXPECT_EQ(this->template Set<uint32_t>(PID_Oversamples, 0), FTR_E_SAMPLES);
    EXPECT_EQ(this->template Set<uint32_t>(PID_Oversamples, 5), S_OK);
    EXPECT_EQ(this->Algo().Config().nSamples, 5u);
    EXPECT_TRUE(this->Algo().IsReady());
    uint32_t size = 0;
    ASSERT_EQ(this->object->GetDataAreaParaPtr(AreaPid(DataAreaOutputs, 0), &size, nullptr), S_OK);
    EXPECT_EQ(size, 40u);
    ASSERT_EQ(this->Go(OBJSTATE_SAFEOP), S_OK);
    EXPECT_EQ(this->template Set<uint32_t>(PID_Oversamples, 7), S_OK);
    EXPECT_EQ(this->template Get<uint32_t>(PID_Oversamples), 5u);
}

// Set up by parameters, run cycle by cycle: one channel of nSamples from the data areas against
// the window, a reset request restarting it, and a run-off cycle leaving the outputs alone.
TYPED_TEST(WindowClassTest, TheCyclicPath)
{
    const uint32_t n = 5;
    const std::vector<double> initial = {1.0, -2.0, 3.0, 0.5, 0.25};
    ASSERT_EQ(this->template Set<uint32_t>(PID_WindowLength, n), S_OK);
    ASSERT_EQ(this->template Set<uint32_t>(PID_InitialValueCount, n), S_OK);
    ASSERT_EQ(this->template SetValues(PID_InitialValues, initial), S_OK);
    HcPlatform::CRtCycleCaller& caller = this->RunCyclically(3);
    ASSERT_TRUE(this->filter->IsReady());

    std::mt19937_64 random(7);
    WindowOfChannel window(initial.data(), n, TypeParam::StartsEmpty(initial.data(), n));
    for (int cycle = 0; cycle < 8; ++cycle)
    {
        if (cycle == 5)
        {
            uint8_t reset = 1;
            ASSERT_EQ(this->SetArea(DataAreaControl, 9, &reset, 1), S_OK);
            window = WindowOfChannel(initial.data(), n, TypeParam::StartsEmpty(initial.data(), n));
        }
        if (cycle == 6)
        {
            uint8_t reset = 0;
            ASSERT_EQ(this->SetArea(DataAreaControl, 9, &reset, 1), S_OK);
        }
        std::vector<double> in(3);
        for (double& x : in)
            x = QuarterSample(random);
        ASSERT_EQ(this->SetArea(DataAreaInputs, 0, in.data(), Bytes(in)), S_OK);
        ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
        std::vector<double> out = this->template Area<double>(DataAreaOutputs, 3);
        for (size_t j = 0; j < 3; ++j)
        {
            window.Push(in[j]);
            ASSERT_EQ(out[j], TypeParam::Output(window)) << cycle << " " << j;
        }
    }
    uint8_t run = 0;
    ASSERT_EQ(this->SetArea(DataAreaControl, 8, &run, 1), S_OK);
    std::vector<double> before = this->template Area<double>(DataAreaOutputs, 3);
    std::vector<double> in(3, 1000.0);
    ASSERT_EQ(this->SetArea(DataAreaInputs, 0, in.data(), Bytes(in)), S_OK);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    EXPECT_EQ(this->template Area<double>(DataAreaOutputs, 3), before);
}

// Call, Reset and CycleUpdate take no memory: they run on with every allocation refused.
TYPED_TEST(WindowClassTest, CallAndCycleAllocateNothing)
{
    const uint32_t n = 20;   // the median sorts with its work stack
    HcFtrWindowConfig record = WindowRecord(n, 8, 4);
    ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
    std::mt19937_64 random(3);
    std::vector<double> in(32), out(32);
    for (double& x : in)
        x = QuarterSample(random);
    uint64_t calls = this->AllocationCalls();
    this->FailEveryAllocation();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(this->filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    ASSERT_EQ(this->filter->Reset(), S_OK);
    EXPECT_EQ(this->AllocationCalls(), calls);
    this->AllowAllocations();

    ASSERT_EQ(this->template Set<uint32_t>(PID_Channels, 1), S_OK);
    HcPlatform::CRtCycleCaller& caller = this->RunCyclically(16);
    uint8_t reset = 1;
    ASSERT_EQ(this->SetArea(DataAreaInputs, 0, in.data(), 16 * 8), S_OK);
    calls = this->AllocationCalls();
    this->FailEveryAllocation();
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
        if (i == 25)
        {
            ASSERT_EQ(this->SetArea(DataAreaControl, 9, &reset, 1), S_OK);
        }
    }
    EXPECT_EQ(this->AllocationCalls(), calls);
}

// Every buffer a configuration takes can be refused: the configuration then fails with
// FTR_E_ARRAY_GROWTH, holds nothing, and the next one succeeds.
TYPED_TEST(WindowClassTest, ConfigurationWithoutMemory)
{
    using Class = typename TypeParam::Class;
    const std::vector<double> initial(40, 1.5);
    HcFtrWindowConfig record = WindowRecord(20, 4, 2, &initial);
    uint64_t before = this->AllocationCalls();
    ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
    const uint64_t takes = this->AllocationCalls() - before;
    EXPECT_GE(takes, 3u);
    for (uint64_t nth = 1; nth <= takes; ++nth)
    {
        SCOPED_TRACE(nth);
        void* made = nullptr;
        ASSERT_EQ(Class::CreateInstance(IID_IHcObject, &made), S_OK);
        Class* fresh = static_cast<Class*>(static_cast<IHcObject*>(made));
        this->FailAllocation(nth);
        EXPECT_EQ(fresh->Configure(&record, nullptr), FTR_E_ARRAY_GROWTH);
        EXPECT_FALSE(fresh->AlgorithmObject().IsReady());
        EXPECT_TRUE(fresh->AlgorithmObject().HasError());
        std::vector<double> in(8, 1.0), out(8);
        EXPECT_EQ(fresh->Call(in.data(), Bytes(in), out.data(), Bytes(out)), FTR_E_NOT_CONFIGURED);
        EXPECT_EQ(fresh->Configure(&record, nullptr), S_OK);
        EXPECT_EQ(fresh->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
        EXPECT_EQ(static_cast<IHcObject*>(fresh)->Release(), 0u);
    }

    // A window of 2^31 on two channels asks for 2^35 bytes at once, not for a wrapped size; with
    // 32-bit sizes it is refused before anything is asked.
    this->FailEveryAllocation();
    record = WindowRecord(0x80000000u, 1, 2);
    const size_t requests = this->runtime.Allocator().allocateCalls.size();
    EXPECT_EQ(this->filter->Configure(&record, nullptr), FTR_E_ARRAY_GROWTH);
    if (sizeof(size_t) == 8)
    {
        EXPECT_EQ(this->runtime.Allocator().allocateCalls.back().size, uint64_t{1} << 35);
    }
    else
    {
        EXPECT_EQ(this->runtime.Allocator().allocateCalls.size(), requests);
    }
}

// The filter runs under its own floating-point mode and gives the caller's back on every exit.
TYPED_TEST(WindowClassTest, TheCallersRoundingModeSurvives)
{
    std::vector<double> in = {1.0, 2.0}, out(2);
    this->ExpectTheCallersRoundingModeSurvives(WindowRecord(3, 2), in, out);
}

// A failing call is reported as a result event with the class's Call text.
TYPED_TEST(WindowClassTest, ACallFailureIsReported)
{
    this->Obj()->HcSetObjectName("window");
    ASSERT_EQ(this->template Set<int16_t>(PID_TraceLevel, 3), S_OK);
    ASSERT_EQ(this->Go(OBJSTATE_SAFEOP), S_OK);
    HcFtrWindowConfig record = WindowRecord(3, 2);
    ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
    double in[2] = {};
    EXPECT_EQ(this->filter->Call(in, 16, nullptr, 16), FTR_E_NO_OUTPUT);
    HcPlatform::CRtEvent& event = this->runtime.Logger().LastEvent();
    EXPECT_EQ(event.code, 0x3007u);
    EXPECT_EQ(event.text, std::string("window.") + IdentityOf<typename TypeParam::Class>().callText);
}
}  // namespace
