/*
 * Runs DesignBessel over filter types, orders and corner frequencies and measures how far the
 * designed sections stray from the ideal response. A CTarget describes one design; Promised works
 * out its ideal value at a frequency from separately computed coefficients and the frequency
 * mapping, and WorstDeviation reduces the difference to one number that ResponseBound limits.
 * Other tests check the polynomial, the DC delay, the pairing of roots into sections, the zeros of
 * the band filters, NaN input and failing allocations. A disabled survey prints the errors on
 * which the tolerances rest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "DesignTestSupport.h"
#include "HcFtrBessel.h"
#include "HcFtrIIRDesign.h"
#include "HcFtrRootFinder.h"
#include "NumericsTestSupport.h"

// The designs are checked against what they promise, computed here in long double: the
// analog Bessel prototype c_n / theta_n(S) at the prototype variable S that the filter type
// and the prewarped edges give each frequency, and the response of the designed rows on the
// unit circle.
namespace
{
using DesignTest::Complex;
using DesignTest::kPiL;
using DesignTest::RowProduct;
using DesignTest::RowsResponse;

// Filled by position throughout, so the order of the members matters. For the band types fc is the
// lower edge and fc + bw the upper one; the low-pass and high-pass targets carry a bw of 0.
struct CTarget
{
    uint32_t type;
    uint32_t order;
    double fc;
    double bw;
    double fs;
};

std::string Describe(const CTarget& s)
{
    // snprintf cuts the text at the buffer's size, so an unusually long number shortens the trace
    // message and cannot overrun it.
    char text[120];
    std::snprintf(text, sizeof(text), "type %u order %u fc %g bw %g fs %g", s.type, s.order, s.fc, s.bw, s.fs);
    return text;
}

// DesignBessel takes its arguments in a different order from CTarget: order, fc, fs, type, bw.
// Keeping the reordering here spares the sweeps from getting it wrong, as several neighbours are
// doubles that would swap silently.
bool Design(CHcFtrDesignData& data, const CTarget& s) { return DesignBessel(data, s.order, s.fc, s.fs, s.type, s.bw); }

bool IsBand(const CTarget& s) { return IsBandFilterType(s.type); }

// Exact coefficients of theta_n, highest power first, by the ratio of neighbouring terms.
std::vector<long double> ExactCoefficients(uint32_t n)
{
    // Starts at the leading 1 and multiplies by (n + i)(n - i + 1) / (2i). For n = 2 the factors
    // are 3 x 2 / 2 = 3 and 4 x 1 / 4 = 1, which gives 1, 3, 3. Order 0 skips the loop and leaves
    // the single 1.
    std::vector<long double> c(1, 1.0L);
    for (uint32_t i = 1; i <= n; ++i)
        c.push_back(c.back() * (n + i) * (n - i + 1) / (2.0L * i));
    return c;
}

// Half the prewarped analog frequency in units of fs; 100 at fs = 1000 gives tan(18 degrees) =
// 0.3249. Meant for frequencies below Nyquist, where the tangent grows without bound.
long double HalfTan(const CTarget& s, long double f) { return std::tan(kPiL * f / s.fs); }

// The prototype variable of the analog point s = j 2 fs tan(pi f / fs), with the edges
// prewarped the same way (the common factor 2 fs cancels).
Complex PrototypeVariable(const CTarget& s, long double f)
{
    // For a low-pass the corner lands on S = j. For a band-pass the lower edge lands on -j, the
    // upper on +j and the centre on 0. With bw = 0 the width B is zero, which does no harm because
    // the low-pass and high-pass branches do not use it. The frequency must be above zero for the
    // branches that divide by the point.
    const Complex point(0.0L, HalfTan(s, f));
    const long double wc = HalfTan(s, s.fc);
    const long double wu = HalfTan(s, s.fc + s.bw);
    const long double B = wu - wc;
    const long double centreSquared = wc * wu;
    switch (s.type)
    {
    case FTR_FILTER_LOW_PASS:
        return point / wc;
    case FTR_FILTER_HIGH_PASS:
        return wc / point;
    case FTR_FILTER_BAND_PASS:
        return (point * point + centreSquared) / (B * point);
    default:
        return B * point / (point * point + centreSquared);
    }
}

// What the design promises at f: the prototype c_n / theta_n(S), unity at S = 0.
Complex Promised(const CTarget& s, long double f)
{
    // Horner's scheme, which needs the highest power first. For order 2 at S = j it gives (j + 3)j
    // + 3 = 2 + 3j, so the magnitude is 3 / sqrt(13) = 0.832, or -1.597 dB.
    const std::vector<long double> c = ExactCoefficients(s.order);
    const Complex S = PrototypeVariable(s, f);
    Complex theta = 0.0L;
    for (long double coefficient : c)
        theta = theta * S + coefficient;
    return c.back() / theta;
}

// Largest |H(f) - promised(f)| on a grid over the whole band, dense near the edges.
long double WorstDeviation(const CHcFtrDesignData& data, const CTarget& s)
{
    // The complex values are subtracted before the magnitude is taken, so a phase error counts as
    // much as an amplitude error. With bw = 0 both edges are the same and the dense points around
    // fc are merely visited twice.
    long double worst = 0.0L;
    for (long double f : DesignTest::FrequencyGrid(s.fs, s.fc, s.fc + s.bw))
        worst = std::max(worst, std::abs(RowsResponse(data, f, s.fs) - Promised(s, f)));
    return worst;
}

// Group delay at DC in samples of a polynomial in z^-1: sum k a_k / sum a_k.
long double DcDelay(const double* coefficients, size_t count)
{
    // The coefficients 1, 2, 1 give (0 + 2 + 2) / 4 = 1 sample. The sum must not be zero, which
    // rules out a numerator with a zero at z = 1, such as a high-pass has; the callers use
    // low-pass designs.
    long double weighted = 0.0L;
    long double sum = 0.0L;
    for (size_t k = 0; k < count; ++k)
    {
        weighted += static_cast<long double>(k) * coefficients[k];
        sum += coefficients[k];
    }
    return weighted / sum;
}

long double RowsDcDelay(const CHcFtrDesignData& data)
{
    // Delays of cascaded sections add, and within a row the denominator's delay is subtracted. The
    // gain inside the numerator cancels in the quotient. The order 2 design at 100 / 1000 gives 1
    // - (-0.5388) = 1.5388 samples.
    long double delay = 0.0L;
    for (size_t j = 0; j + 6 <= data.m_rows6.Length(); j += 6)
        delay += DcDelay(data.m_rows6.Data() + j, 3) - DcDelay(data.m_rows6.Data() + j + 3, 3);
    return delay;
}

// The accuracy of the poles falls off with the order, as the Bessel roots' condition number
// grows about 4.5-fold per order (1e2 at order 5, 1.3e10 at order 20), and the response of
// the rows falls off as 1/(fc/fs)^2 once the poles crowd at z = 1 (or the band's poles at its
// centre). The bounds hold what DISABLED_Survey measures with a margin of about ten.
long double ResponseBound(const CTarget& s)
{
    // The larger of the two limits applies. At order 5 and fs = 1000, a corner of 100 gives a
    // crowding term of 1e-13, so the 2e-12 by order holds; a corner of 1 gives 1e-9, which takes
    // over. For band filters the narrower of fc and bw sets the crowding.
    const uint32_t n = s.order;
    const long double byOrder = n <= 10 ? 2e-12L : n <= 14 ? 5e-12L : n <= 16 ? 2e-11L : 3e-10L;
    const long double r = (IsBand(s) ? std::min(s.fc, s.bw) : s.fc) / s.fs;
    const long double crowding = 1e-11L * (0.01L / r) * (0.01L / r);
    return std::max(byOrder, crowding);
}

// Chosen against the fs of 1000 that SweepSpecs uses, so each corner lies below the Nyquist
// frequency of 500.
const double kCorners[] = {1.0, 10.0, 100.0, 250.0, 400.0, 480.0};
// Lower edge and width, not lower and upper edge: the last band runs from 450 to 490. The sums
// must also stay below 500.
const double kBands[][2] = {{10.0, 5.0}, {100.0, 200.0}, {300.0, 150.0}, {450.0, 40.0}};

std::vector<CTarget> SweepSpecs()
{
    // Gives 2 x 20 x 6 = 240 low-pass and high-pass targets and 2 x 10 x 4 = 80 band targets. A
    // band transform doubles the number of roots, so order 10 there already means 20 poles, as
    // many as order 20 elsewhere.
    std::vector<CTarget> targets;
    for (uint32_t type : {FTR_FILTER_LOW_PASS, FTR_FILTER_HIGH_PASS})
        for (uint32_t n = 1; n <= 20; ++n)
            for (double fc : kCorners)
                targets.push_back({type, n, fc, 0.0, 1000.0});
    for (uint32_t type : {FTR_FILTER_BAND_PASS, FTR_FILTER_BAND_STOP})
        for (uint32_t n = 1; n <= 10; ++n)
            for (const auto& band : kBands)
                targets.push_back({type, n, band[0], band[1], 1000.0});
    return targets;
}

class FtrBesselTest : public NumericsTest::CAllocatorFixture
{
};
}  // namespace

TEST_F(FtrBesselTest, CoefficientsAreTheReverseBesselPolynomial)
{
    const std::vector<std::vector<double>> small = {
        {1}, {1, 1}, {1, 3, 3}, {1, 6, 15, 15}, {1, 10, 45, 105, 105}, {1, 15, 105, 420, 945, 945}};
    // The index into the table is the order. These coefficients are small integers that a double
    // holds exactly, so equality is required.
    for (uint32_t n = 0; n < small.size(); ++n)
    {
        const CFtrArray<double> c = BesselCoefficients(n);
        ASSERT_EQ(c.Length(), small[n].size()) << n;
        for (size_t i = 0; i < c.Length(); ++i)
            EXPECT_EQ(c[i], small[n][i]) << n << ", " << i;
    }
    // From here on the comparison is relative, since the larger coefficients outgrow the 53 bits
    // of a double and can be rounded.
    for (uint32_t n = 6; n <= 20; ++n)
    {
        const CFtrArray<double> c = BesselCoefficients(n);
        const std::vector<long double> exact = ExactCoefficients(n);
        ASSERT_EQ(c.Length(), exact.size());
        for (size_t i = 0; i < c.Length(); ++i)
            EXPECT_NEAR(c[i], exact[i], 1e-15L * exact[i]) << n << ", " << i;
    }
    // The constant term of order 20 is 39!! = 1 x 3 x ... x 39, about 3.198e23.
    long double doubleFactorial = 1.0L;
    for (int k = 1; k <= 39; k += 2)
        doubleFactorial *= k;
    EXPECT_NEAR(BesselCoefficients(20)[20], doubleFactorial, 1e-15L * doubleFactorial);
    EXPECT_NEAR(BesselCoefficients(20)[20], 3.198e23, 1e20);
    EXPECT_EQ(Factorial(0), 1.0);
    EXPECT_EQ(Factorial(1), 1.0);
    EXPECT_EQ(Factorial(10), 3628800.0);
}

TEST_F(FtrBesselTest, OrderTwoPrototypeAndRow)
{
    CFtrArray<FtrComplex> poles;
    PolynomialRoots(poles, BesselCoefficients(2));
    // The polynomial is s^2 + 3s + 3 with discriminant 9 - 12 = -3, hence -1.5 +- j sqrt(3)/2. The
    // root with the positive imaginary part is expected first.
    ASSERT_EQ(poles.Length(), 2u);
    EXPECT_NEAR(poles[0].re, -1.5, 1e-15);
    EXPECT_NEAR(poles[0].im, std::sqrt(0.75), 1e-15);
    EXPECT_NEAR(poles[1].im, -std::sqrt(0.75), 1e-15);
    EXPECT_EQ(BesselCoefficients(2)[2], 3.0);

    CHcFtrDesignData data;
    ASSERT_TRUE(DesignBessel(data, 2, 100.0, 1000.0, FTR_FILTER_LOW_PASS, 0.0));
    // Numerator b0, b1, b2, then denominator 1, a1, a2. Both halves sum to 0.55286, which is what
    // makes the gain at DC equal to one.
    const double expected[6] = {0.13821581264943958, 0.27643162529887916, 0.13821581264943958,
                                1,                   -0.5963676870652826, 0.14923093766304107};
    ASSERT_EQ(data.m_rows6.Length(), 6u);
    for (size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(data.m_rows6[k], expected[k], 1e-14 * std::fabs(expected[k])) << k;
    // The 7-value row keeps the section gain apart in front, so its numerator reads 1, 2, 1, while
    // the 6-value row has the gain multiplied in.
    ASSERT_EQ(data.m_rows7.Length(), 7u);
    EXPECT_NEAR(data.m_rows7[0], expected[0], 1e-14 * expected[0]);
    EXPECT_EQ(data.m_rows7[1], 1.0);
    EXPECT_EQ(data.m_rows7[2], 2.0);
    EXPECT_EQ(data.m_rows7[3], 1.0);
    // Normalised for delay, not for the corner: -1.597 dB at fc.
    const CTarget target = {FTR_FILTER_LOW_PASS, 2, 100.0, 0.0, 1000.0};
    EXPECT_NEAR(20.0L * std::log10(std::abs(RowsResponse(data, 100.0L, 1000.0L))), -1.597L, 5e-4L);
    EXPECT_LT(std::abs(RowsResponse(data, 100.0L, 1000.0L) - Promised(target, 100.0L)), 1e-15L);
}

TEST_F(FtrBesselTest, OrderOneLowPassIsTheFirstOrderButterworth)
{
    // At order 1 the prototype is 1 / (S + 1), which is also the first-order Butterworth, so the
    // two designs must agree in every value of both row formats. The corners reach from near DC to
    // close to Nyquist.
    for (double fc : {0.5, 10.0, 100.0, 333.0, 490.0})
    {
        SCOPED_TRACE(fc);
        CHcFtrDesignData bessel;
        CHcFtrDesignData butterworth;
        ASSERT_TRUE(DesignBessel(bessel, 1, fc, 1000.0, FTR_FILTER_LOW_PASS, 0.0));
        ASSERT_TRUE(DesignButterworthChebyshev(butterworth, FTR_DESIGN_BUTTERWORTH, 1, fc, 1000.0,
                                               FTR_FILTER_LOW_PASS, 0.0, 0.0));
        ASSERT_EQ(bessel.m_rows6.Length(), 6u);
        ASSERT_EQ(butterworth.m_rows6.Length(), 6u);
        for (size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(bessel.m_rows6[k], butterworth.m_rows6[k], 1e-15) << k;
        for (size_t k = 0; k < 7; ++k)
            EXPECT_NEAR(bessel.m_rows7[k], butterworth.m_rows7[k], 1e-15) << k;
    }
}

TEST_F(FtrBesselTest, LowPassDelaysBy1OverWcAtDcForEveryOrder)
{
    // fs / wc samples: 1.5388417686 at 100 / 1000.
    const double wc100 = 2000.0 * std::tan(kPiL * 0.1L);
    EXPECT_NEAR(1000.0 / wc100, 1.5388417686, 1e-10);
    for (double fc : {10.0, 100.0, 250.0, 400.0})
    {
        // fs / wc with wc = 2 fs tan(pi fc / fs). The order does not appear because the last two
        // coefficients of theta_n are equal, as in 105, 105, which makes the prototype's delay at
        // S = 0 exactly one for n >= 1.
        const long double expected = 1.0L / (2.0L * std::tan(kPiL * fc / 1000.0L));
        for (uint32_t n = 1; n <= 20; ++n)
        {
            SCOPED_TRACE(Describe({FTR_FILTER_LOW_PASS, n, fc, 0.0, 1000.0}));
            CHcFtrDesignData data;
            ASSERT_TRUE(DesignBessel(data, n, fc, 1000.0, FTR_FILTER_LOW_PASS, 0.0));
            // The measured error (DISABLED_Survey) stays below a tenth of these.
            const long double tolerance = n <= 10 ? 1e-13L : n <= 16 ? 1e-11L : 3e-10L;
            EXPECT_NEAR(RowsDcDelay(data), expected, tolerance * expected);
            // Checked beside the delay because RowsDcDelay cancels the gain and would not notice a
            // wrong one.
            EXPECT_NEAR(std::abs(RowsResponse(data, 0.0L, 1000.0L)), 1.0L, tolerance);
        }
    }
}

TEST_F(FtrBesselTest, EveryTypeAndOrderGivesTheResponseItPromises)
{
    for (const CTarget& s : SweepSpecs())
    {
        SCOPED_TRACE(Describe(s));
        CHcFtrDesignData data;
        ASSERT_TRUE(Design(data, s));
        EXPECT_LE(WorstDeviation(data, s), ResponseBound(s));
        // Unity where the prototype is at S = 0: DC, Nyquist, the band centre.
        const long double centre = s.fs / kPiL * std::atan(std::sqrt(HalfTan(s, s.fc) * HalfTan(s, s.fc + s.bw)));
        // A high-pass has S = wc / s, which vanishes towards Nyquist. The band centre is the
        // geometric mean of the prewarped edges, mapped back: for 100 to 300 it lies at about
        // 187.6, not at the plain geometric mean of 173.2.
        const long double unity = s.type == FTR_FILTER_HIGH_PASS ? s.fs / 2.0L
                                  : s.type == FTR_FILTER_BAND_PASS ? centre
                                                                   : 0.0L;
        EXPECT_NEAR(std::abs(RowsResponse(data, unity, s.fs)), 1.0L, ResponseBound(s));
        // A magnitude check cannot see a flipped sign, so the sign of the overall gain is tested
        // by itself.
        EXPECT_GT(data.m_gain, 0.0);
    }
}

TEST_F(FtrBesselTest, SectionsFollowTheListsOfPairedRoots)
{
    for (const CTarget& s : SweepSpecs())
    {
        // Keeps the corner 100 and the band from 100 to 300, over all orders of the sweep. The
        // exact comparison works because the values are copied unchanged from the tables.
        if (s.fc != 100.0)
            continue;
        SCOPED_TRACE(Describe(s));
        CHcFtrDesignData data;
        ASSERT_TRUE(Design(data, s));
        const uint32_t n = s.order;
        const size_t roots = IsBand(s) ? 2 * n : n;
        // A low-pass of order 5 needs 2 pairs and 1 single root, so 3 sections; a band filter of
        // order 5 has 10 roots and 5 full sections.
        const size_t biquads = IsBand(s) ? n : n / 2 + n % 2;
        ASSERT_EQ(data.m_zeros.Length(), roots);
        ASSERT_EQ(data.m_poles.Length(), roots);
        ASSERT_EQ(data.m_rows6.Length(), 6 * biquads);
        ASSERT_EQ(data.m_rows7.Length(), 7 * biquads);
        ASSERT_EQ(data.m_zeroRe.Length(), roots);
        ASSERT_EQ(data.m_poleIm.Length(), roots);
        // The separate lists of real and imaginary parts must follow the paired order of the
        // complex lists, index for index.
        for (size_t i = 0; i < roots; ++i)
        {
            EXPECT_EQ(data.m_zeroRe[i], data.m_zeros[i].re);
            EXPECT_EQ(data.m_zeroIm[i], data.m_zeros[i].im);
            EXPECT_EQ(data.m_poleRe[i], data.m_poles[i].re);
            EXPECT_EQ(data.m_poleIm[i], data.m_poles[i].im);
        }
        // Section j takes poles 2j and 2j + 1 of the paired list, a last single one alone.
        for (size_t j = 0; j < biquads; ++j)
        {
            const FtrComplex& p = data.m_poles[2 * j];
            const double* row = data.m_rows6.Data() + 6 * j;
            if (2 * j + 1 < roots)
            {
                // (1 - p/z)(1 - q/z) has the coefficients 1, -(p + q) and pq. The real parts
                // suffice: for a conjugate pair the imaginary parts cancel, and for two real poles
                // they are zero.
                const FtrComplex& q = data.m_poles[2 * j + 1];
                EXPECT_NEAR(row[4], -(p.re + q.re), 1e-15);
                EXPECT_NEAR(row[5], p.re * q.re - p.im * q.im, 1e-15);
            }
            else
            {
                // A single root is real, and its section is first order with a zero in the last
                // place.
                EXPECT_NEAR(row[4], -p.re, 1e-15);
                EXPECT_EQ(row[5], 0.0);
            }
            EXPECT_EQ(row[3], 1.0);
        }
        // The overall polynomials are the products of the rows (coefficients at or below 1e-12
        // of a partial product are dropped, as the section products trim them).
        const std::vector<double> numerator = RowProduct(data, 0);
        const std::vector<double> denominator = RowProduct(data, 3);
        // A last first-order row adds a trailing zero that the polynomials do not have.
        ASSERT_EQ(data.m_numerator.Length(), roots + 1);
        ASSERT_EQ(data.m_denominator.Length(), roots + 1);
        const double scale = *std::max_element(numerator.begin(), numerator.end());
        // For order 5 the three rows multiply to 7 coefficients while the polynomial has 6; the
        // surplus one is compared with 0. The numerator tolerance is scaled by its largest
        // coefficient, since the whole numerator carries the possibly tiny gain.
        for (size_t k = 0; k < numerator.size(); ++k)
        {
            const double actual = k <= roots ? data.m_numerator[k] : 0.0;
            EXPECT_NEAR(actual, numerator[k], 1e-11 * scale) << k;
        }
        for (size_t k = 0; k < denominator.size(); ++k)
        {
            const double actual = k <= roots ? data.m_denominator[k] : 0.0;
            EXPECT_NEAR(actual, denominator[k], 1e-11 * std::max(1.0, std::fabs(denominator[k]))) << k;
        }
    }
}

TEST_F(FtrBesselTest, BandPassOfOddOrderEndsWithTheSectionOfBothBandEdges)
{
    // Odd orders leave one zero of each sign after the equal ones are paired. Order 1 has just
    // that section, so the loop over the earlier rows does not run.
    for (uint32_t n : {1u, 3u, 5u, 9u})
    {
        SCOPED_TRACE(n);
        CHcFtrDesignData data;
        ASSERT_TRUE(DesignBessel(data, n, 100.0, 1000.0, FTR_FILTER_BAND_PASS, 50.0));
        EXPECT_GT(data.m_gain, 0.0);
        // n zeros at +1 and n at -1: the pairs first, then one +1 and one -1 unpaired.
        const size_t last = data.m_rows7.Length() - 7;
        // (z - 1)(z + 1) = z^2 - 1, that is 1, 0, -1.
        EXPECT_EQ(data.m_rows7[last + 1], 1.0);
        EXPECT_NEAR(data.m_rows7[last + 2], 0.0, 1e-15);
        EXPECT_EQ(data.m_rows7[last + 3], -1.0);
        // Stops before the last row. The earlier sections hold a double zero at +1 or at -1, so
        // the middle coefficient is -2 or 2 and its magnitude is tested.
        for (size_t j = 0; j + 7 < data.m_rows7.Length(); j += 7)
        {
            EXPECT_EQ(data.m_rows7[j + 1], 1.0);
            EXPECT_EQ(std::fabs(data.m_rows7[j + 2]), 2.0);
            EXPECT_EQ(data.m_rows7[j + 3], 1.0);
        }
    }
}

TEST_F(FtrBesselTest, BandStopZerosLieOnTheUnitCircleAtThePrewarpedCentre)
{
    // The second number is the width, so the bands are 100 to 150, 1 to 2 and 10 to 410. The
    // narrow one puts the zeros at an angle of only 0.0089, close to z = 1.
    for (const auto& band : {std::vector<double>{100.0, 50.0}, {1.0, 1.0}, {10.0, 400.0}})
    {
        for (uint32_t n : {1u, 2u, 5u, 10u})
        {
            const CTarget s = {FTR_FILTER_BAND_STOP, n, band[0], band[1], 1000.0};
            SCOPED_TRACE(Describe(s));
            CHcFtrDesignData data;
            ASSERT_TRUE(Design(data, s));
            // The bilinear transform sends the analog point j w0 to the angle 2 atan(w0), with w0
            // in units of 2 fs. All 2n zeros share this angle up to its sign, which is why the
            // check takes the absolute value.
            const long double angle = 2.0L * std::atan(std::sqrt(HalfTan(s, s.fc) * HalfTan(s, s.fc + s.bw)));
            ASSERT_EQ(data.m_zeros.Length(), 2u * n);
            for (const FtrComplex& zero : data.m_zeros)
            {
                EXPECT_NEAR(std::hypot(zero.re, zero.im), 1.0, 1e-15);
                EXPECT_NEAR(std::fabs(std::atan2(zero.im, zero.re)), angle, 1e-13L);
            }
            EXPECT_GT(data.m_gain, 0.0);
        }
    }
}

TEST_F(FtrBesselTest, TheRootTagsFitWhateverTheLargestBlockIs)
{
    // The reference is designed before the reported maximum is changed, so that the later runs
    // have something independent to match.
    CHcFtrDesignData reference;
    ASSERT_TRUE(DesignBessel(reference, 5, 100.0, 1000.0, FTR_FILTER_BAND_PASS, 50.0));
    // Without this check the loop below would pass on an empty list and prove nothing.
    EXPECT_FALSE(allocator.maxSizeKinds.empty());
    for (uint8_t kind : allocator.maxSizeKinds)
        EXPECT_EQ(kind, 1u);
    // Zero, tiny and the largest 64-bit value. The coefficients must be equal, not merely close:
    // the size limit must not influence the arithmetic.
    for (uint64_t largest : {0ull, 1ull, 2ull, ~0ull})
    {
        SCOPED_TRACE(largest);
        allocator.SetMaxSize(largest);
        CHcFtrDesignData data;
        ASSERT_TRUE(DesignBessel(data, 5, 100.0, 1000.0, FTR_FILTER_BAND_PASS, 50.0));
        ASSERT_EQ(data.m_rows6.Length(), reference.m_rows6.Length());
        for (size_t k = 0; k < data.m_rows6.Length(); ++k)
            EXPECT_EQ(data.m_rows6[k], reference.m_rows6[k]) << k;
        EXPECT_EQ(data.m_sectionGains.Length(), reference.m_sectionGains.Length());
    }
}

TEST_F(FtrBesselTest, ANaNCornerIsRefused)
{
    CHcFtrDesignData data;
    // NaN compares false with everything, so a range test that looks for bad values would let it
    // through. An even low-pass and an odd band-stop order are tried.
    EXPECT_FALSE(DesignBessel(data, 4, std::numeric_limits<double>::quiet_NaN(), 1000.0, FTR_FILTER_LOW_PASS, 0.0));
    EXPECT_FALSE(DesignBessel(data, 3, std::numeric_limits<double>::quiet_NaN(), 1000.0, FTR_FILTER_BAND_STOP, 10.0));
}

TEST_F(FtrBesselTest, AllocationFailuresRaiseAndLeakNothing)
{
    // Stepping from low-pass to band-stop relies on the four type constants being consecutive.
    // Order 5 includes an unpaired root in the low-pass and high-pass designs.
    for (uint32_t type = FTR_FILTER_LOW_PASS; type <= FTR_FILTER_BAND_STOP; ++type)
    {
        SCOPED_TRACE(type);
        ExpectEveryFailureRaisesWithoutLeak([&]() {
            CHcFtrDesignData data;
            // An attempt that reaches this point without a failed allocation must also deliver a
            // valid design.
            EXPECT_TRUE(DesignBessel(data, 5, 100.0, 1000.0, type, 50.0));
        });
    }
}

// Prints how far each design is from its promise, by order and fc/fs; run by hand.
TEST_F(FtrBesselTest, DISABLED_Survey)
{
    const double ratios[] = {1e-5, 1e-4, 1e-3, 1e-2, 0.1, 0.25, 0.4, 0.48};
    const uint32_t orders[] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20};
    // Indexed by the type number, hence the empty entry at 0.
    const char* names[] = {"", "low pass", "high pass", "band pass (bw = fc)", "band stop (bw = fc)"};
    for (uint32_t type = 1; type <= 4; ++type)
    {
        std::printf("\n%s: worst |H - promised|\n%8s", names[type], "fc/fs");
        for (uint32_t n : orders)
            if (type < 3 || n <= 10)
                std::printf(" %8u", n);
        std::printf("\n");
        for (double ratio : ratios)
        {
            std::printf("%8g", ratio);
            for (uint32_t n : orders)
            {
                // The same condition as in the heading row, so that the columns stay aligned.
                if (type >= 3 && n > 10)
                    continue;
                const double fs = 1000.0;
                // With bw = fc the upper edge is 2 fc, so halving puts it at ratio x fs. At 0.48
                // the band runs from 240 to 480, still below Nyquist.
                const double fc = type >= 3 ? ratio * fs / 2.0 : ratio * fs;
                const CTarget s = {type, n, fc, type >= 3 ? fc : 0.0, fs};
                CHcFtrDesignData data;
                const bool ok = Design(data, s);
                // An X marks a design that returned false; the table goes on instead of stopping
                // there.
                std::printf(" %s%7.1Le", ok ? " " : "X", WorstDeviation(data, s));
            }
            std::printf("\n");
        }
    }
    std::printf("\nlow pass: relative error of the DC group delay against fs / wc\n%8s", "fc/fs");
    for (uint32_t n = 1; n <= 20; ++n)
        std::printf(" %8u", n);
    std::printf("\n");
    for (double ratio : ratios)
    {
        std::printf("%8g", ratio);
        for (uint32_t n = 1; n <= 20; ++n)
        {
            CHcFtrDesignData data;
            DesignBessel(data, n, ratio * 1000.0, 1000.0, FTR_FILTER_LOW_PASS, 0.0);
            // In samples, and the same for each order, so a row shows how the error grows with the
            // order alone.
            const long double expected = 1.0L / (2.0L * std::tan(kPiL * ratio));
            std::printf("  %7.1Le", std::fabs(RowsDcDelay(data) - expected) / expected);
        }
        std::printf("\n");
    }
}
