// A PT1 object made as the class factory makes it, against the simulated runtime, with
// parameter and data-area access by value, and the PT1's response worked out independently.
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

class PT1ObjectTest : public testing::Test
{
protected:
    HcPlatform::CSimRuntime runtime;
    HcPlatform::CBindRuntimeAllocator binding{runtime.Allocator()};
    IHcFtrPT1* pt1 = nullptr;   // holds the object's one reference
    CHcFtrPT1* object = nullptr;

    void SetUp() override
    {
        void* made = nullptr;
        ASSERT_EQ(CHcFtrPT1::CreateInstance(IID_IHcFtrPT1, &made), S_OK);
        pt1 = static_cast<IHcFtrPT1*>(made);
        object = static_cast<CHcFtrPT1*>(pt1);
    }

    void TearDown() override
    {
        if (pt1 == nullptr)
            return;
        runtime.Script().ClearAll();
        object->HcSetObjState(OBJSTATE_INIT, nullptr, nullptr);
        pt1->Release();
        pt1 = nullptr;
    }

    IHcObject* Obj() { return object; }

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

    std::vector<double> Outputs(size_t count)
    {
        std::vector<double> values(count);
        uint32_t size = static_cast<uint32_t>(count * 8);
        void* data = values.data();
        EXPECT_EQ(Obj()->HcGetObjPara(AreaPid(DataAreaOutputs, 0), &size, data, 0), S_OK);
        return values;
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
};

}  // namespace FtrClassTest
