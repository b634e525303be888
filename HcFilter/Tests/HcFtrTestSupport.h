// A PT1 object made as the class factory makes it, against the simulated runtime, with
// parameter and data-area access by value, and the PT1's response worked out independently.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HcFtrObjectTestSupport.h"
#include "HcFtrPT1.h"

namespace FtrClassTest
{
using namespace HcFilterHcCom;
using FtrObjectTest::kInf;
using FtrObjectTest::kNaN;
using FtrObjectTest::kPi;
using FtrObjectTest::ParaWrite;

constexpr uint32_t kCallerId = FtrObjectTest::kCaller;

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

// The generic object fixture on a PT1, with the PT1's interface at hand.
class PT1ObjectTest : public FtrObjectTest::FilterObjectTest<CHcFtrPT1>
{
protected:
    IHcFtrPT1* pt1 = nullptr;   // the object's one reference, held by the fixture

    void SetUp() override
    {
        FilterObjectTest::SetUp();
        pt1 = filter;
    }

    // A test that gave the reference back itself clears pt1.
    void TearDown() override
    {
        if (pt1 == nullptr)
            object = nullptr;
        FilterObjectTest::TearDown();
        pt1 = nullptr;
    }

    HRESULT SetArea(uint32_t area, const void* data, uint32_t size)
    {
        return FilterObjectTest::SetArea(area, 0, data, size);
    }

    std::vector<double> Outputs(size_t count) { return Area<double>(DataAreaOutputs, count); }
};

}  // namespace FtrClassTest
