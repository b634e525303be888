// A filter object made as the class factory makes it, against the simulated runtime, with
// parameter and data-area access by value; PT1 objects, and the PT1's response worked out
// independently.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HcFtrPT1.h"
#include "HcSimRuntime.h"

namespace FtrClassTest
{
using namespace HcFilterHcCom;

constexpr uint32_t kCallerId = 0x03000042;

// A data-area PID: area, byte offset.
constexpr uint32_t AreaPid(uint32_t area, uint32_t offset) { return HC_PID_DATA_AREA | (area << 24) | offset; }

// t, a1 and g of a PT1 from the definition of the prewarped bilinear lag.
struct PT1Terms
{
    long double t;
    long double a1;   // denominator {1, a1}
    long double g;    // numerator {g, g}
};

inline PT1Terms TermsOf(double gain, double timeConstant, double sampleRate)
{
    long double t = std::tan(1.0L / (2.0L * sampleRate * timeConstant));
    return PT1Terms{t, (t - 1) / (t + 1), gain / (1 / t + 1)};
}

// Response to a unit step from rest: y[n] = g (x[n] + x[n-1]) - a1 y[n-1] settles at K, and
// y[n] - K = -a1 (y[n-1] - K) for n >= 1 with y[0] = g, so y[n] = K - (K - g) (-a1)^n, where
// K - g = K / (1 + t) and -a1 = (1 - t) / (1 + t).
inline double StepResponse(double gain, double timeConstant, double sampleRate, uint64_t n)
{
    long double t = std::tan(1.0L / (2.0L * sampleRate * timeConstant));
    return static_cast<double>(gain - gain / (1 + t) * std::pow((1 - t) / (1 + t), static_cast<long double>(n)));
}

inline HcFtrPT1Config PT1Record(double gain, double timeConstant, double sampleRate, uint32_t nSamples = 1,
                                uint32_t nChannels = 1, const double* initialValues = nullptr, uint32_t initialBytes = 0)
{
    HcFtrPT1Config record{};
    record.fGain = gain;
    record.fTimeConstant = timeConstant;
    record.fSampleRate = sampleRate;
    record.nSamples = nSamples;
    record.nChannels = nChannels;
    record.pInitialValues = initialValues;
    record.nInitialValuesBytes = initialBytes;
    return record;
}

inline uint32_t Bytes(const std::vector<double>& values) { return static_cast<uint32_t>(values.size() * 8); }

// A record, what a configuration answers for it, and what the test of a parameter write
// answers for the same values.
template <class Record>
struct CheckCase
{
    const char* name;
    Record record;
    HRESULT configure;
    HRESULT check;
};

// An object of a filter class, made as the class factory makes it, with parameter and
// data-area access by value.
template <class C>
class FilterObjectTest : public testing::Test
{
protected:
    using Class = C;
    using Interface = typename C::Interface;
    using Record = typename C::Record;

    HcPlatform::CSimRuntime runtime;
    HcPlatform::CBindRuntimeAllocator binding{runtime.Allocator()};
    Interface* filter = nullptr;   // holds the object's one reference
    C* object = nullptr;

    void SetUp() override
    {
        void* made = nullptr;
        ASSERT_EQ(C::CreateInstance(IID_IHcObject, &made), S_OK);
        object = static_cast<C*>(static_cast<IHcObject*>(made));
        filter = object;
    }

    void TearDown() override
    {
        if (filter == nullptr)
            return;
        runtime.Script().ClearAll();
        object->HcSetObjState(OBJSTATE_INIT, nullptr, nullptr);
        filter->Release();
        filter = nullptr;
    }

    IHcObject* Obj() { return object; }
    const typename C::Algorithm& Algorithm() const { return object->AlgorithmObject(); }

    HRESULT Go(ObjectState target, const void* list = nullptr)
    {
        return Obj()->HcSetObjState(target, &runtime.Broker(), list);
    }

    template <typename T>
    HRESULT Set(uint32_t pid, const T& value)
    {
        return Obj()->HcSetObjPara(pid, sizeof value, &value, 0);
    }

    template <typename T>
    T Get(uint32_t pid)
    {
        T value{};
        uint32_t size = sizeof value;
        void* data = &value;
        EXPECT_EQ(Obj()->HcGetObjPara(pid, &size, data, 0), S_OK);
        return value;
    }

    HRESULT SetArea(uint32_t area, const void* data, uint32_t size)
    {
        return Obj()->HcSetObjPara(AreaPid(area, 0), size, data, 0);
    }

    HRESULT SetInputs(const std::vector<double>& in) { return SetArea(DataAreaInputs, in.data(), Bytes(in)); }

    std::vector<double> Outputs(size_t count)
    {
        std::vector<double> values(count);
        uint32_t size = static_cast<uint32_t>(count * 8);
        void* data = values.data();
        EXPECT_EQ(Obj()->HcGetObjPara(AreaPid(DataAreaOutputs, 0), &size, data, 0), S_OK);
        return values;
    }

    // Runs one block through the filter interface; the answer must be success.
    std::vector<double> Run(const std::vector<double>& in)
    {
        std::vector<double> out(in.size(), -123.0);
        EXPECT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
        return out;
    }

    // Registered with a cyclic caller at kCallerId, filtering nSamples doubles per cycle.
    HcPlatform::CRtCycleCaller& RunCyclically(uint32_t nSamples)
    {
        HcPlatform::CRtCycleCaller& caller = runtime.AddCycleCaller(kCallerId);
        EXPECT_EQ(Set<uint8_t>(PID_AttachToCaller, 1), S_OK);
        EXPECT_EQ(Set<uint32_t>(PID_CallerOid, kCallerId), S_OK);
        EXPECT_EQ(Set<int16_t>(PID_InputDataType, 14), S_OK);
        EXPECT_EQ(Set<uint32_t>(PID_Oversamples, nSamples), S_OK);
        EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
        return caller;
    }

    // Each case configured directly, and tested as a parameter write would test it.
    template <size_t N>
    void ExpectChecks(const CheckCase<Record> (&cases)[N])
    {
        for (const CheckCase<Record>& c : cases)
        {
            SCOPED_TRACE(c.name);
            bool configured = HcFailed(c.configure);
            EXPECT_EQ(filter->Configure(&c.record, &configured), c.configure);
            EXPECT_EQ(configured, HcSucceeded(c.configure));
            EXPECT_EQ(Algorithm().IsReady(), HcSucceeded(c.configure));
            EXPECT_EQ(Algorithm().HasError(), HcFailed(c.configure));
            EXPECT_EQ(Algorithm().LastCode(), c.configure);
            EXPECT_EQ(C::Algorithm::CheckParameters(c.record), c.check);
        }
    }

    // A class's own step, configured for 2 x 4 samples: its argument checks in their order,
    // each setting the error flag and writing nothing; then only inputBytes of the output are
    // written.
    void ExpectStepArguments()
    {
        std::vector<double> in(8, 1.0), out(10, 9.0);
        const struct
        {
            const double* input;
            uint32_t inputBytes;
            double* output;
            uint32_t outputBytes;
            HRESULT answer;
        } cases[] = {
            {in.data(), 56, out.data(), 80, FTR_E_INPUT_SIZE},
            {nullptr, 72, nullptr, 56, FTR_E_INPUT_SIZE},
            {nullptr, 64, nullptr, 56, FTR_E_OUTPUT_SIZE},
            {nullptr, 64, out.data(), 64, FTR_E_NO_INPUT},
            {in.data(), 64, nullptr, 64, FTR_E_NO_OUTPUT},
        };
        for (const auto& c : cases)
        {
            EXPECT_EQ(filter->Call(c.input, c.inputBytes, c.output, c.outputBytes), c.answer);
            EXPECT_TRUE(Algorithm().HasError());
            EXPECT_EQ(Algorithm().LastCode(), c.answer);
        }
        EXPECT_EQ(out, std::vector<double>(10, 9.0));
        ASSERT_EQ(filter->Call(in.data(), 64, out.data(), 80), S_OK);
        EXPECT_EQ(Algorithm().LastCode(), S_OK);
        EXPECT_EQ(out[8], 9.0);
        EXPECT_EQ(out[9], 9.0);
    }

    // Logger at hand (PREOP to SAFEOP) and result events sent from severity 3 on.
    void WithLogger(const char* name)
    {
        Obj()->HcSetObjectName(name);
        ASSERT_EQ(Set<int16_t>(PID_TraceLevel, 3), S_OK);
        ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    }
};

class PT1ObjectTest : public FilterObjectTest<CHcFtrPT1>
{
protected:
    IHcFtrPT1*& pt1 = filter;
};

}  // namespace FtrClassTest
