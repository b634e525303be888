// The Gaussian algorithm: its taps against the worked values and high-precision references
// (summing to 1, symmetric), the computed window length, its checks, its initial values and
// what an allocation failure leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "HcFtrGaussian.h"
#include "HcFtrShapeTestSupport.h"
#include "IirTestSupport.h"
#include "NumericsTestSupport.h"

using namespace HcFilterHcCom;
using namespace ShapeTest;

namespace
{

struct CGaussianReference
{
    long double fc, fs;
    int32_t n;          // taps of the case
    int32_t computed;   // 8 sigma + 1, truncated
    long double sigma;
    const long double* taps;
    long double gainAtCutoff;
};
#include "Data/GaussianReferences.inc"

HcFtrGaussianConfig Record(double fc, double fs, int32_t n, uint32_t nSamples = 1, uint32_t nChannels = 1,
                           const double* initialValues = nullptr, uint32_t initialBytes = 0)
{
    return HcFtrGaussianConfig{fc, fs, n, 0, nSamples, nChannels, initialValues, initialBytes};
}

class GaussianTest : public CAlgorithmTest<CHcFtrGaussianAlgo>
{
protected:

    std::vector<double> Taps() const
    {
        const CFtrArray<double>& taps = algorithm.DesignData().m_numerator;
        return std::vector<double>(taps.begin(), taps.end());
    }
};

TEST_F(GaussianTest, TheDefaultsGiveTheWorkedTaps)
{
    EXPECT_EQ(GaussianSigma(1000.0, 100.0), 1.3250518175969843);
    HcFtrGaussianConfig record = Record(100.0, 1000.0, 11);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    const double ends[6] = {0.3010832969030165,   0.2264695217055546,    0.09637825584147446,
                            0.02320569405269896, 0.0031612312138982017, 0.0002436487348655337};
    const std::vector<double> taps = Taps();
    ASSERT_EQ(taps.size(), 11u);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(taps[5 - i], ends[i]) << i;
        EXPECT_EQ(taps[5 + i], ends[i]) << i;
    }
    // {1.0} below, nothing else in the design data.
    const CHcFtrDesignData& design = algorithm.DesignData();
    EXPECT_EQ(std::vector<double>(design.m_denominator.begin(), design.m_denominator.end()), std::vector<double>{1.0});
    EXPECT_TRUE(design.m_zeros.IsEmpty());
    EXPECT_TRUE(design.m_poles.IsEmpty());
    EXPECT_TRUE(design.m_rows6.IsEmpty());
    EXPECT_TRUE(design.m_rows7.IsEmpty());
    EXPECT_EQ(design.m_sectionCount, 0u);
    const HcFtrIIRCoeffConfig& core = algorithm.Core().Config();
    EXPECT_EQ(core.nNumeratorBytes, 88u);
    EXPECT_EQ(core.nDenominatorBytes, 8u);
    EXPECT_EQ(core.bReinit, 1);
    // A constant passes unchanged up to rounding.
    record.nSamples = 40;
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    EXPECT_NEAR(Constant(algorithm, 3.0, 40).back(), 3.0, 1e-15);
}

// Taps summing to 1 and symmetric, within rounding of the references; a window length of 0 is
// computed and written back; the gain at fc of a long window is about 1/sqrt(2).
TEST_F(GaussianTest, TapsMatchTheReferences)
{
    for (const CGaussianReference& r : kGaussianReferences)
    {
        const double fc = static_cast<double>(r.fc), fs = static_cast<double>(r.fs);
        SCOPED_TRACE(testing::Message() << "fc " << fc << " N " << r.n);
        EXPECT_TRUE(NearReference(GaussianSigma(fs, fc), r.sigma, 2));
        int32_t computed = -7;
        ASSERT_TRUE(GaussianWindowLength(fs, fc, computed));
        EXPECT_EQ(computed, r.computed);

        const int32_t asked = r.n == r.computed ? 0 : r.n;
        HcFtrGaussianConfig record = Record(fc, fs, asked, 1000);
        ASSERT_EQ(algorithm.Configure(&record), S_OK);
        EXPECT_EQ(record.nWindowLength, r.n);
        EXPECT_EQ(algorithm.Config().nWindowLength, r.n);
        const std::vector<double> taps = Taps();
        ASSERT_EQ(taps.size(), static_cast<size_t>(r.n));
        long double sum = 0;
        for (size_t i = 0; i < taps.size(); ++i)
        {
            EXPECT_TRUE(NearReference(taps[i], r.taps[i], 8)) << i;
            EXPECT_EQ(taps[i], taps[taps.size() - 1 - i]) << i;
            sum += taps[i];
        }
        EXPECT_NEAR(static_cast<double>(sum), 1.0, 4e-16 * r.n);
        EXPECT_NEAR(SineGain(algorithm, fc, fs, 1000, 500), static_cast<double>(r.gainAtCutoff), 1e-13);
    }
    EXPECT_NEAR(static_cast<double>(kGaussianReferences[7].gainAtCutoff), 1.0 / std::sqrt(2.0), 1e-4);
}

TEST_F(GaussianTest, WindowEdges)
{
    EXPECT_TRUE(GaussianWindow(0, 1.0).IsEmpty());
    CFtrArray<double> one = GaussianWindow(1, 1.0);
    ASSERT_EQ(one.Length(), 1u);
    EXPECT_EQ(one[0], 1.0);
    // Every tap underflows: the sum is 0 and nothing is divided.
    CFtrArray<double> none = GaussianWindow(4, 1e-3);
    ASSERT_EQ(none.Length(), 4u);
    for (double tap : none)
        EXPECT_EQ(tap, 0.0);
    // Lengths that are no window: not finite, or taps past the core record's 32-bit byte count.
    int32_t n = 5;
    EXPECT_FALSE(GaussianWindowLength(1000.0, 1e-9, n));
    EXPECT_FALSE(GaussianWindowLength(1000.0, kNaN, n));
    EXPECT_FALSE(GaussianWindowLength(kInf, 100.0, n));
    EXPECT_EQ(n, 5);
    // 8 sigma + 1 just below and above the longest window.
    const double limit = static_cast<double>(FTR_GAUSSIAN_MAX_WINDOW);
    const double fcAtLimit = 1000.0 * 0.8325546111576978 * 8.0 / ((limit - 1.0) * 6.283185307179586);
    ASSERT_TRUE(GaussianWindowLength(1000.0, fcAtLimit * 1.0000001, n));
    EXPECT_LE(n, FTR_GAUSSIAN_MAX_WINDOW);
    EXPECT_GT(n, FTR_GAUSSIAN_MAX_WINDOW - 100);
    EXPECT_FALSE(GaussianWindowLength(1000.0, fcAtLimit * 0.999999, n));
}

// The configuration checks channels, samples, rate and cut-off and only then a negative window
// length; the parameter test puts the window length, 0 included, third.
TEST_F(GaussianTest, ChecksInTheirOrder)
{
    const CheckCase<HcFtrGaussianConfig> cases[] = {
        {"channels 0 and samples 0", Record(100.0, 1000.0, -1, 0, 0), FTR_E_CHANNELS, FTR_E_CHANNELS},
        {"channels 101", Record(100.0, 1000.0, 11, 1, 101), FTR_E_CHANNELS, FTR_E_CHANNELS},
        {"samples 0", Record(100.0, 1000.0, 11, 0, 1), FTR_E_SAMPLES, FTR_E_SAMPLES},
        {"rate 0 and cut-off 0", Record(0.0, 0.0, 11), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate NaN", Record(100.0, kNaN, 11), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate +inf", Record(100.0, kInf, 11), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"cut-off 0", Record(0.0, 1000.0, 11), FTR_E_CUTOFF, FTR_E_CUTOFF},
        {"cut-off fs/2", Record(500.0, 1000.0, 11), FTR_E_CUTOFF, FTR_E_CUTOFF},
        {"cut-off +inf", Record(kInf, 1000.0, 11), FTR_E_CUTOFF, FTR_E_CUTOFF},
        {"window -1 and rate 0", Record(100.0, 0.0, -1), FTR_E_SAMPLE_RATE, FTR_E_WINDOW_LENGTH},
        {"window -1", Record(100.0, 1000.0, -1), FTR_E_WINDOW_LENGTH, FTR_E_WINDOW_LENGTH},
        {"window INT32_MIN", Record(100.0, 1000.0, INT32_MIN), FTR_E_WINDOW_LENGTH, FTR_E_WINDOW_LENGTH},
        {"window past the limit", Record(100.0, 1000.0, FTR_GAUSSIAN_MAX_WINDOW + 1), FTR_E_WINDOW_LENGTH,
         FTR_E_WINDOW_LENGTH},
        {"window INT32_MAX", Record(100.0, 1000.0, INT32_MAX), FTR_E_WINDOW_LENGTH, FTR_E_WINDOW_LENGTH},
        {"window 0 computed", Record(100.0, 1000.0, 0), S_OK, FTR_E_WINDOW_LENGTH},
        {"window 0 at cut-off 1e-9", Record(1e-9, 1000.0, 0), FTR_E_WINDOW_LENGTH, FTR_E_WINDOW_LENGTH},
        {"window 0 at cut-off NaN", Record(kNaN, 1000.0, 0), FTR_E_WINDOW_LENGTH, FTR_E_WINDOW_LENGTH},
        {"window 1", Record(100.0, 1000.0, 1), S_OK, S_OK},
        {"cut-off 1e-9 with window 11", Record(1e-9, 1000.0, 11), S_OK, S_OK},
    };
    for (const CheckCase<HcFtrGaussianConfig>& c : cases)
    {
        SCOPED_TRACE(c.name);
        HcFtrGaussianConfig record = c.record;
        ExpectConfigureAnswer(record, c.configure);
        // Only a computed length is written back.
        if (c.record.nWindowLength != 0 || HcFailed(c.configure))
        {
            EXPECT_EQ(record.nWindowLength, c.record.nWindowLength);
        }
        EXPECT_EQ(CHcFtrGaussianAlgo::CheckParameters(c.record.fSampleRate, c.record.fCutoffFrequency,
                                                      c.record.nWindowLength, c.record.nSamples, c.record.nChannels),
                  c.check);
    }
    ExpectNullRecordRefused(algorithm);
}

TEST_F(GaussianTest, InitialValues)
{
    // One value v: every past input is v, so a constant v gives v from the first sample.
    const double v = -2.5;
    HcFtrGaussianConfig record = Record(250.0, 1000.0, 0, 4, 2, &v, 8);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    ASSERT_EQ(record.nWindowLength, 5);
    for (double y : Constant(algorithm, v, 8))
        EXPECT_NEAR(y, v, 1e-15);

    // N - 1 past inputs, newest first, for every channel; then per channel.
    const std::vector<double> taps = Taps();
    const double shared[4] = {1.0, 2.0, 3.0, 4.0};
    record = Record(250.0, 1000.0, 5, 1, 2, shared, sizeof shared);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    std::vector<double> in = {10.0, 20.0}, out(2);
    ASSERT_EQ(algorithm.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    for (int c = 0; c < 2; ++c)
    {
        const long double expected =
            taps[0] * in[c] + taps[1] * 1.0 + taps[2] * 2.0 + taps[3] * 3.0 + taps[4] * 4.0;
        EXPECT_NEAR(out[c], static_cast<double>(expected), 1e-14);
    }
    const double perChannel[8] = {1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0};
    record = Record(250.0, 1000.0, 5, 1, 2, perChannel, sizeof perChannel);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    in = {0.0, 0.0};
    ASSERT_EQ(algorithm.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    EXPECT_NEAR(out[0], 1.0 - taps[0], 1e-15);
    EXPECT_EQ(out[1], 0.0);

    // N values are not a form of the core.
    record = Record(250.0, 1000.0, 5, 1, 1, perChannel, 40);
    EXPECT_EQ(algorithm.Configure(&record), FTR_E_INIT_SIZE);
    EXPECT_FALSE(algorithm.HasError());
}

// Taps or denominator that cannot be had: ARRAY_GROWTH with the error flag and an empty design.
// Failures in the core's growth are the core's (a code or a raise). Nothing is left behind
// and the next configuration succeeds.
TEST_F(GaussianTest, AllocationFailures)
{
    const uint64_t configureCalls = [&] {
        CHcFtrGaussianAlgo fresh;
        HcFtrGaussianConfig record = Record(50.0, 1000.0, 0, 16, 3);
        const uint64_t before = allocator.Ledger().CallCount();
        EXPECT_EQ(fresh.Configure(&record), S_OK);
        return allocator.Ledger().CallCount() - before;
    }();
    ASSERT_GE(configureCalls, 3u);
    for (uint64_t nth = 1; nth <= configureCalls; ++nth)
    {
        SCOPED_TRACE(nth);
        CHcFtrGaussianAlgo fresh;
        HcFtrGaussianConfig record = Record(50.0, 1000.0, 0, 16, 3);
        allocator.Ledger().FailNthCall(nth);
        HRESULT result = S_OK;
        const uint32_t raised = HcIirTest::RaisedCode([&] { result = fresh.Configure(&record); });
        allocator.Ledger().FailNthCall(0);
        EXPECT_FALSE(fresh.IsReady());
        if (nth <= 2)
        {
            EXPECT_EQ(raised, 0u);
            EXPECT_EQ(result, FTR_E_ARRAY_GROWTH);
            EXPECT_TRUE(fresh.HasError());
            EXPECT_TRUE(fresh.DesignData().m_numerator.IsEmpty());
            EXPECT_TRUE(fresh.DesignData().m_denominator.IsEmpty());
        }
        else
        {
            EXPECT_TRUE(raised == HC_EXC_OUT_OF_MEMORY || result == FTR_E_ARRAY_GROWTH);
        }
        EXPECT_EQ(fresh.Configure(&record), S_OK);
        EXPECT_EQ(fresh.DesignData().m_numerator.Length(), 22u);
    }
}

TEST_F(GaussianTest, CallAllocatesNothing)
{
    HcFtrGaussianConfig record = Record(10.0, 1000.0, 0, 64, 3);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    ExpectCallAllocatesNothing(192);
}
}  // namespace

namespace
{

class GaussianClassTest : public CShapeObjectTest<CHcFtrGaussian>
{
protected:
    size_t Taps() const { return object->AlgorithmObject().DesignData().m_numerator.Length(); }
};

// The configuration writes a computed window length into the caller's record, and the object
// keeps it.
TEST_F(GaussianClassTest, ComputedWindowLengthIsWrittenBack)
{
    HcFtrGaussianConfig record = Record(50.0, 1000.0, 0);
    bool configured = false;
    ASSERT_EQ(filter->Configure(&record, &configured), S_OK);
    EXPECT_TRUE(configured);
    EXPECT_EQ(record.nWindowLength, 22);
    EXPECT_EQ(Get<int32_t>(PID_WindowLength), 22);
    EXPECT_EQ(Taps(), 22u);
    record = Record(50.0, 1000.0, -1);
    EXPECT_EQ(filter->Configure(&record, &configured), FTR_E_WINDOW_LENGTH);
    EXPECT_FALSE(configured);
    EXPECT_TRUE(object->AlgorithmObject().HasError());
}

TEST_F(GaussianClassTest, RateAndCutoffWrites)
{
    // In INIT: stored, nothing tested or recomputed; the next configuration answers.
    EXPECT_EQ(Set(PID_SampleRate, 0.0), S_OK);
    EXPECT_EQ(Get<double>(PID_SampleRate), 0.0);
    EXPECT_EQ(Set(PID_Frequency, 50.0), S_OK);
    EXPECT_EQ(Get<int32_t>(PID_WindowLength), 11);
    HcFtrGaussianConfig record = object->StoredRecord();
    EXPECT_EQ(filter->Configure(&record, nullptr), FTR_E_SAMPLE_RATE);

    // Outside INIT: tested, stored, the window length recomputed while automatic.
    record = Record(100.0, 1000.0, 11);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    EXPECT_EQ(Set(PID_SampleRate, 0.0), FTR_E_SAMPLE_RATE);
    EXPECT_EQ(Set(PID_SampleRate, kInf), FTR_E_SAMPLE_RATE);
    EXPECT_EQ(Set(PID_Frequency, 500.0), FTR_E_CUTOFF);
    EXPECT_EQ(Get<double>(PID_SampleRate), 1000.0);
    EXPECT_EQ(Get<double>(PID_Frequency), 100.0);
    EXPECT_EQ(Set(PID_Frequency, 50.0), S_OK);
    EXPECT_EQ(Get<int32_t>(PID_WindowLength), 22);
    EXPECT_EQ(Taps(), 22u);
    EXPECT_EQ(Set(PID_SampleRate, 2000.0), S_OK);
    EXPECT_EQ(Get<int32_t>(PID_WindowLength), 43);
    // A cut-off whose window is no length leaves it 0, which the configuration refuses.
    EXPECT_EQ(Set(PID_Frequency, 1e-9), FTR_E_WINDOW_LENGTH);
    EXPECT_EQ(Get<int32_t>(PID_WindowLength), 0);
    EXPECT_FALSE(filter->IsReady());
}

TEST_F(GaussianClassTest, WindowLengthWrites)
{
    HcFtrGaussianConfig record = Record(100.0, 1000.0, 11);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    ASSERT_EQ(Go(OBJSTATE_PREOP), S_OK);
    // Ignored while automatic.
    EXPECT_EQ(Set<int32_t>(PID_WindowLength, 15), S_OK);
    EXPECT_EQ(Get<int32_t>(PID_WindowLength), 11);
    EXPECT_EQ(Set<uint8_t>(PID_AutoWindowLength, 0), S_OK);
    EXPECT_EQ(Set<int32_t>(PID_WindowLength, 15), S_OK);
    EXPECT_EQ(Taps(), 15u);
    EXPECT_EQ(Set<int32_t>(PID_WindowLength, 0), FTR_E_WINDOW_LENGTH);
    EXPECT_EQ(Set<int32_t>(PID_WindowLength, -1), FTR_E_WINDOW_LENGTH);
    EXPECT_EQ(Get<int32_t>(PID_WindowLength), 15);
    EXPECT_EQ(Obj()->HcSetObjPara(PID_WindowLength, 8, &record.fSampleRate, 0), HC_E_NRP_SIZE);
    // Back to automatic at 50 Hz: 22 taps.
    EXPECT_EQ(Set(PID_Frequency, 50.0), S_OK);
    EXPECT_EQ(Taps(), 15u);
    EXPECT_EQ(Set<uint8_t>(PID_AutoWindowLength, 1), S_OK);
    EXPECT_EQ(Get<int32_t>(PID_WindowLength), 22);
    EXPECT_EQ(Taps(), 22u);
    EXPECT_TRUE(filter->IsReady());
}

TEST_F(GaussianClassTest, WindowLengthInInit)
{
    // Before the length 0, which the write checks of the samples would refuse.
    ASSERT_EQ(Set<uint32_t>(PID_Oversamples, 4), S_OK);
    EXPECT_EQ(Set<int32_t>(PID_WindowLength, 0), S_OK);
    EXPECT_EQ(Get<int32_t>(PID_WindowLength), 0);
    // The automatic length's write checks the stored record in INIT too.
    EXPECT_EQ(Set<uint8_t>(PID_AutoWindowLength, 0), FTR_E_WINDOW_LENGTH);
    EXPECT_EQ(Get<uint8_t>(PID_AutoWindowLength), 1);
    // Computed at the configuration on the way to OP.
    RunCyclically(4);
    EXPECT_TRUE(filter->IsReady());
    EXPECT_EQ(Get<int32_t>(PID_WindowLength), 11);
    EXPECT_EQ(Taps(), 11u);
}

// The number of initial values follows the latest window; a new window that no longer fits
// them falls back to one initial value.
TEST_F(GaussianClassTest, InitialValuesAndTheRetry)
{
    HcFtrGaussianConfig record = Record(100.0, 1000.0, 11);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 11), FTR_E_INIT_SIZE);
    EXPECT_TRUE(object->AlgorithmObject().HasError());
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 10), S_OK);
    std::vector<double> ten(10, 2.0);
    EXPECT_EQ(Obj()->HcSetObjPara(PID_InitialValues, 80, ten.data(), 0), S_OK);
    EXPECT_TRUE(object->AlgorithmObject().IsReady());

    ASSERT_EQ(Go(OBJSTATE_PREOP), S_OK);
    ASSERT_EQ(Set<uint8_t>(PID_AutoWindowLength, 0), S_OK);
    EXPECT_EQ(Set<int32_t>(PID_WindowLength, 21), S_OK);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(Get<double>(PID_InitialValues), 0.0);
    EXPECT_EQ(Taps(), 21u);
    EXPECT_TRUE(filter->IsReady());
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 20), S_OK);

    // Before any configuration no count but 1 matches.
    TearDown();
    SetUp();
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 0xFFFFFFFFu), FTR_E_INIT_SIZE);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 10), FTR_E_INIT_SIZE);
}

// Cyclically, one initial value v gives v from the first sample, with no block taken.
TEST_F(GaussianClassTest, CyclicPath)
{
    const double v = -1.5;
    ASSERT_EQ(Obj()->HcSetObjPara(PID_InitialValues, 8, &v, 0), S_OK);
    HcPlatform::CRtCycleCaller& caller = RunCyclically(6);
    std::vector<double> in(6, v);
    ASSERT_EQ(SetArea(DataAreaInputs, 0, in.data(), Bytes(in)), S_OK);
    for (const std::vector<double>& out : RunCycles(caller, 3, 6))
    {
        for (double y : out)
            EXPECT_NEAR(y, v, 1e-15);
    }
}
}  // namespace
