#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "HcFtrTestSupport.h"
#include "NumericsTestSupport.h"

using namespace FtrClassTest;

namespace
{

class PT1Test : public PT1ObjectTest
{
protected:
    // Checks every output against the step response, sample n0 + j of channel c at c * n + j.
    void ExpectStep(const std::vector<double>& out, uint32_t nChannels, double gain, double timeConstant,
                    double sampleRate, uint64_t n0 = 0)
    {
        size_t perChannel = out.size() / nChannels;
        for (size_t i = 0; i < out.size(); ++i)
        {
            double expected = StepResponse(gain, timeConstant, sampleRate, n0 + i % perChannel);
            ASSERT_NEAR(out[i], expected, 1e-13 * gain) << "output " << i;
        }
    }
};

TEST_F(PT1Test, TheDefaultsGiveTheWorkedCoefficients)
{
    const HcFtrPT1Config& stored = object->StoredRecord();
    EXPECT_EQ(stored.fGain, 1.0);
    EXPECT_EQ(stored.fTimeConstant, 0.006366);
    EXPECT_EQ(stored.fSampleRate, 1000.0);
    EXPECT_EQ(stored.nSamples, 1u);
    EXPECT_EQ(stored.nChannels, 1u);
    EXPECT_EQ(stored.pInitialValues, nullptr);

    HcFtrPT1Config record = stored;
    bool configured = false;
    ASSERT_EQ(pt1->Configure(&record, &configured), S_OK);
    EXPECT_TRUE(configured);
    EXPECT_TRUE(pt1->IsReady());
    PT1Terms terms = TermsOf(1.0, 0.006366, 1000.0);
    EXPECT_NEAR(static_cast<double>(terms.t), 0.0787041613, 1e-10);
    const HcFtrIIRCoeffConfig& core = object->AlgorithmObject().Core().Config();
    ASSERT_EQ(core.nDenominatorBytes, 16u);
    ASSERT_EQ(core.nNumeratorBytes, 16u);
    EXPECT_EQ(core.bReinit, 1);
    EXPECT_EQ(core.pDenominator[0], 1.0);
    EXPECT_NEAR(core.pDenominator[1], -0.8540764666, 1e-10);
    EXPECT_NEAR(core.pNumerator[0], 0.0729617666, 1e-10);
    EXPECT_EQ(core.pNumerator[1], core.pNumerator[0]);
    EXPECT_NEAR(core.pDenominator[1], static_cast<double>(terms.a1), 1e-15);
    EXPECT_NEAR(core.pNumerator[0], static_cast<double>(terms.g), 1e-15);
}

// The coefficients are the formula's, operation for operation in double: t = tan(1 / (2 fs T)),
// a1 = (t - 1) / (t + 1), g = K / (1/t + 1). Regrouped forms equal in exact arithmetic
// (K t / (t + 1)) differ in the last bit for some of these rows. The literals were written by
//   t = math.tan(1.0 / (2.0 * fs * T)); a1 = (t - 1.0) / (t + 1.0); g = K / (1.0 / t + 1.0)
// in Python (IEEE doubles, the C library's tan), printed as struct.pack('<d', x) in hex.
TEST_F(PT1Test, TheCoefficientsAreTheFormulasBitForBit)
{
    struct Row
    {
        double gain;
        double timeConstant;
        double sampleRate;
        uint64_t a1;
        uint64_t g;
    };
    const Row rows[] = {
        {1.0, 0.006366, 1000.0, 0xBFEB54982B91E381ull, 0x3FB2AD9F51B871FEull},
        {2.5, 0.01, 2000.0, 0xBFEE704F1AC9D98Dull, 0x3FAF39D1E83B0116ull},
        {0.5, 0.0004, 1000.0, 0x3FE009C6A52C83A5ull, 0x3FD804E3529641D3ull},
        {4.0, 2.0, 100.0, 0xBFEFD7245E06C621ull, 0x3F846DD0FC9CEF2Dull},
        {3.0, 1e-5, 48000.0, 0x3FD0C519247FB0BAull, 0x3FFE49E96DAFE245ull},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.timeConstant);
        HcFtrPT1Config record = PT1Record(row.gain, row.timeConstant, row.sampleRate);
        bool configured = false;
        ASSERT_EQ(pt1->Configure(&record, &configured), S_OK);
        const HcFtrIIRCoeffConfig& core = object->AlgorithmObject().Core().Config();
        EXPECT_EQ(NumericsTest::Bits(core.pDenominator[0]), NumericsTest::Bits(1.0));
        EXPECT_EQ(NumericsTest::Bits(core.pDenominator[1]), row.a1);
        EXPECT_EQ(NumericsTest::Bits(core.pNumerator[0]), row.g);
        EXPECT_EQ(NumericsTest::Bits(core.pNumerator[1]), row.g);

        const double t = std::tan(1.0 / (2.0 * row.sampleRate * row.timeConstant));
        EXPECT_EQ(NumericsTest::Bits((t - 1.0) / (t + 1.0)), row.a1);
        EXPECT_EQ(NumericsTest::Bits(row.gain / (1.0 / t + 1.0)), row.g);
    }
}

// Channel-major blocks, split over two calls, against the closed form of the step response.
TEST_F(PT1Test, StepResponseOfADirectCall)
{
    struct Case
    {
        double gain;
        double timeConstant;
        double sampleRate;
        uint32_t nChannels;
        uint32_t nSamples;
    };
    const Case cases[] = {
        {1.0, 0.006366, 1000.0, 1, 64},
        {2.5, 0.01, 2000.0, 3, 17},
        {0.5, 0.0004, 1000.0, 2, 40},   // t = tan(1.25) > 1: the pole lies on the negative axis
        {4.0, 2.0, 100.0, 100, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.timeConstant);
        HcFtrPT1Config record = PT1Record(c.gain, c.timeConstant, c.sampleRate, c.nSamples, c.nChannels);
        ASSERT_EQ(pt1->Configure(&record, nullptr), S_OK);
        std::vector<double> in(static_cast<size_t>(c.nChannels) * c.nSamples, 1.0);
        std::vector<double> out(in.size());
        for (uint64_t block = 0; block < 2; ++block)
        {
            ASSERT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
            ExpectStep(out, c.nChannels, c.gain, c.timeConstant, c.sampleRate, block * c.nSamples);
        }
        // Reset restarts from rest.
        ASSERT_EQ(pt1->Reset(), S_OK);
        ASSERT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
        ExpectStep(out, c.nChannels, c.gain, c.timeConstant, c.sampleRate);
    }
    // Long enough, it settles at K.
    HcFtrPT1Config record = PT1Record(3.0, 0.006366, 1000.0, 500);
    ASSERT_EQ(pt1->Configure(&record, nullptr), S_OK);
    std::vector<double> in(500, 1.0), out(500);
    ASSERT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    EXPECT_NEAR(out.back(), 3.0, 1e-12);
}

TEST_F(PT1Test, InitialValues)
{
    // One value v: the steady state of the input v, so a constant v gives K v from the start.
    const double v = -1.75;
    HcFtrPT1Config record = PT1Record(2.0, 0.003, 1000.0, 8, 2, &v, 8);
    ASSERT_EQ(pt1->Configure(&record, nullptr), S_OK);
    std::vector<double> in(16, v), out(16);
    ASSERT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    for (double y : out)
        EXPECT_NEAR(y, 2.0 * v, 1e-13);

    // Past input and past output, here for each channel: the first output by hand, the rest
    // by the recursion written out.
    const double history[] = {0.5, 0.25, -1.0, 3.0};
    PT1Terms terms = TermsOf(1.5, 0.004, 1000.0);
    record = PT1Record(1.5, 0.004, 1000.0, 4, 2, history, sizeof history);
    ASSERT_EQ(pt1->Configure(&record, nullptr), S_OK);
    in = {1.0, 2.0, 3.0, 4.0, -1.0, -2.0, 0.0, 5.0};
    out.assign(8, 0.0);
    ASSERT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    for (int c = 0; c < 2; ++c)
    {
        long double x = history[2 * c];
        long double y = history[2 * c + 1];
        for (int j = 0; j < 4; ++j)
        {
            long double xn = in[4 * c + j];
            y = terms.g * (xn + x) - terms.a1 * y;
            x = xn;
            EXPECT_NEAR(out[4 * c + j], static_cast<double>(y), 1e-13) << c << " " << j;
        }
    }

    // Any other size is the core's refusal.
    record.nInitialValuesBytes = 24;
    EXPECT_EQ(pt1->Configure(&record, nullptr), FTR_E_INIT_SIZE);
    EXPECT_FALSE(object->AlgorithmObject().IsReady());
    EXPECT_FALSE(object->AlgorithmObject().HasError());
    EXPECT_EQ(object->AlgorithmObject().LastCode(), FTR_E_INIT_SIZE);
}

// Each check in its order: the first failing one answers. A time constant whose prewarped
// tangent is not positive and finite (T at or below 1/(pi fs)) is refused rather than run
// as a diverging filter.
TEST_F(PT1Test, ConfigurationChecksInTheirOrder)
{
    struct Case
    {
        const char* name;
        HcFtrPT1Config record;
        HRESULT answer;
    };
    const double tinyWithPositiveTangent = 1.0 / (2000.0 * (8 * kPi + 0.5));
    ASSERT_GT(std::tan(1.0 / (2000.0 * tinyWithPositiveTangent)), 0.0);
    const Case cases[] = {
        {"rate and time constant 0", PT1Record(1.0, 0.0, 0.0), FTR_E_SAMPLE_RATE},
        {"rate -1", PT1Record(1.0, 0.01, -1.0), FTR_E_SAMPLE_RATE},
        {"time constant 0 and gain 0", PT1Record(0.0, 0.0, 1000.0), FTR_E_TIME_CONSTANT},
        {"time constant 0.0002", PT1Record(1.0, 0.0002, 1000.0), FTR_E_TIME_CONSTANT},
        {"time constant 0.0003", PT1Record(1.0, 0.0003, 1000.0), FTR_E_TIME_CONSTANT},
        {"time constant 1/(pi fs)", PT1Record(1.0, 1.0 / (kPi * 1000.0), 1000.0), FTR_E_TIME_CONSTANT},
        {"tangent positive again", PT1Record(1.0, tinyWithPositiveTangent, 1000.0), FTR_E_TIME_CONSTANT},
        {"time constant +inf", PT1Record(1.0, kInf, 1000.0), FTR_E_TIME_CONSTANT},
        {"time constant NaN", PT1Record(1.0, kNaN, 1000.0), FTR_E_TIME_CONSTANT},
        {"rate NaN", PT1Record(1.0, 0.01, kNaN), FTR_E_SAMPLE_RATE},
        {"rate +inf", PT1Record(1.0, 0.01, kInf), FTR_E_SAMPLE_RATE},
        {"rate -inf", PT1Record(1.0, 0.01, -kInf), FTR_E_SAMPLE_RATE},
        {"rate NaN and time constant 0", PT1Record(1.0, 0.0, kNaN), FTR_E_SAMPLE_RATE},
        {"gain -1", PT1Record(-1.0, 0.01, 1000.0, 1, 0), FTR_E_GAIN},
        {"gain 0", PT1Record(0.0, 0.01, 1000.0), FTR_E_GAIN},
        {"channels 101", PT1Record(1.0, 0.01, 1000.0, 0, 101), FTR_E_CHANNELS},
        {"channels 0", PT1Record(1.0, 0.01, 1000.0, 1, 0), FTR_E_CHANNELS},
        {"samples 0", PT1Record(1.0, 0.01, 1000.0, 0, 100), FTR_E_SAMPLES},
        {"time constant 0.0004", PT1Record(1.0, 0.0004, 1000.0), S_OK},
        {"gain NaN", PT1Record(kNaN, 0.01, 1000.0), FTR_E_GAIN},
        {"gain +inf", PT1Record(kInf, 0.01, 1000.0), FTR_E_GAIN},
        {"gain NaN and channels 0", PT1Record(kNaN, 0.01, 1000.0, 1, 0), FTR_E_GAIN},
        // The rounded pole on the unit circle (output NaN), and a DC gain of 0.75 instead of 1.
        {"time constant 1e13", PT1Record(1.0, 1e13, 1000.0), FTR_E_TIME_CONSTANT},
        {"time constant 3e12", PT1Record(1.0, 3e12, 1000.0), FTR_E_TIME_CONSTANT},
        {"time constant 3e12 and channels 0", PT1Record(1.0, 3e12, 1000.0, 1, 0), FTR_E_TIME_CONSTANT},
        // Judged against a gain only once the gain is one.
        {"time constant 3e12 and gain NaN", PT1Record(kNaN, 3e12, 1000.0), FTR_E_GAIN},
        {"time constant 1e5", PT1Record(1.0, 1e5, 1000.0), S_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool configured = !HcSucceeded(c.answer);
        EXPECT_EQ(pt1->Configure(&c.record, &configured), c.answer);
        EXPECT_EQ(configured, HcSucceeded(c.answer));
        const CHcFtrPT1Algo& algorithm = object->AlgorithmObject();
        EXPECT_EQ(algorithm.IsReady(), HcSucceeded(c.answer));
        EXPECT_EQ(algorithm.HasError(), HcFailed(c.answer));
        EXPECT_EQ(algorithm.LastCode(), c.answer);
        EXPECT_EQ(CHcFtrPT1Algo::CheckParameters(c.record.fSampleRate, c.record.fTimeConstant, c.record.fGain,
                                                 c.record.nChannels, c.record.nSamples),
                  c.answer);
    }
}

// A time constant is accepted exactly while the coefficients rounded from it keep the pole
// inside the unit circle and a DC gain within 1e-6 of K, as worked out here in long double
// from the coefficients the lag's formula gives in double (1 + a1 is exact for a1 near -1).
TEST_F(PT1Test, LongTimeConstantsAreAcceptedWhileTheRoundedCoefficientsHoldTheGain)
{
    int accepted = 0;
    int refused = 0;
    for (double gain : {1.0, 3.5})
    {
        for (int step = 0; step <= 64; ++step)
        {
            const double timeConstant = std::pow(10.0, 5.0 + step / 8.0);
            const double t = std::tan(1.0 / (2.0 * 1000.0 * timeConstant));
            const double a1 = (t - 1.0) / (t + 1.0);
            const double b = gain / (1.0 / t + 1.0);
            const long double dcGain = (2.0L * b) / (1.0L + a1);
            const bool represented = std::fabs(a1) < 1.0 && std::fabs(dcGain - gain) <= 1e-6L * gain;
            SCOPED_TRACE(timeConstant);
            HcFtrPT1Config record = PT1Record(gain, timeConstant, 1000.0);
            EXPECT_EQ(pt1->Configure(&record, nullptr), represented ? S_OK : FTR_E_TIME_CONSTANT);
            EXPECT_EQ(CHcFtrPT1Algo::CheckParameters(1000.0, timeConstant, gain, 1, 1),
                      represented ? S_OK : FTR_E_TIME_CONSTANT);
            (represented ? accepted : refused)++;
        }
    }
    EXPECT_GT(accepted, 10);
    EXPECT_GT(refused, 10);

    // Accepted ones settle at K.
    HcFtrPT1Config record = PT1Record(2.0, 1e7, 1000.0, 4, 1);
    const double v = 1.0;
    record.pInitialValues = &v;
    record.nInitialValuesBytes = 8;
    ASSERT_EQ(pt1->Configure(&record, nullptr), S_OK);
    std::vector<double> in(4, 1.0), out(4);
    ASSERT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    for (double y : out)
        EXPECT_NEAR(y, 2.0, 2e-6);
}

// The write pattern on the class parameters: exact size, an equal value does nothing, the test
// with the value in place, store, reconfigure (which restarts the history).
TEST_F(PT1Test, ClassParameterWrites)
{
    HcFtrPT1Config record = PT1Record(1.0, 0.005, 1000.0, 4);
    ASSERT_EQ(pt1->Configure(&record, nullptr), S_OK);
    std::vector<double> in(4, 1.0), out(4);
    ASSERT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);

    EXPECT_EQ(Obj()->HcSetObjPara(PID_TimeConstant, 4, &record.fTimeConstant, 0), HC_E_NRP_SIZE);
    // Equal: nothing is reconfigured, the history goes on.
    EXPECT_EQ(Set(PID_TimeConstant, 0.005), S_OK);
    ASSERT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    ExpectStep(out, 1, 1.0, 0.005, 1000.0, 4);

    // Refused by the test: nothing stored, the filter runs on.
    const ParaWrite refusals[] = {
        {PID_TimeConstant, 0.0003, FTR_E_TIME_CONSTANT}, {PID_TimeConstant, kNaN, FTR_E_TIME_CONSTANT},
        {PID_TimeConstant, -1.0, FTR_E_TIME_CONSTANT},   {PID_SampleRate, 0.0, FTR_E_SAMPLE_RATE},
        {PID_SampleRate, 50.0, FTR_E_TIME_CONSTANT},    {PID_Gain, 0.0, FTR_E_GAIN},
        {PID_Gain, kNaN, FTR_E_GAIN},                    {PID_Gain, kInf, FTR_E_GAIN},
        {PID_SampleRate, kNaN, FTR_E_SAMPLE_RATE},       {PID_SampleRate, kInf, FTR_E_SAMPLE_RATE},
        {PID_TimeConstant, 3e12, FTR_E_TIME_CONSTANT},   {PID_TimeConstant, 1e13, FTR_E_TIME_CONSTANT},
    };
    ExpectWrites(refusals);
    EXPECT_EQ(Get<double>(PID_TimeConstant), 0.005);
    EXPECT_EQ(Get<double>(PID_SampleRate), 1000.0);
    EXPECT_EQ(Get<double>(PID_Gain), 1.0);
    ASSERT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    ExpectStep(out, 1, 1.0, 0.005, 1000.0, 8);

    // Accepted: stored and reconfigured from rest, the configured flag untouched.
    EXPECT_EQ(Set(PID_Gain, 2.0), S_OK);
    EXPECT_EQ(Set(PID_TimeConstant, 0.02), S_OK);
    EXPECT_EQ(Set(PID_SampleRate, 4000.0), S_OK);
    EXPECT_TRUE(pt1->IsReady());
    ASSERT_EQ(pt1->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    ExpectStep(out, 1, 2.0, 0.02, 4000.0);
}

TEST_F(PT1Test, NumberOfInitialValues)
{
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 3), FTR_E_INIT_SIZE);
    EXPECT_TRUE(object->AlgorithmObject().HasError());
    EXPECT_EQ(object->AlgorithmObject().LastCode(), FTR_E_INIT_SIZE);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);

    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), S_OK);
    const double pair[2] = {1.0, 2.0};
    EXPECT_EQ(Obj()->HcSetObjPara(PID_InitialValues, 8, pair, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(Obj()->HcSetObjPara(PID_InitialValues, 16, pair, 0), S_OK);
    EXPECT_EQ(object->StoredRecord().nInitialValuesBytes, 16u);
    EXPECT_TRUE(object->AlgorithmObject().IsReady());
}

// The filter runs in its own floating-point mode and hands the caller's back on every exit.
TEST_F(PT1Test, TheCallersRoundingModeSurvivesEveryCall)
{
    std::vector<double> in(8, 1.0), out(8);
    ASSERT_NO_FATAL_FAILURE(ExpectTheCallersRoundingModeSurvives(PT1Record(1.0, 0.005, 1000.0, 8), in, out));
    ExpectStep(out, 1, 1.0, 0.005, 1000.0);
}

// Set up by an InitParameterList, driven to OP and run cycle by cycle over its data areas.
TEST_F(PT1Test, StepResponseOfTheCyclicPath)
{
    struct Item
    {
        uint32_t pid;
        std::vector<uint8_t> value;
    };
    auto item = [](uint32_t pid, auto value) {
        std::vector<uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return Item{pid, bytes};
    };
    const std::vector<Item> items = {
        item(PID_AttachToCaller, uint8_t{1}), item(PID_CallerOid, kCallerId),   item(PID_InputDataType, int16_t{14}),
        item(PID_Oversamples, uint32_t{8}),   item(PID_Gain, 2.0),              item(PID_TimeConstant, 0.005),
        item(PID_SampleRate, 1000.0),
    };
    std::vector<uint8_t> list(12, 0);
    list[4] = static_cast<uint8_t>(items.size());
    for (const Item& i : items)
    {
        uint32_t header[3] = {0, i.pid, static_cast<uint32_t>(i.value.size())};
        list.insert(list.end(), reinterpret_cast<uint8_t*>(header), reinterpret_cast<uint8_t*>(header) + 12);
        list.insert(list.end(), i.value.begin(), i.value.end());
        list.resize((list.size() + 3) & ~size_t{3});
    }
    HcPlatform::CRtCycleCaller& caller = runtime.AddCycleCaller(kCallerId);
    Obj()->HcSetObjectId(0x00000456);
    ASSERT_EQ(Go(OBJSTATE_OP, list.data()), S_OK);
    ASSERT_EQ(caller.Registrations().size(), 1u);
    EXPECT_TRUE(pt1->IsReady());

    std::vector<double> step(8, 1.0);
    ASSERT_EQ(SetArea(DataAreaInputs, step.data(), Bytes(step)), S_OK);
    for (uint64_t cycle = 0; cycle < 5; ++cycle)
    {
        ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
        ExpectStep(Outputs(8), 1, 2.0, 0.005, 1000.0, cycle * 8);
    }
    ASSERT_EQ(Go(OBJSTATE_INIT), S_OK);
    EXPECT_TRUE(caller.Registrations().empty());
}

// On the way to OP the stored record is pointed at the object's initial values, so a constant
// input v starts at K v.
TEST_F(PT1Test, TheCyclicPathStartsFromTheObjectsInitialValues)
{
    const double v = 4.0;
    ASSERT_EQ(Set(PID_Gain, 0.5), S_OK);
    ASSERT_EQ(Obj()->HcSetObjPara(PID_InitialValues, 8, &v, 0), S_OK);
    HcPlatform::CRtCycleCaller& caller = RunCyclically(6);
    std::vector<double> in(6, v);
    ASSERT_EQ(SetArea(DataAreaInputs, in.data(), Bytes(in)), S_OK);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    for (double y : Outputs(6))
        EXPECT_NEAR(y, 2.0, 1e-14);
}
}  // namespace
