// The lead-lag algorithm: its design against the worked values and high-precision references,
// its gains at DC and at fs/2, its checks in their order and what a refused design leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HcFtrLeadLag.h"
#include "HcFtrShapeTestSupport.h"
#include "NumericsTestSupport.h"

using namespace HcFilterHcCom;
using namespace ShapeTest;

namespace
{

struct CLeadLagReference
{
    long double T1, T2, fs, b0, b1, a1, zero, pole, dcGain, nyquistGain, t2OverT1;
};
const CLeadLagReference kReferences[] = {
#include "Data/LeadLagReferences.inc"
};

HcFtrLeadLagConfig Record(double T1, double T2, double fs, uint32_t nSamples = 1, uint32_t nChannels = 1,
                          const double* initialValues = nullptr, uint32_t initialBytes = 0)
{
    return HcFtrLeadLagConfig{T1, T2, fs, 0, nSamples, nChannels, initialValues, initialBytes};
}

using LeadLagTest = CAlgorithmTest<CHcFtrLeadLagAlgo>;

TEST_F(LeadLagTest, TheDefaultsGiveTheWorkedDesign)
{
    // The stored corner frequencies are these time constants' evaluated in double precision.
    EXPECT_EQ(HcFtrCornerFrequency(0.001591), 100.0345336844094);
    EXPECT_EQ(HcFtrCornerFrequency(0.003183), 50.001552966351035);

    HcFtrLeadLagConfig record = Record(0.001591, 0.003183, 1000.0);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    EXPECT_TRUE(algorithm.IsReady());
    const CHcFtrDesignData& design = algorithm.DesignData();
    ASSERT_EQ(design.m_numerator.Length(), 2u);
    ASSERT_EQ(design.m_denominator.Length(), 2u);
    EXPECT_TRUE(MatchesPrinted(design.m_numerator[0], "0.5573964195"));
    EXPECT_TRUE(MatchesPrinted(design.m_numerator[1], "-0.2839314934"));
    EXPECT_EQ(design.m_denominator[0], 1.0);
    EXPECT_TRUE(MatchesPrinted(design.m_denominator[1], "-0.7265350739"));
    ASSERT_EQ(design.m_zeros.Length(), 1u);
    ASSERT_EQ(design.m_poles.Length(), 1u);
    EXPECT_TRUE(MatchesPrinted(design.m_zeros[0].re, "0.5093888003"));
    EXPECT_TRUE(MatchesPrinted(design.m_poles[0].re, "0.7265350739"));
    EXPECT_EQ(design.m_zeros[0].im, 0.0);
    EXPECT_EQ(design.m_poles[0].im, 0.0);

    EXPECT_EQ(design.m_poles[0].re, -design.m_denominator[1]);
    ExpectOneSectionRow(design, 1);

    // The core runs the design's polynomials, rebuilt.
    const HcFtrIIRCoeffConfig& core = algorithm.Core().Config();
    EXPECT_EQ(core.nNumeratorBytes, 16u);
    EXPECT_EQ(core.nDenominatorBytes, 16u);
    EXPECT_EQ(core.bReinit, 1);
    EXPECT_EQ(core.pNumerator, design.m_numerator.Data());
}

TEST_F(LeadLagTest, DesignsMatchTheReferences)
{
    for (const CLeadLagReference& r : kReferences)
    {
        SCOPED_TRACE(testing::Message() << "T1 " << static_cast<double>(r.T1) << " fs " << static_cast<double>(r.fs));
        HcFtrLeadLagConfig record = Record(static_cast<double>(r.T1), static_cast<double>(r.T2), static_cast<double>(r.fs));
        ASSERT_EQ(algorithm.Configure(&record), S_OK);
        const CHcFtrDesignData& design = algorithm.DesignData();
        EXPECT_TRUE(NearReference(design.m_numerator[0], r.b0, 8));
        EXPECT_TRUE(NearReference(design.m_numerator[1], r.b1, 8));
        EXPECT_TRUE(NearReference(design.m_denominator[1], r.a1, 8));
        EXPECT_TRUE(NearReference(design.m_zeros[0].re, r.zero, 16));
        EXPECT_TRUE(NearReference(design.m_poles[0].re, r.pole, 8));
        // The DC gain of the rounded coefficients, and the gain at fs/2.
        const double b0 = design.m_numerator[0], b1 = design.m_numerator[1], a1 = design.m_denominator[1];
        EXPECT_TRUE(NearReference((b0 + b1) / (1.0 + a1), r.dcGain, 8));
        EXPECT_TRUE(NearReference(std::fabs((b0 - b1) / (1.0 - a1)), r.nyquistGain, 16));
        EXPECT_TRUE(NearReference(std::fabs(r.t2OverT1), r.nyquistGain, 1));
    }
    // At fs 150 the lead corner lies above fs/2: the zero moves outside the unit circle and
    // the design stands, as only the pole is tested.
    HcFtrLeadLagConfig record = Record(0.001591, 0.003183, 150.0);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    EXPECT_NEAR(algorithm.DesignData().m_zeros[0].re, -3.743, 5e-4);
    EXPECT_NEAR(algorithm.DesignData().m_poles[0].re, -0.268, 5e-4);
}

// Gain 1 at DC (a constant settles at itself) and t2/t1 at fs/2, run through the filter.
TEST_F(LeadLagTest, GainsAtDcAndAtHighFrequency)
{
    for (const CLeadLagReference& r : kReferences)
    {
        SCOPED_TRACE(static_cast<double>(r.T1));
        HcFtrLeadLagConfig record =
            Record(static_cast<double>(r.T1), static_cast<double>(r.T2), static_cast<double>(r.fs), 400);
        ASSERT_EQ(algorithm.Configure(&record), S_OK);
        EXPECT_NEAR(Constant(algorithm, 2.5, 400).back(), 2.5, 1e-13);
        ASSERT_EQ(algorithm.Reset(), S_OK);
        EXPECT_NEAR(AlternatingGain(algorithm, 400), static_cast<double>(r.nyquistGain), 1e-12 * static_cast<double>(r.nyquistGain));
    }
}

TEST_F(LeadLagTest, InitialValues)
{
    // One value v: a constant v gives v from the first sample.
    const double v = -3.0;
    HcFtrLeadLagConfig record = Record(0.001591, 0.003183, 1000.0, 5, 2, &v, 8);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    for (double y : Constant(algorithm, v, 10))
        EXPECT_NEAR(y, v, 1e-14);

    // Past input and past output per channel, then the recursion written out.
    const double history[4] = {1.0, 0.5, -2.0, 4.0};
    record = Record(0.002, 0.003183, 1000.0, 3, 2, history, sizeof history);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    const double b0 = algorithm.DesignData().m_numerator[0], b1 = algorithm.DesignData().m_numerator[1];
    const double a1 = algorithm.DesignData().m_denominator[1];
    std::vector<double> in = {1.0, 2.0, 3.0, -1.0, 0.0, 1.0}, out(6);
    ASSERT_EQ(algorithm.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    for (int c = 0; c < 2; ++c)
    {
        long double x = history[2 * c], y = history[2 * c + 1];
        for (int j = 0; j < 3; ++j)
        {
            const long double xn = in[3 * c + j];
            y = b0 * xn + b1 * x - a1 * y;
            x = xn;
            EXPECT_NEAR(out[3 * c + j], static_cast<double>(y), 1e-14) << c << " " << j;
        }
    }

    record.nInitialValuesBytes = 24;
    EXPECT_EQ(algorithm.Configure(&record), FTR_E_INIT_SIZE);
    EXPECT_FALSE(algorithm.IsReady());
    EXPECT_FALSE(algorithm.HasError());
}

// The configuration's checks and the parameter test differ: the test refuses infinite time
// constants and answers FTR_E_TIME_CONSTANT for either. A rate that is not a finite positive
// number is refused by both; a NaN time constant, or an infinite one given directly, makes
// coefficients that are not numbers and the design refuses them.
TEST_F(LeadLagTest, ChecksInTheirOrder)
{
    const double lag600 = 1.0 / (6.283185307179586 * 600.0);
    const CheckCase<HcFtrLeadLagConfig> cases[] = {
        {"rate 0 and T1 0", Record(0.0, 0.003, 0.0), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate -1", Record(0.001, 0.003, -1.0), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate NaN", Record(0.001, 0.003, kNaN), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate +inf", Record(0.001, 0.003, kInf), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"T1 0 and T2 0", Record(0.0, 0.0, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T1 -1", Record(-1.0, 0.003, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T2 0", Record(0.001, 0.0, 1000.0, 0, 0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"T2 -1", Record(0.001, -1.0, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"T1 +inf", Record(kInf, 0.003, 1000.0), FTR_E_DESIGN_FAILED, FTR_E_TIME_CONSTANT},
        {"T2 +inf", Record(0.001, kInf, 1000.0), FTR_E_DESIGN_FAILED, FTR_E_TIME_CONSTANT},
        {"T1 NaN", Record(kNaN, 0.003, 1000.0), FTR_E_DESIGN_FAILED, S_OK},
        {"T2 NaN", Record(0.001, kNaN, 1000.0), FTR_E_DESIGN_FAILED, S_OK},
        {"channels 0 and samples 0", Record(0.001, 0.003, 1000.0, 0, 0), FTR_E_CHANNELS, FTR_E_CHANNELS},
        {"channels 101", Record(0.001, 0.003, 1000.0, 1, 101), FTR_E_CHANNELS, FTR_E_CHANNELS},
        {"samples 0", Record(0.001, 0.003, 1000.0, 0, 100), FTR_E_SAMPLES, FTR_E_SAMPLES},
        {"lag 600 Hz at 1 kHz", Record(0.001591, lag600, 1000.0), FTR_E_DESIGN_FAILED, S_OK},
        {"lead 600 Hz at 1 kHz", Record(lag600, 0.003183, 1000.0), S_OK, S_OK},
    };
    ExpectChecks(cases, [this](const HcFtrLeadLagConfig& r) {
        // Right after the case's configuration: it kept the whole record.
        EXPECT_EQ(std::memcmp(&algorithm.Config(), &r, sizeof r), 0);
        return CHcFtrLeadLagAlgo::CheckParameters(r.fSampleRate, r.fTimeConstant, r.fTimeConstant2, r.nChannels,
                                                  r.nSamples);
    });
    HcFtrLeadLagConfig record = Record(0.001, 0.003, 1000.0);
    EXPECT_EQ(algorithm.LastCode(), FTR_E_NO_CONFIG);
    EXPECT_EQ(algorithm.Configure(&record), S_OK);
}

// A refused design never reaches the core: it goes on filtering with the last accepted design
// and its history, while the design data holds the refused one.
TEST_F(LeadLagTest, ARefusedDesignLeavesTheCoreAsItWas)
{
    HcFtrLeadLagConfig record = Record(0.001591, 0.003183, 1000.0, 4);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    const std::vector<double> first = Constant(algorithm, 1.0, 4);

    record.fTimeConstant2 = 1.0 / (6.283185307179586 * 600.0);
    EXPECT_EQ(algorithm.Configure(&record), FTR_E_DESIGN_FAILED);
    EXPECT_NEAR(algorithm.DesignData().m_poles[0].re, -1.96, 0.01);
    EXPECT_EQ(algorithm.DesignData().m_numerator.Length(), 2u);

    // The second block of a step continues the first one of the accepted design.
    CHcFtrLeadLagAlgo reference;
    HcFtrLeadLagConfig accepted = Record(0.001591, 0.003183, 1000.0, 8);
    ASSERT_EQ(reference.Configure(&accepted), S_OK);
    const std::vector<double> whole = Constant(reference, 1.0, 8);
    const std::vector<double> second = Constant(algorithm, 1.0, 4);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(first[i], whole[i]);
        EXPECT_EQ(second[i], whole[4 + i]);
    }
}

TEST_F(LeadLagTest, CallAllocatesNothing)
{
    HcFtrLeadLagConfig record = Record(0.001591, 0.003183, 1000.0, 64, 3);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    ExpectCallAllocatesNothing(192);
}
}  // namespace

namespace
{

constexpr double kLag600 = 1.0 / (6.283185307179586 * 600.0);

using LeadLagClassTest = CShapeObjectTest<CHcFtrLeadLag>;

// A write to either member of a corner pair stores both; the rate leaves the corners alone.
TEST_F(LeadLagClassTest, CornerFrequenciesFollowTheirTimeConstants)
{
    struct Case
    {
        const char* name;
        uint32_t pid;
        double value;
        double T1, T2, lead, lag;
    };
    const double lead = HcFtrLeadLagDescription::DefaultLeadFrequency;
    const double lag = HcFtrLeadLagDescription::DefaultLagFrequency;
    const Case cases[] = {
        {"lead time constant", PID_TimeConstant, 0.002, 0.002, 0.003183, HcFtrCornerFrequency(0.002), lag},
        {"lag time constant", PID_TimeConstant2, 0.004, 0.001591, 0.004, lead, HcFtrCornerFrequency(0.004)},
        {"lead frequency", PID_LeadFrequency, 600.0, HcFtrCornerFrequency(600.0), 0.003183, 600.0, lag},
        {"lag frequency", PID_LagFrequency, 40.0, 0.001591, HcFtrCornerFrequency(40.0), lead, 40.0},
        {"rate", PID_SampleRate, 150.0, 0.001591, 0.003183, lead, lag},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh object for each case.
        TearDown();
        SetUp();
        ConfigureDefaults(4);
        EXPECT_EQ(Set(c.pid, c.value), S_OK);
        EXPECT_EQ(Get<double>(PID_TimeConstant), c.T1);
        EXPECT_EQ(Get<double>(PID_TimeConstant2), c.T2);
        EXPECT_EQ(Get<double>(PID_LeadFrequency), c.lead);
        EXPECT_EQ(Get<double>(PID_LagFrequency), c.lag);
        EXPECT_TRUE(filter->IsReady());
        EXPECT_EQ(object->AlgorithmObject().Config().fTimeConstant, c.T1);
    }
    EXPECT_TRUE(MatchesPrinted(HcFtrCornerFrequency(0.002), "79.5774715459476"));
}

// Refusals of the test store nothing; a refused design stores the value, leaves the object not
// ready and filtering with the last accepted design.
TEST_F(LeadLagClassTest, RefusedWrites)
{
    ConfigureDefaults(4);
    const ParaWrite writes[] = {
        {PID_TimeConstant2, 0.0, FTR_E_TIME_CONSTANT, "lag time constant 0"},
        {PID_TimeConstant2, kInf, FTR_E_TIME_CONSTANT, "lag time constant +inf"},
        {PID_TimeConstant, -1.0, FTR_E_TIME_CONSTANT, "lead time constant -1"},
        {PID_LagFrequency, 0.0, FTR_E_TIME_CONSTANT, "lag frequency 0"},
        {PID_LeadFrequency, 0.0, FTR_E_TIME_CONSTANT, "lead frequency 0"},
        {PID_SampleRate, 0.0, FTR_E_SAMPLE_RATE, "rate 0"},
        {PID_SampleRate, kNaN, FTR_E_SAMPLE_RATE, "rate NaN"},
        {PID_SampleRate, kInf, FTR_E_SAMPLE_RATE, "rate +inf"},
    };
    ExpectWrites(writes);
    EXPECT_EQ(object->StoredRecord().fTimeConstant, 0.001591);
    EXPECT_EQ(object->StoredRecord().fTimeConstant2, 0.003183);
    EXPECT_EQ(object->StoredRecord().fSampleRate, 1000.0);
    EXPECT_EQ(Get<double>(PID_LagFrequency), HcFtrLeadLagDescription::DefaultLagFrequency);
    EXPECT_TRUE(filter->IsReady());
    EXPECT_EQ(Obj()->HcSetObjPara(PID_LagFrequency, 4, &kLag600, 0), HC_E_NRP_SIZE);

    const std::vector<double> first = Constant(*filter, 1.0, 4);
    EXPECT_EQ(Set(PID_LagFrequency, 600.0), FTR_E_DESIGN_FAILED);
    EXPECT_EQ(Get<double>(PID_LagFrequency), 600.0);
    EXPECT_EQ(Get<double>(PID_TimeConstant2), kLag600);
    EXPECT_FALSE(filter->IsReady());
    EXPECT_TRUE(object->AlgorithmObject().HasError());
    // The step goes on as the accepted design's.
    CHcFtrLeadLagAlgo accepted;
    HcFtrLeadLagConfig record = Record(0.001591, 0.003183, 1000.0, 8);
    ASSERT_EQ(accepted.Configure(&record), S_OK);
    const std::vector<double> whole = Constant(accepted, 1.0, 8);
    const std::vector<double> second = Constant(*filter, 1.0, 4);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(second[i], whole[4 + i]);
    // A later accepted write makes it ready again.
    EXPECT_EQ(Set(PID_LagFrequency, 50.0), S_OK);
    EXPECT_TRUE(filter->IsReady());
}

TEST_F(LeadLagClassTest, EqualWritesAndDirectConfigurations)
{
    ConfigureDefaults(4);
    Constant(*filter, 1.0, 4);
    // Equal: no reconfiguration, the history goes on.
    EXPECT_EQ(Set(PID_TimeConstant, 0.001591), S_OK);
    EXPECT_EQ(Set(PID_LeadFrequency, HcFtrLeadLagDescription::DefaultLeadFrequency), S_OK);
    CHcFtrLeadLagAlgo reference;
    HcFtrLeadLagConfig record = Record(0.001591, 0.003183, 1000.0, 8);
    ASSERT_EQ(reference.Configure(&record), S_OK);
    const std::vector<double> whole = Constant(reference, 1.0, 8);
    EXPECT_EQ(Constant(*filter, 1.0, 4)[0], whole[4]);

    // A direct Configure leaves the corner frequencies as they were; T2 0 is its own code.
    record = Record(0.002, 0.004, 1000.0, 4);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(Get<double>(PID_LeadFrequency), HcFtrLeadLagDescription::DefaultLeadFrequency);
    EXPECT_EQ(Get<double>(PID_LagFrequency), HcFtrLeadLagDescription::DefaultLagFrequency);
    record.fTimeConstant2 = 0.0;
    bool configured = true;
    EXPECT_EQ(filter->Configure(&record, &configured), FTR_E_TIME_CONSTANT2);
    EXPECT_FALSE(configured);
    EXPECT_EQ(Get<double>(PID_TimeConstant2), 0.0);
}

TEST_F(LeadLagClassTest, NumberOfInitialValues)
{
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 3), FTR_E_INIT_SIZE);
    EXPECT_TRUE(object->AlgorithmObject().HasError());
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), S_OK);
    const double pair[2] = {1.0, 1.0};
    EXPECT_EQ(Obj()->HcSetObjPara(PID_InitialValues, 16, pair, 0), S_OK);
    EXPECT_TRUE(object->AlgorithmObject().IsReady());
    EXPECT_EQ(object->StoredRecord().nInitialValuesBytes, 16u);
}

// Cyclically from the object's initial values: a constant v gives v from the first cycle,
// with no block taken by the cycles.
TEST_F(LeadLagClassTest, CyclicPath)
{
    const double v = 0.5;
    ASSERT_EQ(Obj()->HcSetObjPara(PID_InitialValues, 8, &v, 0), S_OK);
    HcPlatform::CRtCycleCaller& caller = RunCyclically(5);
    EXPECT_TRUE(filter->IsReady());
    std::vector<double> in(5, v);
    ASSERT_EQ(SetArea(DataAreaInputs, 0, in.data(), Bytes(in)), S_OK);
    for (const std::vector<double>& out : RunCycles(caller, 3, 5))
    {
        for (double y : out)
            EXPECT_NEAR(y, v, 1e-15);
    }
}
}  // namespace
