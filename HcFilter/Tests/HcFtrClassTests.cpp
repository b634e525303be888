/*
 * Holds the PT1 filter object to its contract as a client sees it: creation through the class
 * factory slot, parameter writes and direct calls, then cyclic runs under a registered caller. The
 * tests run on a test runtime whose allocator records blocks taken and freed and can be told to
 * fail, and whose logger keeps the latest event. The object moves from INIT up to OP, and what it
 * answers depends on that state, on whether it is configured and on whether it is attached. Input
 * conversion and the method texts are tested on their own, without an object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "HcFtrClassList.h"
#include "HcFtrTestSupport.h"

using namespace FtrClassTest;

namespace
{
class ClassTemplateTest : public PT1ObjectTest
{
protected:
    // Compared before and after an action to show that no block was left behind. The fixture's own
    // object is in the count, so the baseline is not zero.
    size_t LiveBlocks() { return runtime.Allocator().LiveCount(); }

    // Logger at hand (PREOP to SAFEOP) and result events sent from severity 3 on.
    void WithLogger()
    {
        // ExpectLastEvent expects the prefix "pt1." in front of the event text, so this name and
        // that prefix must change together.
        Obj()->HcSetObjectName("pt1");
        // The default trace level is 4, so it has to be lowered for events of severity 3 to be
        // sent. A failing ASSERT leaves only this helper; the calling test runs on.
        ASSERT_EQ(Set<int16_t>(PID_TraceLevel, 3), S_OK);
        ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    }

    // Looks at the latest event only, so it has to follow directly on the call under test. With
    // sends 0 the event must have been made but held back; with 1 it must have gone out once.
    void ExpectLastEvent(uint32_t code, const std::string& text, int sends)
    {
        HcPlatform::CRtEvent& event = runtime.Logger().LastEvent();
        EXPECT_EQ(event.record.eventClass, EVENTCLASS_HcFilter);
        EXPECT_EQ(event.code, code);
        EXPECT_EQ(event.severity, 3);
        EXPECT_EQ(event.text, "pt1." + text);
        EXPECT_EQ(event.SendCount(), sends);
    }

    // Writes a single byte of the control area. The tests use offset 8 for bRun and offset 9 for
    // bReset, and both are compared with configurable off values, not with zero.
    HRESULT SetControl(uint32_t offset, uint8_t value)
    {
        return Obj()->HcSetObjPara(AreaPid(DataAreaControl, offset), 1, &value, 0);
    }
};

TEST_F(ClassTemplateTest, CreationAsTheClassFactoryDoesIt)
{
    using Slot = HcFtrClassSlot<0>;
    static_assert(std::is_same<Slot::Class, CHcFtrPT1>::value, "PT1 is the factory's first class");
    EXPECT_EQ(Slot::Info.classId, HcFilterClassId(0x05320101));
    EXPECT_STREQ(Slot::Info.className, "HcFilter!CHcFtrPT1");
    const uint8_t iid[16] = {0x35, 0x88, 0x42, 0x91, 0x9F, 0x25, 0xDF, 0x4D,
                             0x88, 0x69, 0x17, 0xBF, 0x23, 0x1A, 0x79, 0x14};
    // Compares the identifier as it lies in memory, so its layout and byte order are pinned along
    // with its value.
    EXPECT_EQ(std::memcmp(&IID_IHcFtrPT1, iid, 16), 0);

    size_t before = LiveBlocks();
    void* made = nullptr;
    ASSERT_EQ(Slot::Class::CreateInstance(IID_IHcCycleHandler, &made), S_OK);
    // A void pointer from CreateInstance or QueryInterface may only be cast to the interface that
    // was asked for; another interface of the same object has to be queried.
    IHcCycleHandler* handler = static_cast<IHcCycleHandler*>(made);
    void* primary = nullptr;
    ASSERT_EQ(handler->QueryInterface(IID_IHcObject, &primary), S_OK);
    IHcObject* created = static_cast<IHcObject*>(primary);
    ObjectState state = 0;
    EXPECT_EQ(created->HcGetObjState(&state), S_OK);
    EXPECT_EQ(state, OBJSTATE_INIT);
    HcGuid classId{};
    EXPECT_EQ(created->HcGetClassId(&classId), S_OK);
    EXPECT_EQ(classId, CLSID_HcFtrPT1);
    void* filter = nullptr;
    ASSERT_EQ(created->QueryInterface(IID_IHcFtrPT1, &filter), S_OK);
    // Three references are held here: one from CreateInstance and one from each of the two
    // queries. The releases therefore answer 2, 1 and 0, and the last one destroys the object.
    EXPECT_EQ(static_cast<IHcFtrPT1*>(filter)->Release(), 2u);
    EXPECT_EQ(created->Release(), 1u);
    EXPECT_EQ(handler->Release(), 0u);
    EXPECT_EQ(LiveBlocks(), before);

    // A refused query, a missing out pointer, no memory for the object: nothing stays behind.
    made = reinterpret_cast<void*>(1);
    // The out pointer was set to a non-null marker, so finding null afterwards proves that the
    // refused query cleared it.
    EXPECT_EQ(Slot::Class::CreateInstance(IID_IHcLogger, &made), HC_E_NRP_QUERY_INTERFACE);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(Slot::Class::CreateInstance(IID_IHcFtrPT1, nullptr), E_POINTER);
    // The count starts at this call, so 1 hits the very next allocation, which is the block of the
    // object itself.
    runtime.Allocator().Ledger().FailNthCall(1);
    EXPECT_EQ(Slot::Class::CreateInstance(IID_IHcFtrPT1, &made), HC_E_NRP_OUT_OF_MEMORY);
    EXPECT_EQ(LiveBlocks(), before);
}

// Construction in its order: the object, its name, the initial values, then raw inputs,
// outputs and converted inputs of one sample each.
TEST_F(ClassTemplateTest, ConstructionAndItsDefaults)
{
    // Drops the allocations of the fixture's object, so that the list holds just those of the
    // creation below.
    runtime.Allocator().allocateCalls.clear();
    void* made = nullptr;
    ASSERT_EQ(CHcFtrPT1::CreateInstance(IID_IHcFtrPT1, &made), S_OK);
    std::vector<uint64_t> sizes;
    for (const auto& call : runtime.Allocator().allocateCalls)
    {
        sizes.push_back(call.size);
        EXPECT_EQ(call.sourceText, nullptr);
        EXPECT_EQ(call.line, 0u);
    }
    // The 1 is the block of the still empty name. Each 8 is a single double: one initial value,
    // then one sample each of raw inputs, outputs and converted inputs.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{sizeof(CHcFtrPT1), 1, 8, 8, 8, 8}));
    static_cast<IHcFtrPT1*>(made)->Release();

    // From here on the fixture's own untouched object is examined, not the one released above.
    EXPECT_FALSE(pt1->IsReady());
    EXPECT_EQ(Get<uint32_t>(PID_Oversamples), 1u);
    EXPECT_EQ(Get<uint32_t>(PID_Channels), 1u);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(Get<double>(PID_InitialValues), 0.0);
    EXPECT_EQ(Get<int16_t>(PID_TraceLevel), 4);
    EXPECT_EQ(Get<int16_t>(PID_InputDataType), 0);
    // The off values and control bytes belong together: bRun starts at 1, away from its off value
    // 0, so a new object filters; bReset starts at its off value 0, so it does not reset.
    EXPECT_EQ(Get<uint8_t>(PID_RunOffValue), 0);
    EXPECT_EQ(Get<uint8_t>(PID_ResetOffValue), 0);
    EXPECT_EQ(Get<uint64_t>(AreaPid(DataAreaControl, 0)), 0u);
    EXPECT_EQ(Get<uint8_t>(AreaPid(DataAreaControl, 8)), 1);
    EXPECT_EQ(Get<uint8_t>(AreaPid(DataAreaControl, 9)), 0);
    uint32_t size = 0;
    EXPECT_EQ(object->GetDataAreaSize(DataAreaInputs, &size), S_OK);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(object->GetDataAreaSize(DataAreaOutputs, &size), S_OK);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(object->GetDataAreaSize(1, &size), HC_E_NRP_INVALID_VALUE);
}

// The class part goes first (the algorithm's blocks, then the name), then the base's arrays
// (converted inputs, outputs, raw inputs, initial values) and last the object itself.
TEST_F(ClassTemplateTest, DestructionGivesEverythingBackInOrder)
{
    Obj()->HcSetObjectName("pt1");
    HcFtrPT1Config record = PT1Record(1.0, 0.01, 1000.0, 4, 2);
    size_t allocations = runtime.Allocator().allocateCalls.size();
    ASSERT_EQ(pt1->Configure(&record, nullptr), S_OK);
    // Counts the blocks that the configuration takes. The sum checked below works only as long as
    // Configure gives none of them back on the way.
    size_t algorithmBlocks = runtime.Allocator().allocateCalls.size() - allocations;
    ASSERT_GT(algorithmBlocks, 0u);
    void* raw = nullptr;
    void* outputs = nullptr;
    // Eight bytes are the whole area: the configuration asks for 4 samples of 2 channels, but the
    // data areas keep the one sample they were built with.
    uint32_t size = 8;
    ASSERT_EQ(object->AccessDataArea(DataAreaInputs, 0, &size, &raw, 0), S_OK);
    ASSERT_EQ(object->AccessDataArea(DataAreaOutputs, 0, &size, &outputs, 0), S_OK);
    // These addresses are taken while the object lives and later only compared with the freed
    // ones, not dereferenced.
    const void* name = object->ObjectNamePtr();
    void* whole = object;
    size_t before = LiveBlocks();

    runtime.Allocator().freeCalls.clear();
    EXPECT_EQ(pt1->Release(), 0u);
    // The last reference is gone, so the pointer must not be used or released again.
    pt1 = nullptr;
    const std::vector<void*>& frees = runtime.Allocator().freeCalls;
    // The six further blocks follow the algorithm's n blocks: name at n, converted inputs at n +
    // 1, outputs at n + 2, raw inputs at n + 3, initial values at n + 4 and the object at n + 5.
    ASSERT_EQ(frees.size(), algorithmBlocks + 6);
    EXPECT_EQ(frees[algorithmBlocks], name);
    EXPECT_EQ(frees[algorithmBlocks + 2], outputs);
    EXPECT_EQ(frees[algorithmBlocks + 3], raw);
    EXPECT_EQ(frees.back(), whole);
    EXPECT_EQ(LiveBlocks(), before - frees.size());
}

TEST_F(ClassTemplateTest, TheFilterInterfaceRefusesWorkUnconfiguredAndAttached)
{
    WithLogger();
    std::vector<double> in(1, 1.0), out(1);
    EXPECT_EQ(pt1->Call(in.data(), 8, out.data(), 8), FTR_E_NOT_CONFIGURED);
    ExpectLastEvent(0x3002, "HcFilterHcCom::CHcFtrPT1::Call() ", 1);
    // The same event again is made but not sent.
    EXPECT_EQ(pt1->Reset(), FTR_E_NOT_CONFIGURED);
    // The texts of Call and Reset differ, yet the event is held back: what makes it a repetition
    // here is the code 0x3002.
    ExpectLastEvent(0x3002, "HcFilterHcCom::CHcFtrPT1::Reset() ", 0);

    // Configured, then left unready by a reconfiguration the core refuses (two channels' worth
    // of initial values for three); registering does not configure it again.
    const double history[4] = {1.0, 1.0, 2.0, 2.0};
    HcFtrPT1Config record = PT1Record(1.0, 0.01, 1000.0, 1, 2, history, sizeof history);
    ASSERT_EQ(pt1->Configure(&record, nullptr), S_OK);
    // The channel write itself is accepted. It is the gain write after it that runs into the
    // refusal, and its value 2.0 is stored nevertheless, as the last check of this test reads
    // back.
    ASSERT_EQ(Set<uint32_t>(PID_Channels, 3), S_OK);
    EXPECT_EQ(Set(PID_Gain, 2.0), FTR_E_INIT_SIZE);
    EXPECT_FALSE(pt1->IsReady());
    HcPlatform::CRtCycleCaller& caller = RunCyclically(1);
    ASSERT_EQ(caller.Registrations().size(), 1u);
    size_t events = runtime.Logger().EventCount();
    EXPECT_EQ(caller.RunCycle(), std::vector<HRESULT>{FTR_E_NOT_CONFIGURED});
    // A refusal on the cyclic path comes back as the cycle's result only. Unlike a refused direct
    // Call it makes no event, so a failing cycle does not fill the log.
    EXPECT_EQ(runtime.Logger().EventCount(), events);

    // While attached every operation refuses first for that; Configure touches nothing.
    EXPECT_EQ(pt1->Call(in.data(), 8, out.data(), 8), FTR_E_ATTACHED);
    ExpectLastEvent(0x3003, "HcFilterHcCom::CHcFtrPT1::Call() ", 1);
    EXPECT_EQ(pt1->Reset(), FTR_E_ATTACHED);
    HcFtrPT1Config other = PT1Record(9.0, 0.01, 1000.0);
    // Starts as true so that a write by Configure would show: a refusal for being attached leaves
    // the flag alone, whereas a missing or rejected record sets it to false.
    bool configured = true;
    EXPECT_EQ(pt1->Configure(&other, &configured), FTR_E_ATTACHED);
    ExpectLastEvent(0x3003, "HcFilterHcCom::CHcFtrPT1::Configure() ", 0);
    EXPECT_TRUE(configured);
    EXPECT_EQ(Get<double>(PID_Gain), 2.0);
}

TEST_F(ClassTemplateTest, ConfigureBaseClassKeepsWhatItWasGiven)
{
    WithLogger();
    bool configured = true;
    EXPECT_EQ(pt1->Configure(nullptr, &configured), FTR_E_NO_CONFIG);
    EXPECT_FALSE(configured);
    ExpectLastEvent(0x2002, "HcFilterHcCom::CHcFtrPT1::ConfigureBaseClass() ", 1);
    // Without a record nothing is stored, so the gain is still its default.
    EXPECT_EQ(Get<double>(PID_Gain), 1.0);

    // A parameter write readies the algorithm but does not configure the object.
    ASSERT_EQ(Set(PID_Gain, 3.0), S_OK);
    // Readiness is kept twice: the algorithm has its own flag, and the object's IsReady needs more
    // than that. Code that checks only the algorithm would take this object for configured.
    EXPECT_TRUE(object->AlgorithmObject().IsReady());
    EXPECT_FALSE(pt1->IsReady());

    HcFtrPT1Config record = PT1Record(2.0, 0.01, 1000.0, 3, 2);
    ASSERT_EQ(pt1->Configure(&record, &configured), S_OK);
    EXPECT_TRUE(configured);
    EXPECT_TRUE(pt1->IsReady());
    EXPECT_EQ(Get<uint32_t>(PID_Oversamples), 3u);
    EXPECT_EQ(Get<uint32_t>(PID_Channels), 2u);

    // A rejected record is stored all the same and leaves the object unconfigured.
    record.fGain = -1.0;
    record.fSampleRate = 500.0;
    EXPECT_EQ(pt1->Configure(&record, &configured), FTR_E_GAIN);
    EXPECT_FALSE(configured);
    ExpectLastEvent(0x2010, "HcFilterHcCom::CHcFtrPT1::ConfigureBaseClass() ", 1);
    EXPECT_EQ(Get<double>(PID_Gain), -1.0);
    EXPECT_EQ(Get<double>(PID_SampleRate), 500.0);
    EXPECT_FALSE(pt1->IsReady());
    // Three samples of two channels make 6 doubles, or 48 bytes. The 40 bytes passed further down
    // are one double short.
    std::vector<double> in(6, 1.0), out(6);
    EXPECT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), Bytes(out)), FTR_E_NOT_CONFIGURED);

    // The engine's own refusals come back from Call as they are, reported.
    record.fGain = 1.0;
    ASSERT_EQ(pt1->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(pt1->Call(in.data(), 40, out.data(), Bytes(out)), FTR_E_INPUT_SIZE);
    ExpectLastEvent(0x3004, "HcFilterHcCom::CHcFtrPT1::Call() ", 1);
    EXPECT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), 40), FTR_E_OUTPUT_SIZE);
}

// The run and reset bytes of the control area against their off values, and the packed
// input conversion, cycle by cycle.
TEST_F(ClassTemplateTest, TheCyclicPathFollowsTheControlArea)
{
    // These have to equal the values the object runs with, as the test body does not write them;
    // StepResponse computes the expected curve from them.
    const double kGain = 1.0, kT = 0.006366, kFs = 1000.0;
    // Off values other than zero show that the control bytes are compared with them and not just
    // tested for zero. With 7 as the reset's off value, the default bReset of 0 would request a
    // reset in every cycle.
    ASSERT_EQ(Set<uint8_t>(PID_RunOffValue, 5), S_OK);
    ASSERT_EQ(Set<uint8_t>(PID_ResetOffValue, 7), S_OK);
    HcPlatform::CRtCycleCaller& caller = RunCyclically(4);
    ASSERT_EQ(SetControl(9, 7), S_OK);   // bReset at its off value: no reset
    std::vector<double> step(4, 1.0);
    ASSERT_EQ(SetArea(DataAreaInputs, step.data(), Bytes(step)), S_OK);
    // n0 is the number of samples filtered since the last reset. A cycle has 4 samples, so the
    // first one covers samples 0 to 3 and the second, called with 4, covers 4 to 7. Any state lost
    // between cycles would show as a restart of the curve.
    auto expectCycle = [&](uint64_t n0) {
        std::vector<double> out = Outputs(4);
        for (uint64_t j = 0; j < 4; ++j)
            EXPECT_NEAR(out[j], StepResponse(kGain, kT, kFs, n0 + j), 1e-14) << n0 + j;
    };
    // bRun 0 differs from the off value 5: it filters.
    ASSERT_EQ(SetControl(8, 0), S_OK);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    expectCycle(0);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    expectCycle(4);

    // bRun at the off value: no filtering, the outputs stay as they are, yet a reset request
    // still resets.
    std::vector<double> marks(4, 99.0);
    // No point of the step response comes near 99, so a cycle that wrote to the outputs would be
    // noticed.
    ASSERT_EQ(SetArea(DataAreaOutputs, marks.data(), Bytes(marks)), S_OK);
    ASSERT_EQ(SetControl(8, 5), S_OK);
    ASSERT_EQ(SetControl(9, 1), S_OK);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    EXPECT_EQ(Outputs(4), marks);
    // As long as bReset stands apart every cycle starts from rest.
    ASSERT_EQ(SetControl(8, 1), S_OK);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    expectCycle(0);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    expectCycle(0);
    // Shows that the reset comes before the filtering within a cycle. The last cycle reset and
    // then filtered samples 0 to 3, so this one goes on with 4 to 7; a reset after the filtering
    // would make it start at 0 again.
    ASSERT_EQ(SetControl(9, 7), S_OK);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    expectCycle(4);

    // Elements of the input data type are read packed from the start of the raw area.
    ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    ASSERT_EQ(Set<int16_t>(PID_InputDataType, 7), S_OK);
    ASSERT_EQ(Go(OBJSTATE_OP), S_OK);
    // Four 16-bit elements fill only the first 8 bytes of a raw area of 32. Reading one element
    // per 8-byte slot would pick up the wrong bytes from the second element on.
    const int16_t packed[4] = {-3, -3, -3, -3};
    ASSERT_EQ(SetArea(DataAreaInputs, packed, sizeof packed), S_OK);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    std::vector<double> out = Outputs(4);
    // The expected curve starts at sample 0, so the way through SAFEOP and back to OP must have
    // cleared the filter's state. The filter is linear, hence a step of -3 gives -3 times the unit
    // response.
    for (uint64_t j = 0; j < 4; ++j)
        EXPECT_NEAR(out[j], -3.0 * StepResponse(kGain, kT, kFs, j), 1e-14);
}

TEST_F(ClassTemplateTest, TheCyclicPathFiltersOneChannel)
{
    ASSERT_EQ(Set<uint32_t>(PID_Channels, 2), S_OK);
    HcPlatform::CRtCycleCaller& caller = RunCyclically(3);
    // The cycle hands over one channel of 3 samples, 24 bytes, while two channels need 48. The
    // configuration is accepted, so the mismatch shows up only here, in every cycle alike.
    EXPECT_EQ(caller.RunCycle(), std::vector<HRESULT>{FTR_E_INPUT_SIZE});
    EXPECT_EQ(caller.RunCycle(), std::vector<HRESULT>{FTR_E_INPUT_SIZE});
}

// A resize of the per-sample arrays that stops half way leaves raw inputs and converted inputs
// of different lengths: the cycle converts no more than both hold.
TEST_F(ClassTemplateTest, AHalfResizedObjectConvertsWithinItsArrays)
{
    // The first allocation of the resize enlarges the raw inputs and the second, for the outputs,
    // fails. That leaves 64 raw samples beside one output and one converted input.
    runtime.Allocator().Ledger().FailNthCall(2);
    EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 64), FTR_E_ARRAY_GROWTH);
    uint32_t size = 0;
    EXPECT_EQ(object->GetDataAreaSize(DataAreaInputs, &size), S_OK);
    EXPECT_EQ(size, 64u * 8);
    EXPECT_EQ(object->GetDataAreaSize(DataAreaOutputs, &size), S_OK);
    EXPECT_EQ(size, 8u);
    // Attached step by step and not through RunCyclically, whose sample count would size the
    // arrays anew and undo the half-finished state.
    HcPlatform::CRtCycleCaller& caller = runtime.AddCycleCaller(kCallerId);
    ASSERT_EQ(Set<uint8_t>(PID_AttachToCaller, 1), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_CallerOid, kCallerId), S_OK);
    ASSERT_EQ(Set<int16_t>(PID_InputDataType, 14), S_OK);
    ASSERT_EQ(Go(OBJSTATE_OP), S_OK);
    // Converting all 64 raw values would write past the single converted one. The cycle converts
    // what fits, and the algorithm then refuses the block as too short.
    EXPECT_EQ(caller.RunCycle(), std::vector<HRESULT>{FTR_E_INPUT_SIZE});
}

// Every input data-type code, elements packed at their own size.
TEST(InputConversionTest, EveryDataTypeCode)
{
    auto pack = [](auto... values) {
        std::vector<uint8_t> bytes;
        // The braced list needs all values of one call to have the same type, which is why the
        // cases spell out the type of each element.
        for (auto value : {values...})
        {
            const uint8_t* at = reinterpret_cast<const uint8_t*>(&value);
            bytes.insert(bytes.end(), at, at + sizeof value);
        }
        return bytes;
    };
    struct Case
    {
        int16_t type;
        std::vector<uint8_t> raw;
        std::vector<double> expected;
    };
    // Two to the power of 64. The largest 64-bit unsigned value has no exact double and rounds up
    // to this.
    const double two64 = 18446744073709551616.0;
    // No byte is zero in the first two elements, so the zeros expected for codes without a
    // conversion cannot come from the raw data.
    const std::vector<uint8_t> anything = pack(uint64_t{0x0102030405060708}, uint64_t{~0ull}, uint64_t{5});
    // The values sit at the edges of each type. Code 1 takes only the lowest bit: 0xFE gives 0,
    // 0x03 gives 1. Code 5 reads 0xFF as -1 where code 2 reads it as 255. Code 11 rounds 2^53 + 1,
    // which lies halfway between two doubles, to the even 9007199254740992. Code 13 widens floats
    // exactly, so -0.1f keeps its single-precision error. Codes 0, 16 and -1 give zeros.
    const Case cases[] = {
        {0, anything, {0.0, 0.0, 0.0}},
        {1, pack(uint8_t{0xFE}, uint8_t{0x03}, uint8_t{0x01}), {0.0, 1.0, 1.0}},
        {2, pack(uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x80}), {255.0, 0.0, 128.0}},
        {3, pack(uint16_t{0xFFFF}, uint16_t{1}, uint16_t{0x8000}), {65535.0, 1.0, 32768.0}},
        {4, pack(uint32_t{0xFFFFFFFF}, uint32_t{7}, uint32_t{0x80000000}), {4294967295.0, 7.0, 2147483648.0}},
        {5, pack(int8_t{-1}, int8_t{127}, int8_t{-128}), {-1.0, 127.0, -128.0}},
        {6, pack(uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x80}), {255.0, 0.0, 128.0}},
        {7, pack(int16_t{-32768}, int16_t{32767}, int16_t{-1}), {-32768.0, 32767.0, -1.0}},
        {8, pack(uint16_t{0xFFFF}, uint16_t{1}, uint16_t{0x8000}), {65535.0, 1.0, 32768.0}},
        {9, pack(int32_t{INT32_MIN}, int32_t{-1}, int32_t{5}), {-2147483648.0, -1.0, 5.0}},
        {10, pack(uint32_t{0xFFFFFFFF}, uint32_t{7}, uint32_t{0x80000000}), {4294967295.0, 7.0, 2147483648.0}},
        {11, pack(int64_t{-1}, int64_t{(1ll << 53) + 1}, int64_t{INT64_MIN}), {-1.0, 9007199254740992.0, -two64 / 2}},
        {12, pack(uint64_t{~0ull}, uint64_t{1ull << 63}, uint64_t{3}), {two64, two64 / 2, 3.0}},
        {13, pack(1.5f, -0.1f, 1e30f), {1.5, -0.100000001490116119384765625, 1.00000001504746621987668885e30}},
        {14, pack(0.1, -0.0, 1e300), {0.1, -0.0, 1e300}},
        {15, pack(uint64_t{~0ull}, uint64_t{1ull << 63}, uint64_t{3}), {two64, two64 / 2, 3.0}},
        {16, anything, {0.0, 0.0, 0.0}},
        {-1, anything, {0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        // The area holds one 8-byte slot per element; what lies behind the packed ones is junk.
        std::vector<uint8_t> area(24, 0xA5);
        std::memcpy(area.data(), c.raw.data(), c.raw.size());
        // The marker 42 shows that every element is written, also for codes that yield zeros.
        std::vector<double> converted(3, 42.0);
        HcFtrConvertInputs(c.type, area.data(), 3, converted.data());
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(converted[i], c.expected[i]) << i;
            // Needed besides the comparison above because -0.0 equals 0.0; only the sign bit tells
            // whether code 14 kept the minus.
            EXPECT_EQ(std::signbit(converted[i]), std::signbit(c.expected[i])) << i;
        }
    }
}

TEST_F(ClassTemplateTest, CallAndCycleAllocateNothing)
{
    // The data areas follow PID_Oversamples, not a direct configuration.
    ASSERT_EQ(Set<uint32_t>(PID_Oversamples, 16), S_OK);
    HcFtrPT1Config record = PT1Record(1.0, 0.01, 1000.0, 16, 4);
    ASSERT_EQ(pt1->Configure(&record, nullptr), S_OK);
    // 16 samples of 4 channels make 64 doubles.
    std::vector<double> in(64, 1.0), out(64);
    // Counted after the configuration, which may take blocks. The calls and the reset that follow
    // must do with what it has taken.
    size_t allocations = runtime.Allocator().allocateCalls.size();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    ASSERT_EQ(pt1->Reset(), S_OK);
    EXPECT_EQ(runtime.Allocator().allocateCalls.size(), allocations);

    // Registering keeps a configuration the object has: one channel for the cyclic path.
    record.nChannels = 1;
    ASSERT_EQ(pt1->Configure(&record, nullptr), S_OK);
    HcPlatform::CRtCycleCaller& caller = RunCyclically(16);
    // bReset stays away from its off value 0, so the 50 cycles cover resetting as well as
    // filtering.
    ASSERT_EQ(SetControl(9, 1), S_OK);
    // Counted anew because configuring and attaching may take blocks; only the cycles themselves
    // must not.
    allocations = runtime.Allocator().allocateCalls.size();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    EXPECT_EQ(runtime.Allocator().allocateCalls.size(), allocations);
}

TEST(ClassTextsTest, TheTextsOfPT1)
{
    // The event checks compare whole strings, so the trailing blanks count. Entry texts end in
    // ">>> ", result texts in "<<< Succeeded" or "<<< Failed", and the plain ones in a single
    // blank.
    const HcFtrMethodTexts& texts = HcFtrPT1Description::Texts;
    EXPECT_STREQ(texts.setObjStatePS_RT.entered, "HcFilterHcCom::CHcFtrPT1::SetObjStatePS_RT() >>> ");
    EXPECT_STREQ(texts.setObjStateSO.text, "HcFilterHcCom::CHcFtrPT1::SetObjStateSO() ");
    EXPECT_STREQ(texts.setObjStateSO.succeeded, "HcFilterHcCom::CHcFtrPT1::SetObjStateSO() <<< Succeeded");
    EXPECT_STREQ(texts.setObjStateSO.failed, "HcFilterHcCom::CHcFtrPT1::SetObjStateSO() <<< Failed");
    EXPECT_STREQ(texts.setObjStateOS.text, "HcFilterHcCom::CHcFtrPT1::SetObjStateOS() ");
    EXPECT_STREQ(texts.setObjStateSP_RT.text, "HcFilterHcCom::CHcFtrPT1::SetObjStateSP_RT() ");
    EXPECT_STREQ(texts.addModuleToCaller.failed, "HcFilterHcCom::CHcFtrPT1::AddModuleToCaller() <<< Failed");
    EXPECT_STREQ(texts.removeModuleFromCaller.entered, "HcFilterHcCom::CHcFtrPT1::RemoveModuleFromCaller() >>> ");
    EXPECT_STREQ(texts.configure, "HcFilterHcCom::CHcFtrPT1::Configure() ");
    EXPECT_STREQ(texts.configureBaseClass, "HcFilterHcCom::CHcFtrPT1::ConfigureBaseClass() ");
    EXPECT_STREQ(texts.call, "HcFilterHcCom::CHcFtrPT1::Call() ");
    EXPECT_STREQ(texts.reset, "HcFilterHcCom::CHcFtrPT1::Reset() ");
}
}  // namespace
