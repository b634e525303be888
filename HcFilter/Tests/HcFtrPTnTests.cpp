#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "HcFtrLagTestSupport.h"
#include "HcFtrTestSupport.h"
#include "HcFtrPT1.h"
#include "HcFtrPTn.h"

using namespace FtrLagTest;

namespace
{
HcFtrPTnConfig PTnRecord(double gain, double timeConstant, uint32_t nOrder, double sampleRate, uint32_t nSamples = 1,
                         uint32_t nChannels = 1, const double* values = nullptr, uint32_t bytes = 0)
{
    return HcFtrPTnConfig{gain, timeConstant, nOrder, sampleRate, 0, nSamples, nChannels, values, bytes};
}

// The chain written out from the definition: n stages y = b (x + x') - a1 y' with
// b = K^(1/n) / (1/t + 1) and a1 = (t - 1) / (t + 1), from the stages' previous inputs and
// outputs.
std::vector<long double> Chain(double gain, double timeConstant, uint32_t n, double sampleRate,
                               std::vector<long double> previousIn, std::vector<long double> previousOut,
                               const std::vector<double>& inputs)
{
    long double t = Tangent(sampleRate, timeConstant);
    long double b = std::pow(static_cast<long double>(gain), 1.0L / n) / (1 / t + 1);
    long double a1 = (t - 1) / (t + 1);
    std::vector<long double> outputs;
    for (double input : inputs)
    {
        long double x = input;
        for (uint32_t k = 0; k < n; ++k)
        {
            long double y = b * (x + previousIn[k]) - a1 * previousOut[k];
            previousIn[k] = x;
            previousOut[k] = y;
            x = y;
        }
        outputs.push_back(x);
    }
    return outputs;
}

class PTnTest : public LagObjectTest<CHcFtrPTn>
{
protected:
    size_t LiveBlocks() { return runtime.Allocator().LiveCount(); }
};

TEST_F(PTnTest, TheDefaultsGiveTheWorkedCoefficients)
{
    EXPECT_EQ(Get<double>(PID_Gain), 1.0);
    EXPECT_EQ(Get<double>(PID_TimeConstant), 0.006366);
    EXPECT_EQ(Get<uint32_t>(PID_Order), 1u);
    EXPECT_EQ(Get<double>(PID_SampleRate), 1000.0);
    EXPECT_EQ(Algorithm().StageCount(), 0u);

    HcFtrPTnConfig record = object->StoredRecord();
    bool configured = false;
    ASSERT_EQ(filter->Configure(&record, &configured), S_OK);
    EXPECT_TRUE(configured);
    EXPECT_EQ(Algorithm().StageCount(), 1u);
    ExpectDigits(Algorithm().StageNumerator(), "0.0729617666");
    ExpectDigits(Algorithm().StageDenominator(), "-0.8540764666");
}

// A chain of one stage is the PT1 filter: from rest, and from one past input and one past
// output, the outputs agree to the bit wherever the sum of two inputs is exact (steps,
// powers of two); elsewhere to the rounding of the grouping.
TEST_F(PTnTest, OneStageIsThePT1Filter)
{
    void* made = nullptr;
    ASSERT_EQ(CHcFtrPT1::CreateInstance(IID_IHcFtrPT1, &made), S_OK);
    IHcFtrPT1* pt1 = static_cast<IHcFtrPT1*>(made);

    std::vector<double> step(64, 1.0);
    std::vector<double> powers;
    for (int i = 0; i < 64; ++i)
        powers.push_back(std::ldexp(i % 3 == 0 ? -1.0 : 1.0, (i * 7) % 11 - 5));
    std::mt19937_64 generator(16);
    std::uniform_real_distribution<double> uniform(-10.0, 10.0);
    std::vector<double> noise;
    for (int i = 0; i < 64; ++i)
        noise.push_back(uniform(generator));

    const struct
    {
        double gain;
        double timeConstant;
        double sampleRate;
    } lags[] = {{1.0, 0.006366, 1000.0}, {2.5, 0.01, 2000.0}, {0.5, 0.0004, 1000.0}, {7.0, 3.0, 100.0}};
    const double history[2] = {0.75, -2.5};
    for (const auto& lag : lags)
    {
        for (uint32_t bytes : {0u, 16u})
        {
            SCOPED_TRACE(testing::Message() << lag.timeConstant << ", " << bytes << " bytes");
            const double* values = bytes != 0 ? history : nullptr;
            HcFtrPTnConfig chain = PTnRecord(lag.gain, lag.timeConstant, 1, lag.sampleRate, 32, 2, values, bytes);
            HcFtrPT1Config single =
                FtrClassTest::PT1Record(lag.gain, lag.timeConstant, lag.sampleRate, 32, 2, values, bytes);
            ASSERT_EQ(filter->Configure(&chain, nullptr), S_OK);
            ASSERT_EQ(pt1->Configure(&single, nullptr), S_OK);
            for (const std::vector<double>* in : {&step, &powers})
            {
                std::vector<double> expected(in->size());
                ASSERT_EQ(pt1->Call(in->data(), Bytes(*in), expected.data(), Bytes(expected)), S_OK);
                std::vector<double> out = Filter(*in);
                EXPECT_EQ(std::memcmp(out.data(), expected.data(), Bytes(out)), 0);
            }
            std::vector<double> expected(noise.size());
            ASSERT_EQ(pt1->Call(noise.data(), Bytes(noise), expected.data(), Bytes(expected)), S_OK);
            std::vector<double> out = Filter(noise);
            for (size_t i = 0; i < out.size(); ++i)
                EXPECT_NEAR(out[i], expected[i], 1e-14 * lag.gain * 10.0) << i;
        }
    }
    pt1->Release();
}

// The forms of the initial values, tested in their order, and what each starts from.
TEST_F(PTnTest, InitialValueForms)
{
    // n 2, K 4: each stage has the gain 2, so one value 1.0 is the state {1, 2, 2, 4}.
    const double one = 1.0;
    HcFtrPTnConfig record = PTnRecord(4.0, 0.003, 2, 1000.0, 8, 3, &one, 8);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    const CFtrArray<double>& state = Algorithm().InitialState();
    ASSERT_EQ(state.Length(), 12u);
    const double steady[4] = {1.0, 2.0, 2.0, 4.0};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(state.Data()[i], steady[i % 4], 1e-15) << i;
    for (double y : Filter(std::vector<double>(24, 1.0)))
        EXPECT_NEAR(y, 4.0, 1e-14);

    // 2n values for every channel, or 2n per channel: previous stage inputs, then outputs.
    const std::vector<double> in = {1.0, 2.0, 3.0, 4.0, 5.0, -1.0, -2.0, 0.0, 5.0, 0.5, 7.0, 8.0};
    const double shared[4] = {0.5, 0.25, -1.0, 3.0};
    const double perChannel[8] = {0.5, 0.25, -1.0, 3.0, 2.0, -2.0, 0.75, 0.125};
    for (bool each : {false, true})
    {
        SCOPED_TRACE(each ? "per channel" : "shared");
        record = PTnRecord(1.5, 0.002, 2, 1000.0, 6, 2, each ? perChannel : shared, each ? 64 : 32);
        ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
        std::vector<double> out = Filter(in);
        for (int c = 0; c < 2; ++c)
        {
            const double* s = each ? perChannel + 4 * c : shared;
            std::vector<double> block(in.begin() + 6 * c, in.begin() + 6 * c + 6);
            std::vector<long double> expected = Chain(1.5, 0.002, 2, 1000.0, {s[0], s[1]}, {s[2], s[3]}, block);
            for (int j = 0; j < 6; ++j)
                EXPECT_NEAR(out[6 * c + j], static_cast<double>(expected[j]), 1e-14) << c << " " << j;
        }
    }
    // With one stage and one channel the two forms are one.
    record = PTnRecord(1.5, 0.002, 1, 1000.0, 6, 1, shared, 16);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    std::vector<double> block(in.begin(), in.begin() + 6);
    std::vector<long double> expected = Chain(1.5, 0.002, 1, 1000.0, {shared[0]}, {shared[1]}, block);
    std::vector<double> out = Filter(block);
    for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(out[j], static_cast<double>(expected[j]), 1e-14) << j;

    // Refusals: the stage count is kept, the state arrays are not taken.
    struct Refusal
    {
        const double* values;
        uint32_t bytes;
    };
    for (const Refusal& r : {Refusal{shared, 16}, Refusal{shared, 0}, Refusal{nullptr, 8}, Refusal{shared, 24},
                             Refusal{perChannel, 48}})
    {
        SCOPED_TRACE(testing::Message() << r.bytes << (r.values ? "" : ", null"));
        size_t before = LiveBlocks();
        record = PTnRecord(1.5, 0.002, 2, 1000.0, 6, 2, r.values, r.bytes);
        EXPECT_EQ(filter->Configure(&record, nullptr), FTR_E_INIT_SIZE);
        EXPECT_FALSE(Algorithm().IsReady());
        EXPECT_TRUE(Algorithm().HasError());
        EXPECT_EQ(Algorithm().LastCode(), FTR_E_INIT_SIZE);
        EXPECT_EQ(Algorithm().StageCount(), 2u);
        EXPECT_LE(LiveBlocks(), before);
    }
}

// Each check in its order, the first failing one answering: a configuration tests the order
// last, the test of a parameter write before the block shape.
TEST_F(PTnTest, ConfigurationChecksInTheirOrder)
{
    const CheckCase<HcFtrPTnConfig> cases[] = {
        {"rate and time constant 0", PTnRecord(1.0, 0.0, 1, 0.0), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate NaN", PTnRecord(1.0, 0.01, 1, kNaN), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate +inf", PTnRecord(1.0, 0.01, 1, kInf), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"time constant 0 and gain 0", PTnRecord(0.0, 0.0, 1, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"time constant 0.0003", PTnRecord(1.0, 0.0003, 1, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"time constant 1/(pi fs)", PTnRecord(1.0, 1.0 / (kPi * 1000.0), 1, 1000.0), FTR_E_TIME_CONSTANT,
         FTR_E_TIME_CONSTANT},
        {"time constant NaN", PTnRecord(1.0, kNaN, 1, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"time constant +inf", PTnRecord(1.0, kInf, 1, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"gain 0 and order 0", PTnRecord(0.0, 0.01, 0, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"gain NaN", PTnRecord(kNaN, 0.01, 1, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"gain +inf", PTnRecord(kInf, 0.01, 1, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"order 11 and channels 0", PTnRecord(1.0, 0.01, 11, 1000.0, 1, 0), FTR_E_CHANNELS, FTR_E_PTN_ORDER},
        {"order 0 and samples 0", PTnRecord(1.0, 0.01, 0, 1000.0, 0, 1), FTR_E_SAMPLES, FTR_E_PTN_ORDER},
        {"channels 101", PTnRecord(1.0, 0.01, 1, 1000.0, 1, 101), FTR_E_CHANNELS, FTR_E_CHANNELS},
        {"order 0", PTnRecord(1.0, 0.01, 0, 1000.0), FTR_E_PTN_ORDER, FTR_E_PTN_ORDER},
        {"order 11", PTnRecord(1.0, 0.01, 11, 1000.0), FTR_E_PTN_ORDER, FTR_E_PTN_ORDER},
        // Stage coefficients that no longer represent the stage; the chain, stage by stage,
        // holds where three lags multiplied out do not.
        {"time constant 3e12", PTnRecord(1.0, 3e12, 1, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"time constant 1e13, order 4", PTnRecord(1.0, 1e13, 4, 1000.0), FTR_E_TIME_CONSTANT,
         FTR_E_TIME_CONSTANT},
        {"time constant 3e12 and gain NaN", PTnRecord(kNaN, 3e12, 2, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"time constant 3e12 and order 11", PTnRecord(1.0, 3e12, 11, 1000.0), FTR_E_PTN_ORDER, FTR_E_PTN_ORDER},
        {"ten stages of 100 s", PTnRecord(3.0, 100.0, 10, 1000.0), S_OK, S_OK},
        {"order 10", PTnRecord(1.0, 0.01, 10, 1000.0, 3, 100), S_OK, S_OK},
        {"time constant 0.0004", PTnRecord(1.0, 0.0004, 3, 1000.0), S_OK, S_OK},
    };
    ExpectChecks(cases);
    // The stage count is set once the checks have passed.
    for (const auto& c : cases)
    {
        filter->Configure(&c.record, nullptr);
        EXPECT_EQ(Algorithm().StageCount(), HcSucceeded(c.configure) ? c.record.nOrder : 0u) << c.name;
    }
    EXPECT_EQ(Set<uint32_t>(PID_Channels, 0), S_OK);
    EXPECT_EQ(Set<uint32_t>(PID_Order, 11), FTR_E_PTN_ORDER);
    EXPECT_EQ(Set(PID_TimeConstant, 0.0003), FTR_E_TIME_CONSTANT);

    CHcFtrPTnAlgo algorithm;
    ExpectNullRecordRefused(algorithm);
    EXPECT_EQ(algorithm.LastCode(), FTR_E_NO_CONFIG);
}

// The number of initial values follows the order of the algorithm's latest configuration:
// before the first, 1 and 0.
TEST_F(PTnTest, TheNumberOfInitialValuesFollowsTheConfiguredOrder)
{
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), FTR_E_INIT_SIZE);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 0), S_OK);
    EXPECT_EQ(object->StoredRecord().pInitialValues, nullptr);
    EXPECT_EQ(object->StoredRecord().nInitialValuesBytes, 0u);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 1), S_OK);
    EXPECT_EQ(Set(PID_Gain, 2.0), S_OK);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), S_OK);
    EXPECT_EQ(Set<uint32_t>(PID_Order, 4), S_OK);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 8), S_OK);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), FTR_E_INIT_SIZE);
}

// A new order no longer fits the stored initial values: the reconfiguration is retried once
// with one initial value, 0.0.
TEST_F(PTnTest, AnOrderWriteRetriesWithOneInitialValue)
{
    HcFtrPTnConfig record = PTnRecord(1.0, 0.003, 1, 1000.0, 4);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), S_OK);
    const double pair[2] = {1.0, 1.0};
    ASSERT_EQ(Obj()->HcSetObjPara(PID_InitialValues, 16, pair, 0), S_OK);

    EXPECT_EQ(Obj()->HcSetObjPara(PID_Order, 8, pair, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(Set<uint32_t>(PID_Order, 1), S_OK);
    EXPECT_EQ(Set<uint32_t>(PID_Order, 0), FTR_E_PTN_ORDER);
    EXPECT_EQ(Get<uint32_t>(PID_Order), 1u);
    EXPECT_EQ(Set<uint32_t>(PID_Order, 3), S_OK);
    EXPECT_EQ(Get<uint32_t>(PID_Order), 3u);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(Get<double>(PID_InitialValues), 0.0);
    EXPECT_EQ(object->StoredRecord().nInitialValuesBytes, 8u);
    EXPECT_TRUE(filter->IsReady());
    EXPECT_EQ(Algorithm().StageCount(), 3u);
}

// After a reconfiguration that failed, Reset changes nothing and answers 0, and Call
// answers the failure.
TEST_F(PTnTest, AFailedReconfigurationLeavesTheChainUnready)
{
    WithLogger("ptn");
    const double states[4] = {1.0, 1.0, 2.0, 2.0};
    HcFtrPTnConfig record = PTnRecord(1.0, 0.01, 1, 1000.0, 1, 2, states, sizeof states);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_Channels, 3), S_OK);
    EXPECT_EQ(Set(PID_Gain, 2.0), FTR_E_INIT_SIZE);
    EXPECT_FALSE(filter->IsReady());
    EXPECT_EQ(filter->Reset(), S_OK);
    std::vector<double> in(3, 1.0), out(3, 9.0);
    EXPECT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), FTR_E_INIT_SIZE);
    EXPECT_EQ(out, std::vector<double>(3, 9.0));
    EXPECT_EQ(runtime.Logger().LastEvent().code, 0x2015u);
    EXPECT_EQ(runtime.Logger().LastEvent().text, "ptn.HcFilterHcCom::CHcFtrPTn::Call() ");
}

// The step's arguments; input and output may be one array.
TEST_F(PTnTest, TheStepsArguments)
{
    HcFtrPTnConfig record = PTnRecord(2.0, 0.004, 3, 1000.0, 2, 2);
    ExpectCallArguments(record);
    record.nSamples = 4;
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    std::vector<double> in = {1.0, 2.0, 3.0, 4.0, -1.0, 0.5, 0.25, 8.0};
    ASSERT_EQ(filter->Reset(), S_OK);
    std::vector<double> out = Filter(in);
    ASSERT_EQ(filter->Reset(), S_OK);
    ASSERT_EQ(filter->Call(in.data(), 64, in.data(), 64), S_OK);
    EXPECT_EQ(std::memcmp(in.data(), out.data(), 64), 0);
}

// Each of the four state arrays that cannot be had: not ready, nothing left behind, and the
// next configuration works. (The initial state keeps its block from the first configuration,
// so the four arrays are the only blocks taken.)
TEST_F(PTnTest, AStateArrayThatCannotBeHad)
{
    HcFtrPTnConfig record = PTnRecord(1.0, 0.004, 3, 1000.0, 4, 2);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    size_t configuredBlocks = LiveBlocks();
    for (uint64_t nth = 1; nth <= 4; ++nth)
    {
        SCOPED_TRACE(nth);
        runtime.Allocator().Ledger().FailNthCall(nth);
        EXPECT_EQ(filter->Configure(&record, nullptr), FTR_E_ARRAY_GROWTH);
        runtime.Allocator().Ledger().FailNthCall(0);
        EXPECT_FALSE(filter->IsReady());
        EXPECT_TRUE(Algorithm().HasError());
        EXPECT_EQ(LiveBlocks(), configuredBlocks - 4);
        std::vector<double> in(8, 1.0), out(8);
        EXPECT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), FTR_E_NOT_CONFIGURED);
    }
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(LiveBlocks(), configuredBlocks);
    std::vector<long double> expected = Chain(1.0, 0.004, 3, 1000.0, {0, 0, 0}, {0, 0, 0}, std::vector<double>(4, 1.0));
    std::vector<double> out = Filter(std::vector<double>(8, 1.0));
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i], static_cast<double>(expected[i % 4]), 1e-15) << i;
}

// An initial state that cannot grow raises out of the configuration, which leaves the
// algorithm unready; nothing is lost, and the next configuration works.
TEST_F(PTnTest, AnInitialStateThatCannotGrowRaises)
{
    CHcFtrPTnAlgo algorithm;
    const double one = 1.0;
    HcFtrPTnConfig record = PTnRecord(1.0, 0.004, 3, 1000.0, 4, 2, &one, 8);
    size_t before = LiveBlocks();
    runtime.Allocator().Ledger().FailNthCall(1);
    uint32_t raised = 0;
    try
    {
        algorithm.Configure(&record);
    }
    catch (const HcRuntimeException& exception)
    {
        raised = exception.code;
    }
    EXPECT_EQ(raised, HC_EXC_OUT_OF_MEMORY);
    EXPECT_FALSE(algorithm.IsReady());
    EXPECT_EQ(LiveBlocks(), before);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    EXPECT_TRUE(algorithm.IsReady());
}

TEST(PTnClassTest, Identity)
{
    const uint8_t iid[16] = {0x66, 0x6D, 0x5C, 0xAF, 0xE6, 0xBB, 0x89, 0x49,
                             0x84, 0xA0, 0x5C, 0x07, 0x68, 0x38, 0x1F, 0xE0};
    ExpectIdentity<HcFtrPTnDescription>(6, 0x05320107, "PTn", iid);
    EXPECT_STREQ(HcFtrPTnDescription::Texts.configureBaseClass, "HcFilterHcCom::CHcFtrPTn::ConfigureBaseClass() ");
}
}  // namespace
