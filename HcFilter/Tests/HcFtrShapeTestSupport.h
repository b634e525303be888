// Helpers of the tests of the designed filters (lead-lag, notch, oscillating element,
// Gaussian): worked values printed to a number of digits, closeness to the high-precision
// references of Data/make_shape_references.py, and responses measured by running signals.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <vector>

#include "HcBase.h"
#include "HcFtrDesignData.h"
#include "HcFtrObjectTestSupport.h"
#include "NumericsTestSupport.h"

namespace ShapeTest
{
constexpr double kTwoPiL = 6.283185307179586476925286766559L;

using FtrObjectTest::Bytes;
using FtrObjectTest::CheckCase;
using FtrObjectTest::ExpectNullRecordRefused;
using FtrObjectTest::ParaWrite;
using FtrObjectTest::kInf;
using FtrObjectTest::kNaN;

// The value agrees with a worked value printed cut off after its last digit, as in
// "-0.2839314934..." for -0.28393149345580...
inline testing::AssertionResult MatchesPrinted(double value, const char* printed)
{
    const char* dot = std::strchr(printed, '.');
    const int places = dot == nullptr ? 0 : static_cast<int>(std::strlen(dot + 1));
    const long double scale = std::pow(10.0L, places);
    const long double expected = std::strtold(printed, nullptr);
    const long long wanted = std::llround(std::fabs(expected) * scale);
    const long long got = static_cast<long long>(std::trunc(std::fabs(static_cast<long double>(value)) * scale));
    if (wanted == got && std::signbit(value) == std::signbit(expected))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << value << " does not read " << printed;
}

// Within a few units of rounding of a reference computed at high precision.
inline testing::AssertionResult NearReference(double value, long double reference, long double ulps = 4)
{
    const long double scale = std::fabs(reference) > 1 ? std::fabs(reference) : 1.0L;
    const long double tolerance = ulps * 2.220446049250313e-16L * scale;
    if (std::fabs(value - reference) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << std::setprecision(17) << value << " is "
                                       << static_cast<double>(value - reference) << " from the reference";
}

// How much the rounding of the coefficients b and a (count of each) can move the gain at f:
// sum |b_k| / |A(exp(j 2 pi f / fs))|. Near a pole close to the unit circle it is large.
inline long double ResponseConditioning(const double* b, const double* a, int count, double f, double fs)
{
    long double numerator = 0, re = 0, im = 0;
    for (int k = 0; k < count; ++k)
    {
        numerator += std::fabs(b[k]);
        re += a[k] * std::cos(kTwoPiL * f * k / fs);
        im -= a[k] * std::sin(kTwoPiL * f * k / fs);
    }
    return numerator / std::sqrt(re * re + im * im);
}

// A gain measured on the output: within a few units of rounding times the conditioning, and
// never tighter than what the run accumulates.
inline double GainTolerance(long double conditioning) { return std::fmax(1e-12, 64 * 2.220446049250313e-16 * conditioning); }

// Runs n samples of a unit sine at f through a one-channel filter configured for n samples
// per call and measures the amplitude of the last `measured` outputs by projecting them on
// the sine and cosine; `measured` must span whole periods.
template <typename Filter>
double SineGain(Filter& filter, double f, double fs, uint32_t n, uint32_t measured)
{
    std::vector<double> in(n), out(n);
    for (uint32_t i = 0; i < n; ++i)
        in[i] = static_cast<double>(std::sin(kTwoPiL * f * i / fs));
    EXPECT_EQ(filter.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    long double s = 0, c = 0;
    for (uint32_t i = n - measured; i < n; ++i)
    {
        s += out[i] * std::sin(kTwoPiL * f * i / fs);
        c += out[i] * std::cos(kTwoPiL * f * i / fs);
    }
    return static_cast<double>(2 * std::sqrt(s * s + c * c) / measured);
}

// The output a constant input v settles to after n samples per call, and the last output of
// an input alternating in sign (the frequency fs/2), both from a one-channel filter.
template <typename Filter>
std::vector<double> Constant(Filter& filter, double v, uint32_t n)
{
    std::vector<double> in(n, v), out(n);
    EXPECT_EQ(filter.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    return out;
}

template <typename Filter>
double AlternatingGain(Filter& filter, uint32_t n)
{
    std::vector<double> in(n), out(n);
    for (uint32_t i = 0; i < n; ++i)
        in[i] = i % 2 == 0 ? 1.0 : -1.0;
    EXPECT_EQ(filter.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    return std::fabs(out[n - 1]);
}
// An algorithm against a bound runtime allocator, so that every block and call is seen.
template <class Algorithm>
class CAlgorithmTest : public NumericsTest::CAllocatorFixture
{
protected:
    Algorithm algorithm;

    // Call and Reset of the configured algorithm take no block: every allocation would fail.
    void ExpectCallAllocatesNothing(uint32_t values)
    {
        std::vector<double> in(values, 1.0), out(values);
        const size_t calls = Calls();
        allocator.Ledger().FailNthCall(1);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(algorithm.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
        ASSERT_EQ(algorithm.Reset(), S_OK);
        allocator.Ledger().FailNthCall(0);
        EXPECT_EQ(Calls(), calls);
    }

    // A configuration's answer and what it leaves: that answer as the last code, the error
    // flag with a refusal, readiness with a success.
    template <class Record>
    void ExpectConfigureAnswer(Record& record, HRESULT answer)
    {
        EXPECT_EQ(algorithm.Configure(&record), answer);
        EXPECT_EQ(algorithm.LastCode(), answer);
        EXPECT_EQ(algorithm.HasError(), HcFailed(answer));
        EXPECT_EQ(algorithm.IsReady(), HcSucceeded(answer));
    }

    // Each case configured, and its record tested by check(record) as a parameter write tests
    // it; then a null record.
    template <class Record, size_t N, class Check>
    void ExpectChecks(const CheckCase<Record> (&cases)[N], Check check)
    {
        for (const CheckCase<Record>& c : cases)
        {
            SCOPED_TRACE(c.name);
            ExpectConfigureAnswer(c.record, c.configure);
            EXPECT_EQ(check(c.record), c.check);
        }
        ExpectNullRecordRefused(algorithm);
    }
};

// The design data of a first- or second-order design: the root parts copied from the roots,
// the one section row in both layouts from the polynomials, and no sections besides.
inline void ExpectOneSectionRow(const CHcFtrDesignData& design, size_t order)
{
    ASSERT_EQ(design.m_numerator.Length(), order + 1);
    ASSERT_EQ(design.m_denominator.Length(), order + 1);
    ASSERT_EQ(design.m_zeros.Length(), order);
    ASSERT_EQ(design.m_poles.Length(), order);
    ASSERT_EQ(design.m_zeroRe.Length(), order);
    ASSERT_EQ(design.m_poleIm.Length(), order);
    for (size_t i = 0; i < order; ++i)
    {
        EXPECT_EQ(design.m_zeroRe[i], design.m_zeros[i].re);
        EXPECT_EQ(design.m_zeroIm[i], design.m_zeros[i].im);
        EXPECT_EQ(design.m_poleRe[i], design.m_poles[i].re);
        EXPECT_EQ(design.m_poleIm[i], design.m_poles[i].im);
    }
    const double* b = design.m_numerator.Data();
    const double* a = design.m_denominator.Data();
    const double b2 = order == 2 ? b[2] : 0.0;
    const double a2 = order == 2 ? a[2] : 0.0;
    EXPECT_EQ(std::vector<double>(design.m_rows7.begin(), design.m_rows7.end()),
              (std::vector<double>{1.0, b[0], b[1], b2, 1.0, a[1], a2}));
    EXPECT_EQ(std::vector<double>(design.m_rows6.begin(), design.m_rows6.end()),
              (std::vector<double>{b[0], b[1], b2, 1.0, a[1], a2}));
    EXPECT_TRUE(design.m_sectionNumerators.IsEmpty());
    EXPECT_TRUE(design.m_sectionDenominators.IsEmpty());
    EXPECT_TRUE(design.m_sectionGains.IsEmpty());
    EXPECT_EQ(design.m_sectionCount, 0u);
    EXPECT_EQ(design.m_pairCount, 0u);
    EXPECT_EQ(design.m_gain, 0.0);
}
// An object of a class with a look at its cyclic runs.
template <class C>
class CShapeObjectTest : public FtrObjectTest::FilterObjectTest<C>
{
protected:
    // Configured directly with the class's defaults, filtering n samples per call.
    void ConfigureDefaults(uint32_t n)
    {
        typename C::Description::Record record = C::Description::Defaults;
        record.nSamples = n;
        bool configured = false;
        ASSERT_EQ(this->filter->Configure(&record, &configured), S_OK);
        ASSERT_TRUE(configured);
    }

    // Runs cycles, each answering S_OK, and gives the n outputs after each; the cycles take
    // no block.
    std::vector<std::vector<double>> RunCycles(HcPlatform::CRtCycleCaller& caller, int cycles, size_t n)
    {
        std::vector<std::vector<double>> outputs;
        const uint64_t calls = this->AllocationCalls();
        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            EXPECT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
            outputs.push_back(this->template Area<double>(DataAreaOutputs, n));
        }
        EXPECT_EQ(this->AllocationCalls(), calls);
        return outputs;
    }
};
}  // namespace ShapeTest
