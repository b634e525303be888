// The notch algorithm: its design against the worked values and high-precision references,
// its gain at the notch frequency, at DC, at fs/2 and far from the notch, its checks and what a
// refused design leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HcFtrNotch.h"
#include "HcFtrShapeTestSupport.h"
#include "NumericsTestSupport.h"

using namespace HcFilterHcCom;
using namespace ShapeTest;

namespace
{

struct CNotchReference
{
    long double f0, Q, fs, b0, b1, a1, a2, p1re, p1im, poleModulus, z1re, z1im, dcGain, notchGain, nyquistGain,
        far, farGain;
};
const CNotchReference kReferences[] = {
#include "Data/NotchReferences.inc"
};

HcFtrNotchConfig Record(double f0, double Q, double fs, uint32_t nSamples = 1, uint32_t nChannels = 1,
                        const double* initialValues = nullptr, uint32_t initialBytes = 0)
{
    return HcFtrNotchConfig{f0, Q, fs, 0, nSamples, nChannels, initialValues, initialBytes};
}

using NotchTest = CAlgorithmTest<CHcFtrNotchAlgo>;

TEST_F(NotchTest, TheDefaultsGiveTheWorkedDesign)
{
    HcFtrNotchConfig record = Record(100.0, 30.0, 1000.0);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    EXPECT_TRUE(MatchesPrinted(std::tan(100.0 * kFtrPi / 1000.0), "0.3249196962"));
    const CHcFtrDesignData& design = algorithm.DesignData();
    ASSERT_EQ(design.m_numerator.Length(), 3u);
    ASSERT_EQ(design.m_denominator.Length(), 3u);
    EXPECT_TRUE(MatchesPrinted(design.m_numerator[0], "0.9806816084"));
    EXPECT_TRUE(MatchesPrinted(design.m_numerator[1], "-1.5867761746"));
    EXPECT_EQ(design.m_numerator[2], design.m_numerator[0]);
    EXPECT_EQ(design.m_denominator[0], 1.0);
    EXPECT_TRUE(MatchesPrinted(design.m_denominator[1], "-1.5865680707"));
    EXPECT_TRUE(MatchesPrinted(design.m_denominator[2], "0.9615713208"));

    // Poles in the order p1, p2, p1 below the real axis; zeros on the unit circle at +-36 degrees.
    ASSERT_EQ(design.m_poles.Length(), 2u);
    ASSERT_EQ(design.m_zeros.Length(), 2u);
    EXPECT_TRUE(MatchesPrinted(design.m_poles[0].re, "0.7932840353"));
    EXPECT_TRUE(MatchesPrinted(design.m_poles[0].im, "-0.5764301866"));
    EXPECT_TRUE(MatchesPrinted(design.m_poles[1].im, "0.5764301866"));
    EXPECT_TRUE(MatchesPrinted(std::hypot(design.m_poles[0].re, design.m_poles[0].im), "0.9805974305"));
    for (int i = 0; i < 2; ++i)
    {
        const FtrComplex& z = design.m_zeros[i];
        EXPECT_NEAR(std::hypot(z.re, z.im), 1.0, 1e-15);
        EXPECT_NEAR(std::atan2(z.im, z.re) * 180.0 / kFtrPi, i == 0 ? -36.0 : 36.0, 1e-12);
    }
    ExpectOneSectionRow(design, 2);
    EXPECT_EQ(algorithm.Core().Config().nNumeratorBytes, 24u);
    EXPECT_EQ(algorithm.Core().Config().nDenominatorBytes, 24u);
}

TEST_F(NotchTest, DesignsMatchTheReferences)
{
    for (const CNotchReference& r : kReferences)
    {
        SCOPED_TRACE(testing::Message() << "f0 " << static_cast<double>(r.f0) << " Q " << static_cast<double>(r.Q));
        HcFtrNotchConfig record = Record(static_cast<double>(r.f0), static_cast<double>(r.Q), static_cast<double>(r.fs));
        ASSERT_EQ(algorithm.Configure(&record), S_OK);
        const CHcFtrDesignData& design = algorithm.DesignData();
        const double* b = design.m_numerator.Data();
        const double* a = design.m_denominator.Data();
        EXPECT_TRUE(NearReference(b[0], r.b0, 8));
        EXPECT_TRUE(NearReference(b[1], r.b1, 8));
        EXPECT_TRUE(NearReference(a[1], r.a1, 8));
        EXPECT_TRUE(NearReference(a[2], r.a2, 8));
        // p1 lies below the real axis when a1 is negative, above it otherwise.
        const long double sign = a[1] < 0 ? 1 : -1;
        EXPECT_TRUE(NearReference(design.m_poles[0].re, r.p1re, 8));
        // The imaginary parts carry the cancellation in a1^2 - 4 a2: a few units of rounding of
        // 4 over 8 |Im p|.
        const double poleTolerance = 4e-15 / std::fabs(static_cast<double>(r.p1im));
        EXPECT_NEAR(design.m_poles[0].im, static_cast<double>(sign * r.p1im), poleTolerance);
        EXPECT_NEAR(design.m_poles[1].im, static_cast<double>(-sign * r.p1im), poleTolerance);
        EXPECT_TRUE(NearReference(std::hypot(design.m_poles[1].re, design.m_poles[1].im), r.poleModulus, 8));
        const long double zeroSign = b[1] < 0 ? 1 : -1;
        EXPECT_TRUE(NearReference(design.m_zeros[0].re, r.z1re, 8));
        EXPECT_NEAR(design.m_zeros[0].im, static_cast<double>(zeroSign * r.z1im), 4e-15 / std::fabs(static_cast<double>(r.z1im)));
        // The poles have the magnitude sqrt(a2).
        EXPECT_TRUE(NearReference(std::sqrt(a[2]), r.poleModulus, 8));
    }
}

// 1/(1 + 1/Q^2) at DC, 0 at f0, 1 at fs/2 and the reference's gain far from the notch, each
// measured on the filter's output.
TEST_F(NotchTest, GainsAtTheNotchAndFarFromIt)
{
    for (const CNotchReference& r : kReferences)
    {
        const double f0 = static_cast<double>(r.f0), fs = static_cast<double>(r.fs);
        SCOPED_TRACE(f0);
        // Long enough for the response to the start to die out to 1e-15 (|p| is 0.99998 at 499.9 Hz).
        const uint32_t n = static_cast<uint32_t>(std::log(1e-15L) / std::log(r.poleModulus)) + 10000;
        HcFtrNotchConfig record = Record(f0, static_cast<double>(r.Q), fs, n);
        ASSERT_EQ(algorithm.Configure(&record), S_OK);
        const double* b = algorithm.DesignData().m_numerator.Data();
        const double* a = algorithm.DesignData().m_denominator.Data();
        // The rounding of every step is amplified by the resonance at f0, too.
        auto tolerance = [&](double f) {
            return GainTolerance(std::fmax(ResponseConditioning(b, a, 3, f, fs), ResponseConditioning(b, a, 3, f0, fs)));
        };
        EXPECT_NEAR(Constant(algorithm, 1.0, n).back(), static_cast<double>(r.dcGain), tolerance(0.0));
        ASSERT_EQ(algorithm.Reset(), S_OK);
        EXPECT_NEAR(AlternatingGain(algorithm, n), 1.0, tolerance(fs / 2));
        ASSERT_EQ(algorithm.Reset(), S_OK);
        // Whole periods: fs is a multiple of both frequencies except 499.9 Hz, whose 4999 periods take 10000 samples.
        const uint32_t measured = f0 == 499.9 ? 10000 : static_cast<uint32_t>(fs);
        EXPECT_LT(SineGain(algorithm, f0, fs, n, measured), tolerance(f0));
        ASSERT_EQ(algorithm.Reset(), S_OK);
        EXPECT_NEAR(SineGain(algorithm, static_cast<double>(r.far), fs, n, static_cast<uint32_t>(fs)),
                    static_cast<double>(r.farGain), tolerance(static_cast<double>(r.far)));
    }
    EXPECT_TRUE(NearReference(1.0 / (1.0 + 1.0 / 900.0), kReferences[0].dcGain, 1));
    EXPECT_TRUE(MatchesPrinted(static_cast<double>(kReferences[0].dcGain), "0.99889012"));
}

TEST_F(NotchTest, InitialValues)
{
    // One value v: the steady state of the input v, v/(1 + 1/Q^2) from the first sample.
    const double v = 2.0;
    HcFtrNotchConfig record = Record(100.0, 3.0, 1000.0, 6, 2, &v, 8);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    for (double y : Constant(algorithm, v, 12))
        EXPECT_NEAR(y, v / (1.0 + 1.0 / 9.0), 1e-14);

    // Two past inputs and two past outputs, newest first, the same for every channel.
    const double history[4] = {1.0, -1.0, 0.5, 0.25};
    record = Record(100.0, 3.0, 1000.0, 3, 2, history, sizeof history);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    const double* b = algorithm.DesignData().m_numerator.Data();
    const double* a = algorithm.DesignData().m_denominator.Data();
    std::vector<double> in = {1.0, 0.0, -1.0, 2.0, 2.0, 2.0}, out(6);
    ASSERT_EQ(algorithm.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    for (int c = 0; c < 2; ++c)
    {
        long double x1 = history[0], x2 = history[1], y1 = history[2], y2 = history[3];
        for (int j = 0; j < 3; ++j)
        {
            const long double x = in[3 * c + j];
            const long double y = b[0] * x + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2;
            EXPECT_NEAR(out[3 * c + j], static_cast<double>(y), 1e-14) << c << " " << j;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
        }
    }
    record.nInitialValuesBytes = 16;
    EXPECT_EQ(algorithm.Configure(&record), FTR_E_INIT_SIZE);
}

// One set of checks for the configuration and the parameter test. NaN parameters pass the
// comparisons and the design refuses their poles; an infinite quality puts the poles on the
// unit circle, which the design refuses too.
TEST_F(NotchTest, ChecksInTheirOrder)
{
    const CheckCase<HcFtrNotchConfig> cases[] = {
        {"rate 0 and f0 0", Record(0.0, 30.0, 0.0), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate NaN", Record(100.0, 30.0, kNaN), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate -inf", Record(100.0, 30.0, -kInf), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate +inf", Record(100.0, 30.0, kInf), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"f0 0 and Q 0", Record(0.0, 0.0, 1000.0), FTR_E_NOTCH_FREQUENCY, FTR_E_NOTCH_FREQUENCY},
        {"f0 -5", Record(-5.0, 30.0, 1000.0), FTR_E_NOTCH_FREQUENCY, FTR_E_NOTCH_FREQUENCY},
        {"f0 fs/2", Record(500.0, 30.0, 1000.0), FTR_E_NOTCH_FREQUENCY, FTR_E_NOTCH_FREQUENCY},
        {"f0 +inf", Record(kInf, 30.0, 1000.0), FTR_E_NOTCH_FREQUENCY, FTR_E_NOTCH_FREQUENCY},
        {"Q 0 and channels 0", Record(100.0, 0.0, 1000.0, 1, 0), FTR_E_QUALITY, FTR_E_QUALITY},
        {"Q -1", Record(100.0, -1.0, 1000.0), FTR_E_QUALITY, FTR_E_QUALITY},
        {"channels 101", Record(100.0, 30.0, 1000.0, 1, 101), FTR_E_CHANNELS, FTR_E_CHANNELS},
        {"samples 0", Record(100.0, 30.0, 1000.0, 0, 1), FTR_E_SAMPLES, FTR_E_SAMPLES},
        {"f0 NaN", Record(kNaN, 30.0, 1000.0), FTR_E_DESIGN_FAILED, S_OK},
        {"Q NaN", Record(100.0, kNaN, 1000.0), FTR_E_DESIGN_FAILED, S_OK},
        {"Q +inf", Record(100.0, kInf, 1000.0), FTR_E_DESIGN_FAILED, S_OK},
        {"f0 499.9", Record(499.9, 30.0, 1000.0), S_OK, S_OK},
        {"f0 20 at 100 Hz", Record(20.0, 30.0, 100.0), S_OK, S_OK},
    };
    ExpectChecks(cases, [](const HcFtrNotchConfig& r) {
        return CHcFtrNotchAlgo::CheckParameters(r.fFrequency, r.fQuality, r.fSampleRate, r.nChannels, r.nSamples);
    });
}

// A refused design leaves the core filtering with the last accepted one; the design data
// keeps the refused poles.
TEST_F(NotchTest, ARefusedDesignLeavesTheCoreAsItWas)
{
    HcFtrNotchConfig record = Record(100.0, 30.0, 1000.0, 4);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    const double b0 = algorithm.DesignData().m_numerator[0];
    record.fQuality = kNaN;
    EXPECT_EQ(algorithm.Configure(&record), FTR_E_DESIGN_FAILED);
    EXPECT_TRUE(std::isnan(algorithm.DesignData().m_poles[0].re));
    // The impulse response starts with the accepted design's b0.
    std::vector<double> in = {1.0, 0.0, 0.0, 0.0}, out(4);
    ASSERT_EQ(algorithm.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    EXPECT_EQ(out[0], b0);
}

TEST_F(NotchTest, CallAllocatesNothing)
{
    HcFtrNotchConfig record = Record(100.0, 30.0, 1000.0, 50, 4);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    ExpectCallAllocatesNothing(200);
}
}  // namespace

namespace
{

using NotchClassTest = CShapeObjectTest<CHcFtrNotch>;

// In INIT the notch frequency and the rate are stored untested and unconfigured; the quality
// keeps the pattern and so tests what they left. The registration on the way to OP configures.
TEST_F(NotchClassTest, WritesInInitAreTestedLater)
{
    EXPECT_EQ(Set(PID_SampleRate, 100.0), S_OK);
    EXPECT_EQ(Get<double>(PID_SampleRate), 100.0);
    EXPECT_FALSE(object->AlgorithmObject().IsReady());
    EXPECT_EQ(Set(PID_Quality, 20.0), FTR_E_NOTCH_FREQUENCY);
    EXPECT_EQ(Get<double>(PID_Quality), 30.0);
    EXPECT_EQ(Set(PID_Frequency, 20.0), S_OK);
    EXPECT_EQ(Set(PID_Frequency, kNaN), S_OK);
    EXPECT_EQ(Set(PID_Frequency, 20.0), S_OK);
    EXPECT_FALSE(object->AlgorithmObject().IsReady());

    HcPlatform::CRtCycleCaller& caller = RunCyclically(100);
    EXPECT_TRUE(filter->IsReady());
    const CHcFtrDesignData& design = object->AlgorithmObject().DesignData();
    EXPECT_TRUE(NearReference(design.m_numerator[0], kReferences[3].b0, 8));
    // The 20 Hz notch of the 100 Hz rate removes a 20 Hz sine once the start has died out.
    std::vector<double> in(100);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(kTwoPiL * 20.0 * i / 100.0);
    ASSERT_EQ(SetArea(DataAreaInputs, 0, in.data(), Bytes(in)), S_OK);
    const std::vector<std::vector<double>> cycles = RunCycles(caller, 40, 100);
    for (double y : cycles.back())
        EXPECT_LT(std::fabs(y), 1e-9);
}

TEST_F(NotchClassTest, WritesOutsideInitFollowThePattern)
{
    ASSERT_EQ(Go(OBJSTATE_PREOP), S_OK);
    const ParaWrite writes[] = {
        {PID_SampleRate, 100.0, FTR_E_NOTCH_FREQUENCY, "rate 100 with the notch at 100"},
        {PID_SampleRate, kNaN, FTR_E_SAMPLE_RATE, "rate NaN"},
        {PID_Frequency, 500.0, FTR_E_NOTCH_FREQUENCY, "frequency fs/2"},
        {PID_Quality, 0.0, FTR_E_QUALITY, "quality 0"},
        {PID_Frequency, kNaN, FTR_E_DESIGN_FAILED, "frequency NaN"},
        {PID_Frequency, 499.9, S_OK, "frequency 499.9"},
        {PID_Quality, 30.0, S_OK, "quality equal"},
        {PID_Quality, 5.0, S_OK, "quality 5"},
    };
    ExpectWrites(writes);
    EXPECT_EQ(Get<double>(PID_SampleRate), 1000.0);
    EXPECT_EQ(Get<double>(PID_Frequency), 499.9);
    EXPECT_EQ(Get<double>(PID_Quality), 5.0);
    EXPECT_TRUE(object->AlgorithmObject().IsReady());
}

TEST_F(NotchClassTest, NumberOfInitialValues)
{
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), FTR_E_INIT_SIZE);
    EXPECT_TRUE(object->AlgorithmObject().HasError());
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 4), S_OK);
    // Two past inputs 1 and two past outputs at the DC gain: a constant 1 from the first sample.
    const double dc = 1.0 / (1.0 + 1.0 / 900.0);
    const double history[4] = {1.0, 1.0, dc, dc};
    EXPECT_EQ(Obj()->HcSetObjPara(PID_InitialValues, 32, history, 0), S_OK);
    EXPECT_TRUE(object->AlgorithmObject().IsReady());
    HcFtrNotchConfig record = object->StoredRecord();
    record.nSamples = 6;
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    for (double y : Constant(*filter, 1.0, 6))
        EXPECT_NEAR(y, dc, 1e-14);
}
}  // namespace
