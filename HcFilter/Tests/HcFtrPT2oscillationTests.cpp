// The oscillating second-order algorithm: its design against the worked values and
// high-precision references, its gains at DC and fs/2, the overshoot of its step response for
// its damping, its checks and what a refused design leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "HcFtrPT2oscillation.h"
#include "HcFtrShapeTestSupport.h"
#include "NumericsTestSupport.h"

using namespace HcFilterHcCom;
using namespace ShapeTest;

namespace
{

struct COscillationReference
{
    long double K, T, D, fs, b0, b1, a1, a2, p1re, p1im, p2re, p2im, dcGain, nyquistGain;
};
const COscillationReference kReferences[] = {
#include "Data/OscillationReferences.inc"
};

struct COvershootReference
{
    long double D, fn, fs, T, sampled, continuous;
};
const COvershootReference kOvershoots[] = {
#include "Data/OvershootReferences.inc"
};

HcFtrPT2oscillationConfig Record(double K, double T, double D, double fs, uint32_t nSamples = 1,
                                 uint32_t nChannels = 1, const double* initialValues = nullptr,
                                 uint32_t initialBytes = 0)
{
    return HcFtrPT2oscillationConfig{K, T, D, fs, 0, nSamples, nChannels, initialValues, initialBytes};
}

using PT2oscillationTest = CAlgorithmTest<CHcFtrPT2oscillationAlgo>;

TEST_F(PT2oscillationTest, TheDefaultsGiveTheWorkedDesign)
{
    EXPECT_EQ(HcFtrCornerFrequency(0.001591), 100.0345336844094);
    EXPECT_TRUE(MatchesPrinted(std::tan(100.0345336844094 * kFtrPi / 1000.0), "0.3250396449"));

    HcFtrPT2oscillationConfig record = Record(1.0, 0.001591, 0.5, 1000.0);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    const CHcFtrDesignData& design = algorithm.DesignData();
    ASSERT_EQ(design.m_numerator.Length(), 3u);
    ASSERT_EQ(design.m_denominator.Length(), 3u);
    EXPECT_TRUE(MatchesPrinted(design.m_numerator[0], "0.0738460044"));
    EXPECT_TRUE(MatchesPrinted(design.m_numerator[1], "0.1476920088"));
    EXPECT_EQ(design.m_numerator[2], design.m_numerator[0]);
    EXPECT_EQ(design.m_denominator[0], 1.0);
    EXPECT_TRUE(MatchesPrinted(design.m_denominator[1], "-1.2502344594"));
    EXPECT_TRUE(MatchesPrinted(design.m_denominator[2], "0.5456184771"));
    ASSERT_EQ(design.m_poles.Length(), 2u);
    EXPECT_TRUE(MatchesPrinted(design.m_poles[0].re, "0.6251172297"));
    EXPECT_TRUE(MatchesPrinted(design.m_poles[0].im, "-0.3935059418"));
    EXPECT_TRUE(MatchesPrinted(design.m_poles[1].re, "0.6251172297"));
    EXPECT_TRUE(MatchesPrinted(design.m_poles[1].im, "0.3935059418"));
    EXPECT_TRUE(MatchesPrinted(std::hypot(design.m_poles[0].re, design.m_poles[0].im), "0.7386599198"));
    // Both zeros exactly at -1.
    ASSERT_EQ(design.m_zeros.Length(), 2u);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(design.m_zeros[i].re, -1.0);
        EXPECT_EQ(design.m_zeros[i].im, 0.0);
    }
    ExpectOneSectionRow(design, 2);
    EXPECT_EQ(algorithm.Core().Config().nNumeratorBytes, 24u);

    // D 2: two real poles.
    record.fDamping = 2.0;
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    EXPECT_TRUE(MatchesPrinted(design.m_poles[0].re, "0.8397671194"));
    EXPECT_TRUE(MatchesPrinted(design.m_poles[1].re, "-0.0962757625"));
    EXPECT_EQ(design.m_poles[0].im, 0.0);
    EXPECT_EQ(design.m_poles[1].im, 0.0);
}

TEST_F(PT2oscillationTest, DesignsMatchTheReferences)
{
    for (const COscillationReference& r : kReferences)
    {
        SCOPED_TRACE(testing::Message() << "T " << static_cast<double>(r.T) << " D " << static_cast<double>(r.D));
        HcFtrPT2oscillationConfig record = Record(static_cast<double>(r.K), static_cast<double>(r.T),
                                                  static_cast<double>(r.D), static_cast<double>(r.fs));
        // Natural frequencies above fs/2 put the poles outside the unit circle.
        const bool stable = std::hypot(r.p1re, r.p1im) < 1;
        EXPECT_EQ(algorithm.Configure(&record), stable ? S_OK : FTR_E_DESIGN_FAILED);
        const CHcFtrDesignData& design = algorithm.DesignData();
        const double* b = design.m_numerator.Data();
        const double* a = design.m_denominator.Data();
        // Past fs/2 the tangent's argument nears pi and is worse conditioned.
        EXPECT_TRUE(NearReference(b[0], r.b0, 32));
        EXPECT_TRUE(NearReference(b[1], r.b1, 32));
        EXPECT_TRUE(NearReference(a[1], r.a1, 32));
        EXPECT_TRUE(NearReference(a[2], r.a2, 32));
        // p1 is the root with the negative imaginary part when a1 < 0; real poles come larger first.
        const FtrComplex lower = design.m_poles[0].im <= design.m_poles[1].im ? design.m_poles[0] : design.m_poles[1];
        const FtrComplex upper = design.m_poles[0].im <= design.m_poles[1].im ? design.m_poles[1] : design.m_poles[0];
        if (r.p1im != 0)
        {
            EXPECT_EQ(lower.re == design.m_poles[0].re && lower.im == design.m_poles[0].im, a[1] < 0);
            EXPECT_TRUE(NearReference(lower.re, r.p1re, 8));
            EXPECT_NEAR(lower.im, static_cast<double>(r.p1im), 4e-15 / std::fabs(static_cast<double>(r.p1im)));
            EXPECT_NEAR(upper.im, static_cast<double>(r.p2im), 4e-15 / std::fabs(static_cast<double>(r.p2im)));
        }
        else
        {
            EXPECT_TRUE(NearReference(std::max(design.m_poles[0].re, design.m_poles[1].re), std::max(r.p1re, r.p2re), 16));
            EXPECT_TRUE(NearReference(std::min(design.m_poles[0].re, design.m_poles[1].re), std::min(r.p1re, r.p2re), 16));
        }
        EXPECT_EQ(design.m_zeros[0].re, -1.0);
        EXPECT_EQ(design.m_zeros[1].re, -1.0);
        // The DC gain of the rounded coefficients: 1 + a1 + a2 cancels when fn is far below fs.
        const double sum = 1.0 + a[1] + a[2];
        EXPECT_NEAR((b[0] + b[1] + b[2]) / sum, static_cast<double>(r.dcGain),
                    8 * 2.220446049250313e-16 * static_cast<double>(r.dcGain) * (1.0 + std::fabs(a[1]) + std::fabs(a[2])) /
                        std::fabs(sum));
    }
}

// K at DC and nothing at fs/2, on the filter's output.
TEST_F(PT2oscillationTest, GainsAtDcAndAtHalfTheRate)
{
    for (const COscillationReference& r : kReferences)
    {
        if (std::hypot(r.p1re, r.p1im) >= 1)
            continue;
        SCOPED_TRACE(static_cast<double>(r.D));
        HcFtrPT2oscillationConfig record = Record(static_cast<double>(r.K), static_cast<double>(r.T),
                                                  static_cast<double>(r.D), static_cast<double>(r.fs), 4000);
        ASSERT_EQ(algorithm.Configure(&record), S_OK);
        EXPECT_NEAR(Constant(algorithm, 1.0, 4000).back(), static_cast<double>(r.K), 1e-12 * static_cast<double>(r.K));
        ASSERT_EQ(algorithm.Reset(), S_OK);
        EXPECT_LT(AlternatingGain(algorithm, 4000), 1e-12);
    }
}

// The unit step overshoots by exp(-pi D / sqrt(1 - D^2)) below D 1 and not at all from D 1 on;
// with fn a thousandth of fs the sampled element follows the continuous one to 1e-5, and the
// exact sampled response to rounding.
TEST_F(PT2oscillationTest, StepOvershootFollowsTheDamping)
{
    for (const COvershootReference& r : kOvershoots)
    {
        SCOPED_TRACE(static_cast<double>(r.D));
        HcFtrPT2oscillationConfig record =
            Record(1.0, static_cast<double>(r.T), static_cast<double>(r.D), static_cast<double>(r.fs), 3000);
        ASSERT_EQ(algorithm.Configure(&record), S_OK);
        const std::vector<double> out = Constant(algorithm, 1.0, 3000);
        const double overshoot = *std::max_element(out.begin(), out.end()) - 1.0;
        EXPECT_NEAR(overshoot, static_cast<double>(r.sampled), 1e-11);
        if (r.D < 1)
            EXPECT_NEAR(overshoot, static_cast<double>(r.continuous), 1e-5);
        else
            EXPECT_LT(overshoot, 0.0);
    }
}

TEST_F(PT2oscillationTest, InitialValues)
{
    // One value v: K v from the first sample.
    const double v = 0.75;
    HcFtrPT2oscillationConfig record = Record(2.0, 0.001591, 0.5, 1000.0, 5, 3, &v, 8);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    for (double y : Constant(algorithm, v, 15))
        EXPECT_NEAR(y, 2.0 * v, 1e-14);
    // Four values the same for every channel; 16 bytes refused.
    const double history[4] = {1.0, 1.0, 2.0, 2.0};
    record = Record(2.0, 0.001591, 0.5, 1000.0, 5, 1, history, sizeof history);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    for (double y : Constant(algorithm, 1.0, 5))
        EXPECT_NEAR(y, 2.0, 1e-14);
    record.nInitialValuesBytes = 16;
    EXPECT_EQ(algorithm.Configure(&record), FTR_E_INIT_SIZE);
}

// The parameter test refuses infinite time constants, dampings and gains; the configuration
// tests plain comparisons, so there an infinite time constant or damping, or a NaN one, ends
// in the design's refusal. A rate or gain that is not a finite positive number is refused by
// both.
TEST_F(PT2oscillationTest, ChecksInTheirOrder)
{
    const double fn600 = 1.0 / (6.283185307179586 * 600.0);
    const CheckCase<HcFtrPT2oscillationConfig> cases[] = {
        {"rate 0 and T 0", Record(1.0, 0.0, 0.5, 0.0), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate NaN", Record(1.0, 0.001, 0.5, kNaN), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate +inf", Record(1.0, 0.001, 0.5, kInf), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"T 0 and D 0", Record(1.0, 0.0, 0.0, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T +inf", Record(1.0, kInf, 0.5, 1000.0), FTR_E_DESIGN_FAILED, FTR_E_TIME_CONSTANT},
        {"T NaN", Record(1.0, kNaN, 0.5, 1000.0), FTR_E_DESIGN_FAILED, S_OK},
        {"D 0 and K 0", Record(0.0, 0.001, 0.0, 1000.0), FTR_E_DAMPING, FTR_E_DAMPING},
        {"D -1", Record(1.0, 0.001, -1.0, 1000.0), FTR_E_DAMPING, FTR_E_DAMPING},
        {"D +inf", Record(1.0, 0.001, kInf, 1000.0), FTR_E_DESIGN_FAILED, FTR_E_DAMPING},
        {"D NaN", Record(1.0, 0.001, kNaN, 1000.0), FTR_E_DESIGN_FAILED, S_OK},
        {"K 0 and channels 0", Record(0.0, 0.001, 0.5, 1000.0, 1, 0), FTR_E_GAIN, FTR_E_GAIN},
        {"K +inf", Record(kInf, 0.001, 0.5, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"K NaN", Record(kNaN, 0.001, 0.5, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"channels 101", Record(1.0, 0.001, 0.5, 1000.0, 1, 101), FTR_E_CHANNELS, FTR_E_CHANNELS},
        {"samples 0", Record(1.0, 0.001, 0.5, 1000.0, 0, 1), FTR_E_SAMPLES, FTR_E_SAMPLES},
        {"fn 600 at 1 kHz", Record(1.0, fn600, 0.5, 1000.0), FTR_E_DESIGN_FAILED, S_OK},
        {"D 2", Record(1.0, 0.001591, 2.0, 1000.0), S_OK, S_OK},
    };
    ExpectChecks(cases, [](const HcFtrPT2oscillationConfig& r) {
        return CHcFtrPT2oscillationAlgo::CheckParameters(r.fSampleRate, r.fGain, r.fTimeConstant, r.fDamping,
                                                         r.nChannels, r.nSamples);
    });
}

// fn 600 Hz at 1 kHz: poles of magnitude about 1.354 stay in the design data; the core filters
// on with the accepted design.
TEST_F(PT2oscillationTest, ARefusedDesignLeavesTheCoreAsItWas)
{
    HcFtrPT2oscillationConfig record = Record(1.0, 0.001591, 0.5, 1000.0, 3);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    const double b0 = algorithm.DesignData().m_numerator[0];
    record.fTimeConstant = 1.0 / (6.283185307179586 * 600.0);
    EXPECT_EQ(algorithm.Configure(&record), FTR_E_DESIGN_FAILED);
    EXPECT_NEAR(std::hypot(algorithm.DesignData().m_poles[0].re, algorithm.DesignData().m_poles[0].im), 1.354, 5e-4);
    std::vector<double> in = {1.0, 0.0, 0.0}, out(3);
    ASSERT_EQ(algorithm.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    EXPECT_EQ(out[0], b0);
}

TEST_F(PT2oscillationTest, CallAllocatesNothing)
{
    HcFtrPT2oscillationConfig record = Record(1.0, 0.001591, 0.5, 1000.0, 32, 5);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    ExpectCallAllocatesNothing(160);
}
}  // namespace

namespace
{

using PT2oscillationClassTest = CShapeObjectTest<CHcFtrPT2oscillation>;

// The natural frequency and the time constant are written as a pair; the other parameters
// follow the pattern, the write checks refusing what is not finite.
TEST_F(PT2oscillationClassTest, Writes)
{
    ConfigureDefaults(4);
    const double fn600 = 1.0 / (6.283185307179586 * 600.0);
    const ParaWrite writes[] = {
        {PID_Damping, 0.0, FTR_E_DAMPING, "damping 0"},
        {PID_Damping, -1.0, FTR_E_DAMPING, "damping -1"},
        {PID_Damping, kInf, FTR_E_DAMPING, "damping +inf"},
        {PID_Gain, kInf, FTR_E_GAIN, "gain +inf"},
        {PID_Gain, kNaN, FTR_E_GAIN, "gain NaN"},
        {PID_SampleRate, -kInf, FTR_E_SAMPLE_RATE, "rate -inf"},
        {PID_Frequency, 0.0, FTR_E_TIME_CONSTANT, "frequency 0"},
        {PID_TimeConstant, kInf, FTR_E_TIME_CONSTANT, "time constant +inf"},
        {PID_TimeConstant, 0.001591, S_OK, "time constant equal"},
    };
    ExpectWrites(writes);
    EXPECT_EQ(object->StoredRecord().fDamping, 0.5);
    EXPECT_EQ(object->StoredRecord().fGain, 1.0);
    EXPECT_EQ(Get<double>(PID_Frequency), HcFtrPT2oscillationDescription::DefaultFrequency);
    EXPECT_TRUE(filter->IsReady());

    EXPECT_EQ(Set(PID_TimeConstant, 0.002), S_OK);
    EXPECT_EQ(Get<double>(PID_Frequency), HcFtrCornerFrequency(0.002));
    EXPECT_TRUE(MatchesPrinted(Get<double>(PID_Frequency), "79.577"));

    EXPECT_EQ(Set(PID_Frequency, 600.0), FTR_E_DESIGN_FAILED);
    EXPECT_EQ(Get<double>(PID_Frequency), 600.0);
    EXPECT_EQ(Get<double>(PID_TimeConstant), fn600);
    EXPECT_FALSE(filter->IsReady());
    EXPECT_EQ(Set(PID_Frequency, 10.0), S_OK);
    EXPECT_EQ(Set(PID_Gain, 2.5), S_OK);
    EXPECT_TRUE(filter->IsReady());
    HcFtrPT2oscillationConfig record = object->StoredRecord();
    record.nSamples = 3000;
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_NEAR(Constant(*filter, 1.0, 3000).back(), 2.5, 1e-6);

    // A direct Configure leaves the natural frequency as it was.
    record.fTimeConstant = 0.01;
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(Get<double>(PID_Frequency), 10.0);
    // The damping before the gain, the time constant before the damping.
    record = Record(0.0, 0.001, 0.0, 1000.0);
    EXPECT_EQ(filter->Configure(&record, nullptr), FTR_E_DAMPING);
    record = Record(1.0, 0.0, 0.0, 1000.0);
    EXPECT_EQ(filter->Configure(&record, nullptr), FTR_E_TIME_CONSTANT);
}

TEST_F(PT2oscillationClassTest, NumberOfInitialValues)
{
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), FTR_E_INIT_SIZE);
    EXPECT_TRUE(object->AlgorithmObject().HasError());
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 4), S_OK);
    const double history[4] = {1.0, 1.0, 1.0, 1.0};
    EXPECT_EQ(Obj()->HcSetObjPara(PID_InitialValues, 32, history, 0), S_OK);
    EXPECT_EQ(object->StoredRecord().nInitialValuesBytes, 32u);
    EXPECT_TRUE(object->AlgorithmObject().IsReady());
}

// Cyclically: the step overshoots as the direct call does, cycle after cycle, taking no block.
TEST_F(PT2oscillationClassTest, CyclicPath)
{
    ASSERT_EQ(Set(PID_Damping, 0.3), S_OK);
    HcPlatform::CRtCycleCaller& caller = RunCyclically(8);
    std::vector<double> in(8, 1.0);
    ASSERT_EQ(SetArea(DataAreaInputs, 0, in.data(), Bytes(in)), S_OK);
    CHcFtrPT2oscillationAlgo reference;
    HcFtrPT2oscillationConfig record = Record(1.0, 0.001591, 0.3, 1000.0, 8);
    ASSERT_EQ(reference.Configure(&record), S_OK);
    for (const std::vector<double>& out : RunCycles(caller, 5, 8))
        EXPECT_EQ(out, Constant(reference, 1.0, 8));
}
}  // namespace
