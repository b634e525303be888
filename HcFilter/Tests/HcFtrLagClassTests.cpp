// What the lag classes PT2, PT3 and PTn have in common, run on each: step responses against
// their closed form, the steady start from one initial value, the number of initial values,
// the write pattern of the class parameters, the cyclic path, and a call that allocates
// nothing and keeps the caller's floating-point mode.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HcFtrLagTestSupport.h"
#include "HcFtrPT2.h"
#include "HcFtrPT3.h"
#include "HcFtrPTn.h"

using namespace FtrLagTest;

namespace
{
// How far a lag's output may lie from the exact one. Multiplied out, the rounding of the
// coefficients moves the filter by about eps sum|a| / |sum a|, which for poles on the positive
// axis is the product of 1/t over the lags; stage by stage it stays near eps.
double Tolerance(bool multipliedOut, double gain, double sampleRate, const double* timeConstants, uint32_t count)
{
    double sensitivity = 1.0;
    for (uint32_t i = 0; multipliedOut && i < count; ++i)
        sensitivity *= std::fmax(1.0, static_cast<double>(1.0L / Tangent(sampleRate, timeConstants[i])));
    return std::fabs(gain) * (1e-14 + 1e-15 * sensitivity);
}

struct PT2Traits
{
    using Class = CHcFtrPT2;
    static constexpr bool kMultipliedOut = true;
    static constexpr uint32_t kLags = 2;
    static constexpr uint32_t kTimeConstantPids[] = {PID_TimeConstant, PID_TimeConstant2};
    static bool Fits(const LagStep& step) { return step.count == 2; }
    static HcFtrPT2Config Make(double gain, const double* timeConstants, uint32_t, double sampleRate, uint32_t nSamples,
                               uint32_t nChannels, const double* values = nullptr, uint32_t bytes = 0)
    {
        return HcFtrPT2Config{gain, timeConstants[0], timeConstants[1], sampleRate, 0, nSamples, nChannels, values,
                              bytes};
    }
    static uint32_t HistoryCount(uint32_t) { return 4; }
};

struct PT3Traits
{
    using Class = CHcFtrPT3;
    static constexpr bool kMultipliedOut = true;
    static constexpr uint32_t kLags = 3;
    static constexpr uint32_t kTimeConstantPids[] = {PID_TimeConstant, PID_TimeConstant2, PID_TimeConstant3};
    static bool Fits(const LagStep& step) { return step.count == 3; }
    static HcFtrPT3Config Make(double gain, const double* timeConstants, uint32_t, double sampleRate, uint32_t nSamples,
                               uint32_t nChannels, const double* values = nullptr, uint32_t bytes = 0)
    {
        return HcFtrPT3Config{gain,     timeConstants[0], timeConstants[1], timeConstants[2], sampleRate, 0,
                              nSamples, nChannels,        values,           bytes};
    }
    static uint32_t HistoryCount(uint32_t) { return 6; }
};

// A chain of equal lags: the first time constant stands for all of them.
struct PTnTraits
{
    using Class = CHcFtrPTn;
    static constexpr bool kMultipliedOut = false;
    static constexpr uint32_t kLags = 3;
    static constexpr uint32_t kTimeConstantPids[] = {PID_TimeConstant};
    static bool Fits(const LagStep& step)
    {
        for (uint32_t i = 1; i < step.count; ++i)
        {
            if (step.timeConstants[i] != step.timeConstants[0])
                return false;
        }
        return true;
    }
    static HcFtrPTnConfig Make(double gain, const double* timeConstants, uint32_t lags, double sampleRate,
                               uint32_t nSamples, uint32_t nChannels, const double* values = nullptr, uint32_t bytes = 0)
    {
        return HcFtrPTnConfig{gain, timeConstants[0], lags, sampleRate, 0, nSamples, nChannels, values, bytes};
    }
    static uint32_t HistoryCount(uint32_t lags) { return 2 * lags; }
};

template <class Traits>
class LagClassTest : public LagObjectTest<typename Traits::Class>
{
protected:
    using Base = LagObjectTest<typename Traits::Class>;
    using Record = typename Base::Record;

    // Time constants that every class takes (PTn the first).
    const double timeConstants[3] = {0.004, 0.004, 0.004};

    Record Make(double gain, double sampleRate, uint32_t nSamples, uint32_t nChannels, const double* values = nullptr,
                uint32_t bytes = 0)
    {
        return Traits::Make(gain, timeConstants, Traits::kLags, sampleRate, nSamples, nChannels, values, bytes);
    }

    // The step responses this class can show.
    std::vector<LagStep> Steps()
    {
        std::vector<LagStep> fitting;
        for (const LagStep& step : LagSteps())
        {
            if (Traits::Fits(step))
                fitting.push_back(step);
        }
        EXPECT_FALSE(fitting.empty());
        return fitting;
    }

    Record StepRecord(const LagStep& step, uint32_t nSamples, uint32_t nChannels)
    {
        return Traits::Make(step.gain, step.timeConstants, step.count, step.sampleRate, nSamples, nChannels);
    }

    static double StepTolerance(const LagStep& step)
    {
        return Tolerance(Traits::kMultipliedOut, step.gain, step.sampleRate, step.timeConstants, step.count);
    }
    double ConstantTolerance(double gain, double sampleRate)
    {
        return Tolerance(Traits::kMultipliedOut, gain, sampleRate, timeConstants, Traits::kLags);
    }

    // Every channel's block of out against the step response from sample n0 on.
    static void ExpectStep(const std::vector<double>& out, uint32_t nChannels, const LagStep& step, size_t n0,
                           double scale = 1.0)
    {
        size_t perChannel = out.size() / nChannels;
        for (size_t i = 0; i < out.size(); ++i)
        {
            size_t n = n0 + i % perChannel;
            ASSERT_LT(n, 48u);
            ASSERT_NEAR(out[i], scale * step.first[n], scale * StepTolerance(step)) << step.name << ", output " << i;
        }
    }
};

using LagClasses = testing::Types<PT2Traits, PT3Traits, PTnTraits>;
TYPED_TEST_SUITE(LagClassTest, LagClasses);

// Channel-major blocks, split over two calls, then from rest again after Reset, and far out.
TYPED_TEST(LagClassTest, StepResponsesMatchTheClosedForm)
{
    for (const LagStep& step : this->Steps())
    {
        SCOPED_TRACE(step.name);
        auto record = this->StepRecord(step, 24, 3);
        ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
        std::vector<double> in(72, 1.0);
        this->ExpectStep(this->Filter(in), 3, step, 0);
        this->ExpectStep(this->Filter(in), 3, step, 24);
        ASSERT_EQ(this->filter->Reset(), S_OK);
        this->ExpectStep(this->Filter(in), 3, step, 0);

        record = this->StepRecord(step, 1024, 1);
        ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
        std::vector<double> out = this->Filter(std::vector<double>(1024, 1.0));
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(out[kLateIndex[i]], step.late[i], this->StepTolerance(step)) << kLateIndex[i];
    }
}

// One initial value v: every channel starts in the steady state of the input v, so that
// a constant v gives K v from the first sample on.
TYPED_TEST(LagClassTest, OneInitialValueStartsInTheSteadyState)
{
    const struct
    {
        double gain;
        double value;
    } cases[] = {{1.0, 1.0}, {2.5, -1.75}, {0.3, 1000.0}, {4.0, 0.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.gain);
        auto record = this->Make(c.gain, 1000.0, 16, 2, &c.value, 8);
        ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
        for (double y : this->Filter(std::vector<double>(32, c.value)))
            ASSERT_NEAR(y, c.gain * c.value, this->ConstantTolerance(c.gain * c.value, 1000.0));
    }
}

TYPED_TEST(LagClassTest, NumberOfInitialValues)
{
    auto record = this->Make(1.0, 1000.0, 1, 1);
    ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
    const uint32_t history = TypeParam::HistoryCount(TypeParam::kLags);
    EXPECT_EQ(this->template Set<uint32_t>(PID_InitialValueCount, 3), FTR_E_INIT_SIZE);
    EXPECT_TRUE(this->Algorithm().HasError());
    EXPECT_EQ(this->Algorithm().LastCode(), FTR_E_INIT_SIZE);
    EXPECT_EQ(this->template Get<uint32_t>(PID_InitialValueCount), 1u);

    EXPECT_EQ(this->template Set<uint32_t>(PID_InitialValueCount, history), S_OK);
    EXPECT_EQ(this->object->StoredRecord().nInitialValuesBytes, history * 8);
    std::vector<double> values(history, 0.5);
    EXPECT_EQ(this->Obj()->HcSetObjPara(PID_InitialValues, 8, values.data(), 0), HC_E_NRP_SIZE);
    EXPECT_EQ(this->Obj()->HcSetObjPara(PID_InitialValues, Bytes(values), values.data(), 0), S_OK);
    EXPECT_TRUE(this->Algorithm().IsReady());
    EXPECT_EQ(this->template Set<uint32_t>(PID_InitialValueCount, 1), S_OK);
    EXPECT_EQ(this->object->StoredRecord().nInitialValuesBytes, 8u);
}

// Exact size; an equal value changes nothing (the history goes on); a refused value is not
// stored (the history goes on); an accepted one is stored and restarts from rest, the
// configured flag left as it was.
TYPED_TEST(LagClassTest, ClassParameterWrites)
{
    const LagStep step = this->Steps().front();
    auto record = this->StepRecord(step, 4, 1);
    ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
    std::vector<double> in(4, 1.0);
    this->ExpectStep(this->Filter(in), 1, step, 0);

    EXPECT_EQ(this->Obj()->HcSetObjPara(PID_Gain, 4, &step.gain, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(this->Set(PID_Gain, step.gain), S_OK);
    EXPECT_EQ(this->Set(PID_SampleRate, step.sampleRate), S_OK);
    for (uint32_t pid : TypeParam::kTimeConstantPids)
        EXPECT_EQ(this->Set(pid, step.timeConstants[0]), S_OK);
    this->ExpectStep(this->Filter(in), 1, step, 4);

    std::vector<ParaWrite> refusals = {
        {PID_Gain, 0.0, FTR_E_GAIN},           {PID_Gain, -1.0, FTR_E_GAIN},
        {PID_Gain, kNaN, FTR_E_GAIN},          {PID_Gain, kInf, FTR_E_GAIN},
        {PID_SampleRate, 0.0, FTR_E_SAMPLE_RATE}, {PID_SampleRate, kNaN, FTR_E_SAMPLE_RATE},
        {PID_SampleRate, kInf, FTR_E_SAMPLE_RATE},
    };
    for (uint32_t pid : TypeParam::kTimeConstantPids)
    {
        // Every time constant answers with the code of the first.
        for (double value : {0.0, -1.0, 1.0 / (step.sampleRate * kPi), kNaN, kInf, 3e12})
            refusals.push_back({pid, value, FTR_E_TIME_CONSTANT});
    }
    this->ExpectWrites(refusals);
    EXPECT_EQ(this->object->StoredRecord().fGain, record.fGain);
    EXPECT_EQ(this->object->StoredRecord().fSampleRate, record.fSampleRate);
    EXPECT_EQ(this->object->StoredRecord().fTimeConstant, record.fTimeConstant);
    this->ExpectStep(this->Filter(in), 1, step, 8);

    // The step response scales with the gain.
    EXPECT_EQ(this->Set(PID_Gain, 3.0 * step.gain), S_OK);
    EXPECT_TRUE(this->filter->IsReady());
    this->ExpectStep(this->Filter(in), 1, step, 0, 3.0);
}

// On the way to OP the stored record is pointed at the object's initial values.
TYPED_TEST(LagClassTest, TheCyclicPathStartsFromTheObjectsInitialValues)
{
    const double v = 4.0;
    ASSERT_EQ(this->Set(PID_Gain, 0.5), S_OK);
    for (uint32_t pid : TypeParam::kTimeConstantPids)
        ASSERT_EQ(this->Set(pid, this->timeConstants[0]), S_OK);
    ASSERT_EQ(this->Obj()->HcSetObjPara(PID_InitialValues, 8, &v, 0), S_OK);
    HcPlatform::CRtCycleCaller& caller = this->RunCyclically(6);
    EXPECT_TRUE(this->filter->IsReady());
    ASSERT_EQ(this->SetInputs(std::vector<double>(6, v)), S_OK);
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
        for (double y : this->Outputs(6))
            EXPECT_NEAR(y, 2.0, this->ConstantTolerance(2.0, 1000.0));
    }
}

TYPED_TEST(LagClassTest, CallAndCycleUpdateAllocateNothing)
{
    auto record = this->Make(2.0, 1000.0, 64, 4);
    ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
    this->ExpectFilteringAllocatesNothing(4 * 64, 32);
}

// The filter runs in its own floating-point mode and hands the caller's back on every exit.
TYPED_TEST(LagClassTest, TheCallersRoundingModeSurvivesEveryCall)
{
    std::vector<double> in(8, 1.0), out(8);
    this->ExpectTheCallersRoundingModeSurvives(this->Make(1.0, 1000.0, 8, 1), in, out);
}
}  // namespace
