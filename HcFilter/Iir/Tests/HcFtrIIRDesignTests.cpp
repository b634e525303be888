#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "DesignTestSupport.h"
#include "HcFtrIIRDesign.h"
#include "NumericsTestSupport.h"

// The designs are checked against closed forms computed here in long double: the analog
// prototype's poles and magnitude response, the prewarped band edges, and the response of the
// designed rows evaluated on the unit circle.
namespace
{
using DesignTest::Complex;
using DesignTest::kPiL;
using DesignTest::RowProduct;
using DesignTest::RowsResponse;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Target
{
    uint32_t design;
    uint32_t type;
    uint32_t order;
    double fc;
    double bw;
    double fs;
    double ripple;
};

std::string Describe(const Target& s)
{
    char text[160];
    std::snprintf(text, sizeof(text), "design %u type %u order %u fc %g bw %g fs %g ripple %g", s.design, s.type,
                  s.order, s.fc, s.bw, s.fs, s.ripple);
    return text;
}

bool Design(CHcFtrDesignData& data, const Target& s)
{
    return DesignButterworthChebyshev(data, s.design, s.order, s.fc, s.fs, s.type, s.bw, s.ripple);
}

bool IsBand(const Target& s) { return s.type == FTR_FILTER_BAND_PASS || s.type == FTR_FILTER_BAND_STOP; }

long double HalfTan(const Target& s, long double f) { return std::tan(kPiL * f / s.fs); }

// The prewarped analog edges with the sampling period normalised to 1: s = 2 (z - 1) / (z + 1).
struct Edges
{
    long double v;  // 2 tan(pi fc / fs)
    long double P;  // square of the prewarped centre
    long double B;  // prewarped bandwidth
};

Edges PrewarpedEdges(const Target& s)
{
    const long double v = 2.0L * HalfTan(s, s.fc);
    const long double u = 2.0L * HalfTan(s, s.fc + s.bw);
    return {v, u * v, u - v};
}

// The low-pass prototype variable that a point s of the analog design stands for.
Complex PrototypeVariable(const Target& s, Complex point)
{
    const Edges e = PrewarpedEdges(s);
    switch (s.type)
    {
    case FTR_FILTER_LOW_PASS:
        return point / e.v;
    case FTR_FILTER_HIGH_PASS:
        return e.v / point;
    case FTR_FILTER_BAND_PASS:
        return (point * point + e.P) / (e.B * point);
    default:
        return e.B * point / (point * point + e.P);
    }
}

// |prototype variable| at the frequency f of the digital design (the prototypes' magnitudes
// are even in it).
long double PrototypeFrequency(const Target& s, long double f)
{
    const long double t = HalfTan(s, f);
    const long double tc = HalfTan(s, s.fc);
    const long double tu = HalfTan(s, s.fc + s.bw);
    switch (s.type)
    {
    case FTR_FILTER_LOW_PASS:
        return t / tc;
    case FTR_FILTER_HIGH_PASS:
        return tc / t;
    case FTR_FILTER_BAND_PASS:
        return std::fabs(tc * tu - t * t) / (t * (tu - tc));
    default:
        return t * (tu - tc) / std::fabs(tc * tu - t * t);
    }
}

long double ChebyshevEpsilonSquared(double ripple) { return std::pow(10.0L, ripple / 10.0L) - 1.0L; }

long double ChebyshevT(uint32_t n, long double x)
{
    x = std::fabs(x);
    if (x <= 1.0L)
        return std::cos(n * std::acos(x));
    return std::cosh(n * std::acosh(x));
}

// Magnitude of the analog prototype: Butterworth 1 / sqrt(1 + W^2n), Chebyshev with pass-band
// maxima 1 and minima 10^(-r/20).
long double PrototypeMagnitude(const Target& s, long double w)
{
    if (std::isinf(w))
        return 0.0L;
    if (s.design == FTR_DESIGN_BUTTERWORTH)
        return 1.0L / std::sqrt(1.0L + std::pow(w, 2.0L * s.order));
    const long double t = ChebyshevT(s.order, w);
    return 1.0L / std::sqrt(1.0L + ChebyshevEpsilonSquared(s.ripple) * t * t);
}

long double Promised(const Target& s, long double f) { return PrototypeMagnitude(s, PrototypeFrequency(s, f)); }

long double Magnitude(const CHcFtrDesignData& data, const Target& s, long double f)
{
    return std::abs(RowsResponse(data, f, s.fs));
}

// Prewarped band centre: the frequency the band pass passes unchanged and the band stop blocks.
long double CentreFrequency(const Target& s)
{
    return s.fs / kPiL * std::atan(std::sqrt(HalfTan(s, s.fc) * HalfTan(s, s.fc + s.bw)));
}

// Largest |(|H(f)| - promised(f))| over a grid that is dense near the edges and the centre.
long double WorstDeviation(const CHcFtrDesignData& data, const Target& s)
{
    long double worst = 0.0L;
    for (long double f : DesignTest::FrequencyGrid(s.fs, s.fc, s.fc + s.bw))
        worst = std::max(worst, std::fabs(Magnitude(data, s, f) - Promised(s, f)));
    return worst;
}

long double EdgeErrorDb(const CHcFtrDesignData& data, const Target& s, long double f)
{
    return std::fabs(20.0L * std::log10(Magnitude(data, s, f)) - 20.0L * std::log10(Promised(s, f)));
}

// Worst error in dB at the corner, or at both band edges.
long double WorstEdgeErrorDb(const CHcFtrDesignData& data, const Target& s)
{
    long double worst = EdgeErrorDb(data, s, s.fc);
    if (IsBand(s))
        worst = std::max(worst, EdgeErrorDb(data, s, s.fc + s.bw));
    return worst;
}

// Expected analog prototype poles: Butterworth on the unit circle, Chebyshev on its ellipse.
std::vector<Complex> PrototypePoles(const Target& s)
{
    std::vector<Complex> poles;
    const long double n = s.order;
    const long double phi = std::asinh(1.0L / std::sqrt(ChebyshevEpsilonSquared(s.ripple))) / n;
    for (uint32_t k = 1; k <= s.order; ++k)
    {
        const long double theta = (2.0L * k - 1.0L) * kPiL / (2.0L * n);
        if (s.design == FTR_DESIGN_BUTTERWORTH)
            poles.push_back(Complex(-std::sin(theta), std::cos(theta)));
        else
            poles.push_back(Complex(-std::sinh(phi) * std::sin(theta), std::cosh(phi) * std::cos(theta)));
    }
    return poles;
}

// Bound on |(|H| - promised)| for a design: the rows hold the poles to a few ulps, and the
// response's sensitivity to that grows with the order and as 1/(fc/fs)^2 once the poles crowd
// at z = 1 (the survey below shows the measured values, well inside this).
long double ResponseBound(const Target& s)
{
    const long double r = s.fc / s.fs;
    const long double crowding = r < 0.01L ? (0.01L / r) * (0.01L / r) : 1.0L;
    return 1e-12L * s.order * crowding;
}

uint32_t Biquads(const CHcFtrDesignData& data) { return static_cast<uint32_t>(data.m_rows6.Length() / 6); }

// Low-pass and high-pass corner frequencies from near DC to near Nyquist, fs = 1000.
const double kCorners[] = {0.1, 10.0, 100.0, 250.0, 450.0, 490.0};
// Band edges (fc, bw), fs = 1000.
const double kBands[][2] = {{0.1, 0.1}, {10.0, 5.0}, {100.0, 200.0}, {300.0, 150.0}, {450.0, 40.0}};
const double kRipples[] = {0.1, 0.5, 3.0};

// Every design of the grid the tests sweep: both designs, all four types, orders 1..20 for
// low and high pass and 1..10 for the bands.
std::vector<Target> SweepSpecs()
{
    std::vector<Target> targets;
    for (uint32_t design : {FTR_DESIGN_BUTTERWORTH, FTR_DESIGN_CHEBYSHEV})
    {
        const std::vector<double> ripples =
            design == FTR_DESIGN_CHEBYSHEV ? std::vector<double>(std::begin(kRipples), std::end(kRipples))
                                           : std::vector<double>{0.0};
        for (double ripple : ripples)
        {
            for (uint32_t type : {FTR_FILTER_LOW_PASS, FTR_FILTER_HIGH_PASS})
                for (uint32_t n = 1; n <= 20; ++n)
                    for (double fc : kCorners)
                        targets.push_back({design, type, n, fc, 0.0, 1000.0, ripple});
            for (uint32_t type : {FTR_FILTER_BAND_PASS, FTR_FILTER_BAND_STOP})
                for (uint32_t n = 1; n <= 10; ++n)
                    for (const auto& band : kBands)
                        targets.push_back({design, type, n, band[0], band[1], 1000.0, ripple});
        }
    }
    return targets;
}

class FtrIIRDesignTest : public NumericsTest::CAllocatorFixture
{
};
}  // namespace

// ---------------------------------------------------------------------------------------------
// Worked values

TEST_F(FtrIIRDesignTest, WorkedRowsReproduceToTheLastDigits)
{
    struct Row
    {
        Target target;
        double rows6[6];
    };
    const double g2 = 0.0674552738890719;
    const double c2 = 0.09309256856930337;
    const Row rows[] = {
        {{1, 1, 1, 100, 0, 1000, 0}, {0.24523727525278555, 0.24523727525278555, 0, 1, -0.5095254494944288, 0}},
        {{1, 1, 2, 100, 0, 1000, 0}, {g2, 2 * g2, g2, 1, -1.1429805025399011, 0.41280159809618877}},
        {{2, 1, 2, 100, 0, 1000, 0.5}, {c2, 2 * c2, c2, 1, -1.0348535629364761, 0.42928816310990336}},
        {{1, 2, 1, 100, 0, 1000, 0}, {0.7547627247472144, -0.7547627247472144, 0, 1, -0.5095254494944288, 0}},
        {{1, 3, 1, 100, 100, 1000, 0},
         {0.24523727525278563, 0, -0.24523727525278563, 1, -0.9329380346705198, 0.5095254494944288}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Describe(row.target));
        CHcFtrDesignData data;
        ASSERT_TRUE(Design(data, row.target));
        ASSERT_EQ(data.m_rows6.Length(), 6u);
        for (size_t k = 0; k < 6; ++k)
        {
            if (row.rows6[k] == 0.0 || row.rows6[k] == 1.0)
                EXPECT_EQ(data.m_rows6[k], row.rows6[k]) << k;
            else
                EXPECT_NEAR(data.m_rows6[k], row.rows6[k], 1e-14 * std::fabs(row.rows6[k])) << k;
        }
        // The 7-value row keeps the gain apart: (g, b0, b1, b2, 1, a1, a2) with b0 = 1.
        ASSERT_EQ(data.m_rows7.Length(), 7u);
        EXPECT_EQ(data.m_rows7[1], 1.0);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(data.m_rows7[0] * data.m_rows7[1 + k], data.m_rows6[k]);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(data.m_rows7[4 + k], data.m_rows6[3 + k]);
        // Butterworth and Chebyshev leave the zero-pole-gain form's gain alone.
        EXPECT_EQ(data.m_gain, 0.0);
    }
}

TEST_F(FtrIIRDesignTest, FirstOrderLowPassHasTheOverallPolynomialsOfItsRow)
{
    CHcFtrDesignData data;
    ASSERT_TRUE(Design(data, {1, 1, 1, 100, 0, 1000, 0}));
    ASSERT_EQ(data.m_numerator.Length(), 2u);
    ASSERT_EQ(data.m_denominator.Length(), 2u);
    EXPECT_EQ(data.m_numerator[0], data.m_rows6[0]);
    EXPECT_EQ(data.m_numerator[1], data.m_rows6[1]);
    EXPECT_EQ(data.m_denominator[0], 1.0);
    EXPECT_EQ(data.m_denominator[1], data.m_rows6[4]);
    // K = v = 2 tan(pi / 10): a1 = (K - 2) / (K + 2), pole -a1, zero -1.
    const double K = 2.0 * std::tan(3.14159265358979323846 / 10.0);
    EXPECT_NEAR(data.m_rows6[4], (K - 2.0) / (K + 2.0), 1e-16);
    ASSERT_EQ(data.m_poles.Length(), 1u);
    EXPECT_EQ(data.m_poles[0].re, -data.m_rows6[4]);
    EXPECT_EQ(data.m_zeros[0].re, -1.0);
}

// ---------------------------------------------------------------------------------------------
// Structure

TEST_F(FtrIIRDesignTest, SectionStructureAndSizesFollowOrderAndType)
{
    struct Row
    {
        uint32_t type, order;
        uint32_t pairs, odd, sections, degree, biquads, roots;
    };
    const Row rows[] = {
        {1, 1, 0, 1, 1, 2, 1, 1},   {1, 2, 1, 0, 1, 2, 1, 2},    {1, 7, 3, 1, 4, 2, 4, 7},
        {2, 20, 10, 0, 10, 2, 10, 20}, {3, 1, 0, 1, 1, 4, 1, 2},  {3, 3, 1, 1, 2, 4, 3, 6},
        {4, 4, 2, 0, 2, 4, 4, 8},   {4, 10, 5, 0, 5, 4, 10, 20},
    };
    for (const Row& row : rows)
    {
        const Target target = {1, row.type, row.order, 100, 50, 1000, 0};
        SCOPED_TRACE(Describe(target));
        CHcFtrDesignData data;
        ASSERT_TRUE(Design(data, target));
        EXPECT_EQ(data.m_pairCount, row.pairs);
        EXPECT_EQ(data.m_oddFlag, row.odd);
        EXPECT_EQ(data.m_sectionCount, row.sections);
        EXPECT_EQ(data.m_sectionDegree, row.degree);
        EXPECT_EQ(data.m_rows6.Length(), 6u * row.biquads);
        EXPECT_EQ(data.m_rows7.Length(), 7u * row.biquads);
        EXPECT_EQ(data.m_sectionGains.Length(), row.biquads);
        EXPECT_EQ(data.m_sectionNumerators.Length(), 3u * row.biquads);
        EXPECT_EQ(data.m_sectionDenominators.Length(), 3u * row.biquads);
        EXPECT_EQ(data.m_zeros.Length(), row.roots);
        EXPECT_EQ(data.m_poles.Length(), row.roots);
        for (const CFtrArray<double>* parts : {&data.m_zeroRe, &data.m_zeroIm, &data.m_poleRe, &data.m_poleIm})
            EXPECT_EQ(parts->Length(), row.roots);
        const size_t polynomial = IsBandFilterType(row.type) ? 2u * row.order + 1 : row.order + 1u;
        EXPECT_EQ(data.m_numerator.Length(), polynomial);
        EXPECT_EQ(data.m_denominator.Length(), polynomial);
        for (size_t j = 0; j < row.biquads; ++j)
            EXPECT_EQ(data.m_rows6[6 * j + 3], 1.0) << j;
    }
}

TEST_F(FtrIIRDesignTest, OddBandPassEndsWithTheFirstOrderSection)
{
    CHcFtrDesignData data;
    ASSERT_TRUE(Design(data, {1, 3, 3, 100, 100, 1000, 0}));
    ASSERT_EQ(Biquads(data), 3u);
    const double* last = data.m_rows7.Data() + 14;
    EXPECT_EQ(last[1], 1.0);
    EXPECT_EQ(last[2], 0.0);
    EXPECT_EQ(last[3], -1.0);
    ASSERT_EQ(data.m_zeros.Length(), 6u);
    ASSERT_EQ(data.m_poles.Length(), 6u);
    EXPECT_EQ(data.m_zeros[4].re, 1.0);
    EXPECT_EQ(data.m_zeros[5].re, -1.0);
    // The fourth-order section's two biquads have one double zero each, at +1 and at -1.
    const double* first = data.m_rows7.Data();
    const double* second = data.m_rows7.Data() + 7;
    EXPECT_EQ(first[2] + second[2], 0.0);
    EXPECT_EQ(std::fabs(first[2]), 2.0);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(data.m_zeroRe[i], data.m_zeros[i].re);
        EXPECT_EQ(data.m_zeroIm[i], data.m_zeros[i].im);
        EXPECT_EQ(data.m_poleRe[i], data.m_poles[i].re);
        EXPECT_EQ(data.m_poleIm[i], data.m_poles[i].im);
    }
}

// A fourth-order band section gives two biquads: the conjugate pair nearer the unit circle
// first, and with it the zero pair nearer its pole; for a band pass that is the double zero at
// +1 when p0 is at least as near to +1 as to -1.
TEST_F(FtrIIRDesignTest, BandSectionsSplitNearerPairsFirst)
{
    for (const Target& s : SweepSpecs())
    {
        if (!IsBand(s) || s.order < 2 || s.ripple > 0.1)
            continue;
        SCOPED_TRACE(Describe(s));
        CHcFtrDesignData data;
        ASSERT_TRUE(Design(data, s));
        for (uint32_t section = 0; section < s.order / 2; ++section)
        {
            const FtrComplex* p = data.m_poles.Data() + 4 * section;
            EXPECT_LE(std::fabs(std::hypot(p[0].re, p[0].im) - 1.0), std::fabs(std::hypot(p[2].re, p[2].im) - 1.0));
            // Conjugate up to the residue of the complex square root of a negative real.
            EXPECT_NEAR(p[0].re, p[1].re, 1e-15);
            EXPECT_NEAR(p[0].im, -p[1].im, 1e-15);
            EXPECT_GT(p[0].im, 0.0);
            const double* first = data.m_sectionNumerators.Data() + 6 * section;
            const double* second = first + 3;
            if (s.type == FTR_FILTER_BAND_PASS)
            {
                const bool nearPlusOne = std::hypot(p[0].re - 1.0, p[0].im) <= std::hypot(p[0].re + 1.0, p[0].im);
                EXPECT_EQ(first[1], nearPlusOne ? -2.0 : 2.0);
                EXPECT_EQ(second[1], nearPlusOne ? 2.0 : -2.0);
            }
            // The denominators are the pairs' products.
            const double* a = data.m_sectionDenominators.Data() + 6 * section;
            EXPECT_EQ(a[1], -(p[0].re + p[1].re));
            EXPECT_EQ(a[2], p[0].re * p[1].re - p[0].im * p[1].im);
        }
    }
}

TEST_F(FtrIIRDesignTest, OddLowAndHighPassEndWithAFirstOrderRow)
{
    for (uint32_t type : {FTR_FILTER_LOW_PASS, FTR_FILTER_HIGH_PASS})
    {
        for (uint32_t design : {FTR_DESIGN_BUTTERWORTH, FTR_DESIGN_CHEBYSHEV})
        {
            CHcFtrDesignData data;
            ASSERT_TRUE(Design(data, {design, type, 5, 100, 0, 1000, 1.0}));
            ASSERT_EQ(Biquads(data), 3u);
            const double* last = data.m_rows6.Data() + 12;
            EXPECT_EQ(last[2], 0.0);
            EXPECT_EQ(last[5], 0.0);
            EXPECT_EQ(last[1], type == FTR_FILTER_LOW_PASS ? last[0] : -last[0]);
            // The other sections are true second-order ones.
            EXPECT_NE(data.m_rows6[5], 0.0);
            EXPECT_NE(data.m_rows6[11], 0.0);
        }
    }
}

TEST_F(FtrIIRDesignTest, OverallPolynomialsAreTheProductsOfTheRows)
{
    for (const Target& s : SweepSpecs())
    {
        if (s.order % 3 != 0 && s.order != 1 && s.order != 20)
            continue;
        SCOPED_TRACE(Describe(s));
        CHcFtrDesignData data;
        Design(data, s);
        for (size_t offset : {size_t{0}, size_t{3}})
        {
            std::vector<double> expected = RowProduct(data, offset);
            // An odd low or high pass has a first-order last section, whose b2 = a2 = 0 is dropped.
            if (!IsBand(s) && s.order % 2 == 1)
            {
                EXPECT_EQ(expected.back(), 0.0);
                expected.pop_back();
            }
            const CFtrArray<double>& actual = offset == 0 ? data.m_numerator : data.m_denominator;
            ASSERT_EQ(actual.Length(), expected.size());
            double scale = 0.0;
            for (double c : expected)
                scale = std::max(scale, std::fabs(c));
            for (size_t k = 0; k < expected.size(); ++k)
                EXPECT_NEAR(actual[k], expected[k], 1e-13 * scale) << (offset == 0 ? "b" : "a") << k;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Analog prototype poles

TEST_F(FtrIIRDesignTest, PolesMapBackToTheClosedFormPrototypePoles)
{
    for (const Target& s : SweepSpecs())
    {
        if (s.fc < 10.0 || s.fc > 300.0)
            continue;
        SCOPED_TRACE(Describe(s));
        CHcFtrDesignData data;
        ASSERT_TRUE(Design(data, s));
        // Each prototype pole once for low and high pass, twice for the bands.
        std::vector<Complex> expected;
        for (const Complex& p : PrototypePoles(s))
        {
            expected.push_back(p);
            if (IsBand(s))
                expected.push_back(p);
        }
        ASSERT_EQ(data.m_poles.Length(), expected.size());
        std::vector<bool> used(expected.size(), false);
        for (const FtrComplex& pole : data.m_poles)
        {
            const Complex z(pole.re, pole.im);
            const Complex q = PrototypeVariable(s, 2.0L * (z - 1.0L) / (z + 1.0L));
            size_t best = expected.size();
            for (size_t i = 0; i < expected.size(); ++i)
            {
                if (!used[i] && (best == expected.size() || std::abs(q - expected[i]) < std::abs(q - expected[best])))
                    best = i;
            }
            ASSERT_LT(best, expected.size());
            used[best] = true;
            EXPECT_LT(std::abs(q - expected[best]), 1e-10L * std::abs(expected[best]))
                << "pole " << pole.re << " " << pole.im;
        }
    }
}

TEST_F(FtrIIRDesignTest, ZerosLieWhereTheTypePutsThem)
{
    for (const Target& s : SweepSpecs())
    {
        if (s.order > 4 || s.fc != 100.0 || s.ripple > 0.1)
            continue;
        SCOPED_TRACE(Describe(s));
        CHcFtrDesignData data;
        ASSERT_TRUE(Design(data, s));
        size_t plusOne = 0;
        size_t minusOne = 0;
        for (const FtrComplex& zero : data.m_zeros)
        {
            if (s.type == FTR_FILTER_BAND_STOP)
            {
                EXPECT_NEAR(std::hypot(zero.re, zero.im), 1.0, 1e-15);
                continue;
            }
            EXPECT_EQ(zero.im, 0.0);
            plusOne += zero.re == 1.0;
            minusOne += zero.re == -1.0;
        }
        if (s.type != FTR_FILTER_BAND_STOP)
        {
            EXPECT_EQ(plusOne, s.type == FTR_FILTER_LOW_PASS ? 0u : s.order);
            EXPECT_EQ(minusOne, s.type == FTR_FILTER_HIGH_PASS ? 0u : s.order);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Responses

// The response of every design of the sweep follows its prototype's closed-form magnitude at
// the mapped frequency over the whole band. Near DC the rows lose digits (poles crowd at
// z = 1), so the bound widens there.
TEST_F(FtrIIRDesignTest, ResponsesFollowThePrototypeEverywhere)
{
    for (const Target& s : SweepSpecs())
    {
        SCOPED_TRACE(Describe(s));
        CHcFtrDesignData data;
        ASSERT_TRUE(Design(data, s));
        EXPECT_LT(WorstDeviation(data, s), ResponseBound(s));
    }
}

// What each design promises at its named points, in dB: Butterworth -3 dB at the edges,
// Chebyshev -r dB there; unit gain at DC (low pass, band stop), Nyquist (high pass, band stop)
// and the prewarped centre (band pass), except 10^(-r/20) for an even-order Chebyshev.
TEST_F(FtrIIRDesignTest, PromisedGainsHoldAtTheNamedFrequencies)
{
    for (const Target& s : SweepSpecs())
    {
        SCOPED_TRACE(Describe(s));
        CHcFtrDesignData data;
        ASSERT_TRUE(Design(data, s));
        const long double tolerance = 20.0L * ResponseBound(s);
        const long double edge = s.design == FTR_DESIGN_BUTTERWORTH ? -10.0L * std::log10(2.0L) : -s.ripple;
        const long double pass = s.design == FTR_DESIGN_CHEBYSHEV && s.order % 2 == 0 ? -s.ripple : 0.0L;
        auto db = [&](long double f) { return 20.0L * std::log10(Magnitude(data, s, f)); };
        EXPECT_NEAR(db(s.fc), edge, tolerance);
        switch (s.type)
        {
        case FTR_FILTER_LOW_PASS:
            EXPECT_NEAR(db(0.0L), pass, tolerance);
            break;
        case FTR_FILTER_HIGH_PASS:
            EXPECT_NEAR(db(s.fs / 2.0), pass, tolerance);
            break;
        case FTR_FILTER_BAND_PASS:
            EXPECT_NEAR(db(s.fc + s.bw), edge, tolerance);
            EXPECT_NEAR(db(CentreFrequency(s)), pass, tolerance);
            break;
        default:
            EXPECT_NEAR(db(s.fc + s.bw), edge, tolerance);
            EXPECT_NEAR(db(0.0L), pass, tolerance);
            EXPECT_NEAR(db(s.fs / 2.0), pass, tolerance);
            EXPECT_LT(Magnitude(data, s, CentreFrequency(s)), ResponseBound(s));
            break;
        }
    }
}

// The Chebyshev pass band swings between 1 and 10^(-r/20): at W_k = cos(k pi / 2n), k = 0..n,
// T_n(W_k) = cos(k pi / 2) is 0 (a maximum of 1) for odd k and +-1 (a minimum) for even k.
TEST_F(FtrIIRDesignTest, ChebyshevRippleReachesBothBounds)
{
    for (const Target& s : SweepSpecs())
    {
        if (s.design != FTR_DESIGN_CHEBYSHEV || IsBand(s) || s.fc < 1.0)
            continue;
        SCOPED_TRACE(Describe(s));
        CHcFtrDesignData data;
        ASSERT_TRUE(Design(data, s));
        const long double low = std::pow(10.0L, -s.ripple / 20.0L);
        const long double tc = HalfTan(s, s.fc);
        for (uint32_t k = 0; k <= s.order; ++k)
        {
            const long double w = k == s.order ? 0.0L : std::cos(k * kPiL / (2.0L * s.order));
            // Back through the prewarping; W = 0 is DC for the low pass and Nyquist for the high pass.
            const long double f = s.type == FTR_FILTER_LOW_PASS ? s.fs / kPiL * std::atan(w * tc)
                                  : k == s.order                ? s.fs / 2.0L
                                                                : s.fs / kPiL * std::atan(tc / w);
            EXPECT_NEAR(Magnitude(data, s, f), k % 2 == 1 ? 1.0L : low, ResponseBound(s)) << "k " << k;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Band stop zeros

// The notch factor z^2 + b z + 1 with b = (2P - 8)/(P + 4) is taken in closed form, so the zeros
// sit on the unit circle at the prewarped centre even far below fs/2.
TEST_F(FtrIIRDesignTest, BandStopZerosSitOnTheUnitCircleAtTheCentre)
{
    const Target targets[] = {
        {1, 4, 2, 100, 100, 1000, 0}, {2, 4, 2, 100, 100, 1000, 0.5}, {1, 4, 2, 1, 1, 48000, 0},
        {2, 4, 2, 1, 1, 48000, 1.0},  {1, 4, 3, 1, 1, 48000, 0},      {1, 4, 2, 0.01, 0.02, 1000, 0},
        {1, 4, 5, 400, 90, 1000, 0},  {2, 4, 10, 5000, 12000, 48000, 0.2},
    };
    for (const Target& s : targets)
    {
        SCOPED_TRACE(Describe(s));
        CHcFtrDesignData data;
        ASSERT_TRUE(Design(data, s));
        const double pi = 3.14159265358979323846;
        const double v = 2.0 * std::tan(pi * s.fc / s.fs);
        const double u = 2.0 * std::tan(pi * (s.fc + s.bw) / s.fs);
        const double P = u * v;
        const double b = (2.0 * P - 8.0) / (P + 4.0);
        for (uint32_t j = 0; j < Biquads(data); ++j)
        {
            EXPECT_EQ(data.m_sectionNumerators[3 * j], 1.0) << j;
            EXPECT_EQ(data.m_sectionNumerators[3 * j + 1], b) << j;
            EXPECT_EQ(data.m_sectionNumerators[3 * j + 2], 1.0) << j;
        }
        // The angle is fixed by b = -2 cos(angle): one rounding of b moves it by ulp / (2 sin(angle)).
        const long double angle = 2.0L * std::atan(std::sqrt(HalfTan(s, s.fc) * HalfTan(s, s.fc + s.bw)));
        const long double tolerance = 1e-14L * angle + 4.5e-16L / std::sin(angle);
        for (const FtrComplex& zero : data.m_zeros)
        {
            EXPECT_NEAR(std::hypot(zero.re, zero.im), 1.0, 1e-15);
            EXPECT_NEAR(std::fabs(std::atan2(static_cast<long double>(zero.im), static_cast<long double>(zero.re))),
                        angle, tolerance);
        }
    }
}

TEST_F(FtrIIRDesignTest, LowBandStopAt48kHzNotchesAtTheCentreWithMinusThreeDbEdges)
{
    // 1 Hz to 2 Hz: the notch at the prewarped centre (about 1.41421 Hz), -3 dB at both edges.
    const Target s = {1, 4, 2, 1, 1, 48000, 0};
    CHcFtrDesignData data;
    ASSERT_TRUE(Design(data, s));
    const double centre = static_cast<double>(CentreFrequency(s));
    EXPECT_NEAR(centre, std::sqrt(2.0), 1e-6);
    const FtrComplex zero = data.m_zeros[0];
    EXPECT_NEAR(std::atan2(std::fabs(zero.im), zero.re) * 48000.0 / (2.0 * 3.14159265358979323846), centre, 1e-8);
    const long double bound = ResponseBound(s);
    EXPECT_LT(Magnitude(data, s, centre), bound);
    EXPECT_NEAR(20.0L * std::log10(Magnitude(data, s, 1.0L)), -10.0L * std::log10(2.0L), 20.0L * bound);
    EXPECT_NEAR(20.0L * std::log10(Magnitude(data, s, 2.0L)), -10.0L * std::log10(2.0L), 20.0L * bound);
    EXPECT_NEAR(Magnitude(data, s, 0.0L), 1.0L, bound);
    EXPECT_NEAR(Magnitude(data, s, 24000.0L), 1.0L, bound);
}

// ---------------------------------------------------------------------------------------------
// Refusals and memory

TEST_F(FtrIIRDesignTest, NonNumberDesignTargetsAreRefusedAsUnstable)
{
    for (uint32_t design : {FTR_DESIGN_BUTTERWORTH, FTR_DESIGN_CHEBYSHEV})
    {
        for (uint32_t type = 1; type <= 4; ++type)
        {
            for (uint32_t order : {1u, 2u, 5u})
            {
                const Target good = {design, type, order, 100, 50, 1000, 0.5};
                Target fc = good;
                fc.fc = kNaN;
                Target fs = good;
                fs.fs = kNaN;
                for (const Target& s : {fc, fs})
                {
                    SCOPED_TRACE(Describe(s));
                    CHcFtrDesignData data;
                    EXPECT_FALSE(Design(data, s));
                    // The refused design stays in the data.
                    EXPECT_EQ(data.m_poles.Length(), data.m_zeros.Length());
                    EXPECT_FALSE(data.m_poles.IsEmpty());
                }
                if (design == FTR_DESIGN_CHEBYSHEV)
                {
                    Target ripple = good;
                    ripple.ripple = kNaN;
                    CHcFtrDesignData data;
                    EXPECT_FALSE(Design(data, ripple)) << Describe(ripple);
                }
                if (type >= 3)
                {
                    // A non-number bandwidth fails the bw > 0 test: the upper edge becomes 0.
                    Target bw = good;
                    bw.bw = kNaN;
                    CHcFtrDesignData data;
                    EXPECT_FALSE(Design(data, bw)) << Describe(bw);
                }
            }
        }
    }
}

TEST_F(FtrIIRDesignTest, ANewDesignReplacesThePreviousOne)
{
    CHcFtrDesignData data;
    ASSERT_TRUE(Design(data, {1, 4, 10, 100, 50, 1000, 0}));
    ASSERT_TRUE(Design(data, {1, 1, 1, 100, 0, 1000, 0}));
    EXPECT_EQ(data.m_rows6.Length(), 6u);
    EXPECT_EQ(data.m_poles.Length(), 1u);
    EXPECT_EQ(data.m_sectionGains.Length(), 1u);
    EXPECT_EQ(data.m_sectionDegree, 2u);
    EXPECT_NEAR(data.m_rows6[0], 0.24523727525278555, 1e-16);
}

TEST_F(FtrIIRDesignTest, EveryFailedAllocationRaisesAndLeaksNothing)
{
    const Target targets[] = {
        {1, 1, 5, 100, 0, 1000, 0},
        {2, 2, 4, 100, 0, 1000, 0.5},
        {2, 3, 3, 100, 50, 1000, 1.0},
        {1, 4, 2, 100, 50, 1000, 0},
    };
    for (const Target& s : targets)
    {
        SCOPED_TRACE(Describe(s));
        ExpectEveryFailureRaisesWithoutLeak([&] {
            CHcFtrDesignData data;
            Design(data, s);
        });
    }
    // The design data keeps what it had when the raise came and gives it back itself.
    CHcFtrDesignData data;
    allocator.Ledger().FailNthCall(12);
    EXPECT_THROW(Design(data, targets[2]), HcRuntimeException);
    allocator.Ledger().FailNthCall(0);
    data.Clear();
    EXPECT_EQ(Live(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Accuracy survey: run with --gtest_also_run_disabled_tests to print where the rows lose digits.

TEST_F(FtrIIRDesignTest, DISABLED_AccuracySurvey)
{
    const double ratios[] = {1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 0.25, 0.4, 0.45, 0.49};
    const uint32_t orders[] = {1, 2, 3, 4, 6, 8, 10, 12, 16, 20};
    const char* names[] = {"", "low pass", "high pass", "band pass (bw = fc)", "band stop (bw = fc)"};
    for (uint32_t design : {FTR_DESIGN_BUTTERWORTH, FTR_DESIGN_CHEBYSHEV})
    {
        for (uint32_t type = 1; type <= 4; ++type)
        {
            std::printf("\n%s %s: worst edge error in dB / worst |H| deviation\n", design == 1 ? "Butterworth" : "Chebyshev r 0.5",
                        names[type]);
            std::printf("%8s", "fc/fs");
            for (uint32_t n : orders)
                if (type < 3 || n <= 10)
                    std::printf(" %17u", n);
            std::printf("\n");
            for (double ratio : ratios)
            {
                const double fs = 1000.0;
                const double fc = type >= 3 ? ratio * fs / 2.0 : ratio * fs;
                std::printf("%8g", ratio);
                for (uint32_t n : orders)
                {
                    if (type >= 3 && n > 10)
                        continue;
                    const Target s = {design, type, n, fc, type >= 3 ? fc : 0.0, fs, 0.5};
                    CHcFtrDesignData data;
                    const bool ok = Design(data, s);
                    std::printf(" %s%7.1Le/%7.1Le", ok ? " " : "X", WorstEdgeErrorDb(data, s), WorstDeviation(data, s));
                }
                std::printf("\n");
            }
        }
    }
}
