// Two test-only instances of the class template, each no more than a description, for what
// PT1 does not use: an integer class parameter whose refused reconfiguration is retried with
// one initial value, and a record without initial values.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "HcFtrTestSupport.h"

using namespace FtrClassTest;

namespace
{
// The parameter tables below name these without the prefix, as TestGain and TestLength.
constexpr uint32_t PID_TestGain = 0x05320020u;
constexpr uint32_t PID_TestLength = 0x05320025u;

// Output = gain × input; initial values must be none, one, or nLength per channel.
struct HcFtrScaleConfig
{
    double fGain;
    // Does not touch the output; it only decides how many initial values fit, which is what makes
    // a reconfiguration fail on demand.
    uint32_t nLength;
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    // Null goes only with a byte count of 0. Copying the record copies this pointer, not the
    // values behind it.
    const double* pInitialValues;
    uint32_t nInitialValuesBytes;
};

struct IHcFtrScale : IHcFtrFilter<HcFtrScaleConfig>
{
};

// Serves both records: the checks and the scaling use only members that both have, and what
// concerns initial values is chosen by overload.
template <class Record>
class CScaleAlgo : public CHcFtrAlgorithmHead<Record>
{
public:
    // Leaves the initial values out on purpose of its callers: a parameter write tested with it
    // can pass here and still fail in Configure, the situation the retry is for.
    static HRESULT Check(double gain, uint32_t nChannels, uint32_t nSamples)
    {
        // Written as a negation so that NaN, for which every comparison is false, is refused along
        // with 0 and negative gains.
        if (!(gain > 0.0))
            return FTR_E_GAIN;
        if (nChannels < 1 || nChannels > 100)
            return FTR_E_CHANNELS;
        return nSamples == 0 ? FTR_E_SAMPLES : S_OK;
    }

    HRESULT Configure(const Record* config)
    {
        this->ClearHead();
        // The record is copied before it is checked, so Config() shows a refused one too.
        // Readiness is set only at the end, after both checks have passed.
        this->m_config = *config;
        HRESULT result = Check(config->fGain, config->nChannels, config->nSamples);
        if (HcSucceeded(result))
            result = CheckInitialValues(*config);
        if (HcFailed(result))
            return this->Fail(result);
        this->m_bReady = 1;
        return S_OK;
    }
    HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes)
    {
        // The input must have exactly the configured size, while the output may be larger. Since
        // all values get the same gain, their channel layout does not matter.
        if (inputBytes != this->m_config.nChannels * this->m_config.nSamples * 8u || outputBytes < inputBytes)
            return FTR_E_INPUT_SIZE;
        for (uint32_t i = 0; i < inputBytes / 8; ++i)
            output[i] = this->m_config.fGain * input[i];
        return S_OK;
    }
    HRESULT Reset() { return S_OK; }

private:
    static HRESULT CheckInitialValues(const HcFtrScaleConfig& config)
    {
        uint32_t bytes = config.nInitialValuesBytes;
        // With nLength 3 on two channels, 8 and 48 bytes fit and 24 do not. A pointer with 0 bytes
        // is refused as well.
        bool fits = config.pInitialValues == nullptr ? bytes == 0 : bytes == 8 || bytes == config.nLength * config.nChannels * 8;
        return fits ? S_OK : FTR_E_INIT_SIZE;
    }
    // Taken by records other than HcFtrScaleConfig, for which the plain function above is the
    // better match. It lets Configure compile for a record that has no initial value members.
    template <class Other>
    static HRESULT CheckInitialValues(const Other&)
    {
        return S_OK;
    }
};

struct HcFtrScaleDescription
{
    using Record = HcFtrScaleConfig;
    using Algorithm = CScaleAlgo<Record>;
    using Interface = IHcFtrScale;
    static constexpr HcGuid ClassId = HcFilterClassId(0x053201F1);
    static constexpr HcGuid InterfaceId = {0x2B7E1516, 0x28AE, 0xD2A6, {0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C}};
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrScale");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrScale");
    static constexpr Record Defaults = {1.0, 2, 0, 1, 1, nullptr, 0};
    // Only the length is marked for the retry; the gain answers a failed reconfiguration directly.
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA(Record, fGain, TestGain),
        HC_FTR_PARA_RETRY(Record, nLength, TestLength),
    };
    // Judges by the algorithm's copy of the record, not the stored one, and does not multiply by
    // the channels. A count accepted here can therefore stop fitting once the channel count
    // changes.
    static bool AcceptsInitialValueCount(const Algorithm& algorithm, uint32_t count)
    {
        return count == 1 || count == algorithm.Config().nLength;
    }
    static HRESULT CheckParameters(const Record& r) { return Algorithm::Check(r.fGain, r.nChannels, r.nSamples); }
};

class CHcFtrScale final : public CHcFtrClass<CHcFtrScale, HcFtrScaleDescription>
{
};

// The same without initial values in its record.
struct HcFtrPlainConfig
{
    double fGain;
    uint32_t nSamples;
    uint32_t nChannels;
};

struct IHcFtrPlain : IHcFtrFilter<HcFtrPlainConfig>
{
};

struct HcFtrPlainDescription
{
    using Record = HcFtrPlainConfig;
    using Algorithm = CScaleAlgo<Record>;
    using Interface = IHcFtrPlain;
    static constexpr HcGuid ClassId = HcFilterClassId(0x053201F2);
    static constexpr HcGuid InterfaceId = {0x2B7E1517, 0x28AE, 0xD2A6, {0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C}};
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrPlain");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrPlain");
    static constexpr Record Defaults = {1.0, 1, 1};
    static constexpr HcFtrParaInfo Parameters[] = {HC_FTR_PARA(Record, fGain, TestGain)};
    // Refuses any count, as the record has nowhere to keep one.
    static bool AcceptsInitialValueCount(const Algorithm&, uint32_t) { return false; }
    static HRESULT CheckParameters(const Record& r) { return Algorithm::Check(r.fGain, r.nChannels, r.nSamples); }
};

class CHcFtrPlain final : public CHcFtrClass<CHcFtrPlain, HcFtrPlainDescription>
{
};

class TemplateInstanceTest : public testing::Test
{
protected:
    HcPlatform::CSimRuntime runtime;
    // Declared after the runtime because it binds that runtime's allocator; members are destroyed
    // in reverse, so the binding ends first.
    HcPlatform::CBindRuntimeAllocator binding{runtime.Allocator()};

    // Hands the caller a reference that it must release. The failure check is an EXPECT because an
    // ASSERT cannot be used in a function returning a value.
    template <class C>
    IHcObject* Make()
    {
        void* made = nullptr;
        EXPECT_EQ(C::CreateInstance(IID_IHcObject, &made), S_OK);
        return static_cast<IHcObject*>(made);
    }

    // The size sent is that of T, so the type matters: Set<uint8_t> with 1 sends one byte, while a
    // bare 1 would go out as an int.
    template <typename T>
    static HRESULT Set(IHcObject* object, uint32_t pid, const T& value)
    {
        return object->HcSetObjPara(pid, sizeof value, &value, 0);
    }
};

TEST_F(TemplateInstanceTest, AnIntegerParameterRetriesWithOneInitialValue)
{
    IHcObject* object = Make<CHcFtrScale>();
    CHcFtrScale* scale = static_cast<CHcFtrScale*>(object);
    // The accepted counts follow the algorithm's copy, empty until the first configuration.
    EXPECT_EQ(Set<uint32_t>(object, PID_InitialValueCount, 2), FTR_E_INIT_SIZE);
    // This first accepted write also configures the algorithm, whose copy then holds nLength 2.
    // That is why the count of 2, refused a moment ago, is accepted next.
    ASSERT_EQ(Set(object, PID_TestGain, 3.0), S_OK);
    ASSERT_EQ(Set<uint32_t>(object, PID_InitialValueCount, 2), S_OK);
    const double values[2] = {1.0, 2.0};
    ASSERT_EQ(object->HcSetObjPara(PID_InitialValues, 16, values, 0), S_OK);
    EXPECT_TRUE(scale->AlgorithmObject().IsReady());

    EXPECT_EQ(object->HcSetObjPara(PID_TestLength, 8, values, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(Set<uint32_t>(object, PID_TestLength, 2), S_OK);   // equal: nothing happens
    // Three no longer fits the two initial values: the retry goes on with one, 0.0.
    EXPECT_EQ(Set<uint32_t>(object, PID_TestLength, 3), S_OK);
    // The 16 stored bytes match neither 8 nor 3 x 1 x 8 = 24, so the first attempt fails and the
    // second runs with 8 bytes. The new length is kept.
    EXPECT_EQ(scale->StoredRecord().nLength, 3u);
    EXPECT_EQ(scale->StoredRecord().nInitialValuesBytes, 8u);
    uint32_t count = 0;
    uint32_t size = sizeof count;
    void* data = &count;
    ASSERT_EQ(object->HcGetObjPara(PID_InitialValueCount, &size, data, 0), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(scale->AlgorithmObject().IsReady());
    // The gain has no retry: a reconfiguration it cannot pass is its answer, the value stored.
    ASSERT_EQ(Set<uint32_t>(object, PID_InitialValueCount, 3), S_OK);
    // Stored without a reconfiguration, so the mismatch stays hidden until the next write: three
    // values are 24 bytes, but two channels of length 3 need 48, or 8 for a single value.
    ASSERT_EQ(Set<uint32_t>(object, PID_Channels, 2), S_OK);
    EXPECT_EQ(Set(object, PID_TestGain, 2.0), FTR_E_INIT_SIZE);
    EXPECT_EQ(scale->StoredRecord().fGain, 2.0);
    EXPECT_EQ(scale->StoredRecord().nInitialValuesBytes, 24u);
    EXPECT_FALSE(scale->AlgorithmObject().IsReady());
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(TemplateInstanceTest, ARecordWithoutInitialValues)
{
    IHcObject* object = Make<CHcFtrPlain>();
    uint32_t count = 1;
    EXPECT_EQ(Set(object, PID_InitialValueCount, count), HC_E_NRP_INVALID_OFFSET);
    EXPECT_EQ(object->HcSetObjPara(PID_InitialValues, 8, &count, 0), HC_E_NRP_INVALID_OFFSET);
    EXPECT_EQ(Set(object, PID_TestGain, 3.0), S_OK);

    // Registered and run cyclically: no initial values to point at on the way.
    HcPlatform::CRtCycleCaller& caller = runtime.AddCycleCaller(kCallerId);
    ASSERT_EQ(Set<uint8_t>(object, PID_AttachToCaller, 1), S_OK);
    ASSERT_EQ(Set<uint32_t>(object, PID_CallerOid, kCallerId), S_OK);
    ASSERT_EQ(Set<int16_t>(object, PID_InputDataType, 9), S_OK);
    ASSERT_EQ(object->HcSetObjState(OBJSTATE_OP, &runtime.Broker(), nullptr), S_OK);
    // Goes in as a four-byte integer and comes out as a double: -7 x 3.0 = -21.0, with the gain
    // written above.
    const int32_t raw = -7;
    ASSERT_EQ(object->HcSetObjPara(AreaPid(DataAreaInputs, 0), 4, &raw, 0), S_OK);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    double out = 0.0;
    uint32_t size = 8;
    void* data = &out;
    ASSERT_EQ(object->HcGetObjPara(AreaPid(DataAreaOutputs, 0), &size, data, 0), S_OK);
    EXPECT_EQ(out, -21.0);
    // The object leaves cyclic operation before its last reference is released.
    ASSERT_EQ(object->HcSetObjState(OBJSTATE_INIT, nullptr, nullptr), S_OK);
    EXPECT_EQ(object->Release(), 0u);
}
}  // namespace
