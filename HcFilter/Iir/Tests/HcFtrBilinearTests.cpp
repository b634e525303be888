/*
 * The tests run the steps that turn analog poles and zeros into digital second-order sections, and
 * compare each result with values worked out by hand. BilinearTransform replaces the roots and
 * gain held in the design data. RootsToSections then appends coefficient triples to the same data,
 * plus section gains when tagged as zeros, and returns the whole polynomial with the highest power
 * first. LayoutSections reads those triples and gains, so it has to come last, and it fills only
 * rows that the caller has already sized. MultiplySections and NearlyEqual are tested on their
 * own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "HcFtrBilinear.h"
#include "HcFtrRootOrder.h"
#include "NumericsTestSupport.h"

using NumericsTest::Bits;

namespace
{
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = 3.14159265358979323846;

class FtrBilinearTest : public NumericsTest::CAllocatorFixture
{
protected:
    static CFtrArray<FtrComplex> Roots(const std::vector<FtrComplex>& values) { return NumericsTest::Array(values); }
    static CFtrArray<double> Reals(const std::vector<double>& values) { return NumericsTest::Array(values); }
    static std::vector<double> Values(const CFtrArray<double>& array) { return {array.begin(), array.end()}; }

    // The tolerance scales with each expected value, so an expected 0 accepts nothing but an exact
    // zero. A wrong length leaves this helper before any element is read, but the calling test
    // goes on.
    static void ExpectRelative(const CFtrArray<double>& actual, const std::vector<double>& expected, double tolerance)
    {
        ASSERT_EQ(actual.Length(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_NEAR(actual[k], expected[k], tolerance * std::fabs(expected[k])) << k;
    }
};
}  // namespace

TEST_F(FtrBilinearTest, PolesWithoutZerosGainZerosAtMinusOne)
{
    // k = 2 fs = 1: (1 + p) / (1 - p); gain x 1 / ((2 - j)(2 + j) 3) = 3 / 15.
    CHcFtrDesignData data;
    data.m_poles.Append({-1, 1});
    data.m_poles.Append({-1, -1});
    data.m_poles.Append({-2, 0});
    data.m_gain = 3.0;
    // fs = 0.5 makes k = 1. For p = -1 + j this gives j / (2 - j) = (-1 + 2j) / 5, and for p = -2
    // it gives -1/3.
    BilinearTransform(data, 0.5);
    EXPECT_DOUBLE_EQ(data.m_gain, 0.2);
    ASSERT_EQ(data.m_poles.Length(), 3u);
    EXPECT_DOUBLE_EQ(data.m_poles[0].re, -0.2);
    EXPECT_DOUBLE_EQ(data.m_poles[0].im, 0.4);
    EXPECT_DOUBLE_EQ(data.m_poles[1].re, -0.2);
    EXPECT_DOUBLE_EQ(data.m_poles[1].im, -0.4);
    EXPECT_DOUBLE_EQ(data.m_poles[2].re, -1.0 / 3.0);
    // Three poles and no zeros leave three zeros at s = infinity, which the transform maps to z =
    // -1. They have to be added so that numerator and denominator end up with the same degree.
    ASSERT_EQ(data.m_zeros.Length(), 3u);
    for (const FtrComplex& zero : data.m_zeros)
    {
        // The bits are compared because a plain comparison would accept -0.0 as the imaginary
        // part.
        EXPECT_EQ(Bits(zero.re), Bits(-1.0));
        EXPECT_EQ(Bits(zero.im), Bits(0.0));
    }
}

TEST_F(FtrBilinearTest, AZeroAtTheOriginMapsToPlusOneExactly)
{
    // s / (s + 1) at fs = 2 (k = 4): gain x Re((4 - 0) / (4 + 1)), zero +1, pole 3/5, zero -1 not added.
    CHcFtrDesignData data;
    data.m_zeros.Append({0, 0});
    data.m_poles.Append({-1, 0});
    data.m_gain = 1.0;
    BilinearTransform(data, 2.0);
    ASSERT_EQ(data.m_zeros.Length(), 1u);
    EXPECT_EQ(data.m_zeros[0].re, 1.0);
    EXPECT_EQ(Bits(data.m_zeros[0].im), Bits(0.0));
    EXPECT_DOUBLE_EQ(data.m_poles[0].re, 0.6);
    EXPECT_DOUBLE_EQ(data.m_gain, 0.8);
}

TEST_F(FtrBilinearTest, FirstOrderLowPassBecomesTheKnownRow)
{
    // wc / (s + wc), prewarped at 100 Hz with fs 1000 Hz.
    const double fs = 1000.0;
    // The tangent cancels the frequency warping of the transform, so the digital corner falls on
    // 100 Hz itself: wc = 2000 tan(0.1 pi), about 649.84 instead of 628.32.
    const double wc = 2.0 * fs * std::tan(kPi * 100.0 / fs);
    CHcFtrDesignData data;
    data.m_sectionCount = 1;
    data.m_oddFlag = 1;
    data.m_sectionDegree = 2;
    data.m_gain = wc;
    data.m_poles.Append({-wc, 0});
    // Both row arrays need their final size before LayoutSections runs, because their lengths
    // decide how many rows are written: here one row of 7 values and one of 6.
    data.m_rows7.Resize(7, 0.0);
    data.m_rows6.Resize(6, 0.0);

    BilinearTransform(data, fs);
    // The same array is source and target, so the pairing has to work in place.
    PairConjugates(data.m_zeros, data.m_zeros);
    PairConjugates(data.m_poles, data.m_poles);
    // The whole gain travels with the zeros. The poles get 1.0, which keeps the leading
    // denominator coefficient at 1.
    CFtrArray<double> numerator = RootsToSections(data, data.m_zeros, FTR_ROOTS_ZEROS, data.m_gain);
    CFtrArray<double> denominator = RootsToSections(data, data.m_poles, FTR_ROOTS_POLES, 1.0);
    LayoutSections(data);

    // With k = 2 fs = 2000, g = wc / (k + wc) = 649.84 / 2649.84 and a1 = (wc - k) / (wc + k) =
    // -1350.16 / 2649.84.
    const double g = 0.24523727525278555;
    const double a1 = -0.5095254494944288;
    // The 6-value row has the gain multiplied into its numerator, while the 7-value row keeps the
    // gain in front of an unscaled 1, 1, 0.
    ExpectRelative(data.m_rows6, {g, g, 0, 1, a1, 0}, 1e-14);
    ExpectRelative(data.m_rows7, {g, 1, 1, 0, 1, a1, 0}, 1e-14);
    ExpectRelative(numerator, {g, g}, 1e-14);
    ExpectRelative(denominator, {1, a1}, 1e-14);
    EXPECT_EQ(data.m_sectionGains.Length(), 1u);
}

TEST_F(FtrBilinearTest, RootsToSectionsSharesTheGainOverTheZeros)
{
    CHcFtrDesignData data;
    // The zeros split into (z + 1)^2 = 1, 2, 1 and a single z + 1, padded to the triple 1, 1, 0.
    // The gain 8 is shared as a factor of 2 per zero, so the pair gets 4 and the single zero 2,
    // and 4 * 2 gives 8 again. The returned polynomial carries the full gain: 8 (z + 1)^3 = 8, 24,
    // 24, 8.
    CFtrArray<double> result = RootsToSections(data, Roots({{-1, 0}, {-1, 0}, {-1, 0}}), FTR_ROOTS_ZEROS, 8.0);
    EXPECT_EQ(Values(data.m_sectionNumerators), (std::vector<double>{1, 2, 1, 1, 1, 0}));
    EXPECT_EQ(Values(data.m_sectionGains), (std::vector<double>{4, 2}));
    EXPECT_TRUE(data.m_sectionDenominators.IsEmpty());
    EXPECT_EQ(Values(result), (std::vector<double>{8, 24, 24, 8}));
}

TEST_F(FtrBilinearTest, RootsToSectionsForPolesAppendsNoGains)
{
    // (z - 0.5 - 0.5j)(z - 0.5 + 0.5j)(z - 0.25) = (z^2 - z + 0.5)(z - 0.25).
    CHcFtrDesignData data;
    CFtrArray<double> result = RootsToSections(data, Roots({{0.5, 0.5}, {0.5, -0.5}, {0.25, 0}}), FTR_ROOTS_POLES, 1.0);
    EXPECT_EQ(Values(data.m_sectionDenominators), (std::vector<double>{1, -1, 0.5, 1, -0.25, 0}));
    EXPECT_TRUE(data.m_sectionGains.IsEmpty());
    EXPECT_TRUE(data.m_sectionNumerators.IsEmpty());
    // The z coefficient is 0.5 + 0.25 = 0.75 and the constant is 0.5 * -0.25 = -0.125. All the
    // numbers are exact binary fractions, so exact comparison is possible.
    EXPECT_EQ(Values(result), (std::vector<double>{1, -1.25, 0.75, -0.125}));

    // Another tag appends nothing but still answers the product.
    CHcFtrDesignData other;
    CFtrArray<double> product = RootsToSections(other, Roots({{2, 0}, {3, 0}}), "x", 2.0);
    EXPECT_TRUE(other.m_sectionDenominators.IsEmpty());
    EXPECT_TRUE(other.m_sectionNumerators.IsEmpty());
    EXPECT_TRUE(other.m_sectionGains.IsEmpty());
    // 2 (z - 2)(z - 3) = 2z^2 - 10z + 12, so the gain is applied whatever the tag.
    EXPECT_EQ(Values(product), (std::vector<double>{2, -10, 12}));

    // No roots: the gain alone.
    CFtrArray<double> constant = RootsToSections(other, CFtrArray<FtrComplex>(), FTR_ROOTS_ZEROS, 5.0);
    EXPECT_EQ(Values(constant), (std::vector<double>{5}));
}

TEST_F(FtrBilinearTest, RootsToSectionsOfManyRootsMatchesAPlainProduct)
{
    // Twelve roots in conjugate pairs on the circle of radius 0.9.
    std::vector<FtrComplex> roots;
    for (int k = 0; k < 6; ++k)
    {
        // The angles run from 0.3 to 2.3, inside (0, pi), so no root is real and each one has a
        // distinct conjugate right after it.
        const double angle = 0.3 + 0.4 * k;
        roots.push_back({0.9 * std::cos(angle), 0.9 * std::sin(angle)});
        roots.push_back({0.9 * std::cos(angle), -0.9 * std::sin(angle)});
    }
    const std::vector<double> ascending = NumericsTest::FromRoots(roots);
    CHcFtrDesignData data;
    CFtrArray<double> result = RootsToSections(data, Roots(roots), FTR_ROOTS_POLES, 1.0);
    ASSERT_EQ(result.Length(), 13u);
    // FromRoots lists the constant term first and RootsToSections the highest power first, hence
    // the index 12 - k.
    for (size_t k = 0; k < 13; ++k)
        EXPECT_NEAR(result[k], ascending[12 - k], 1e-13) << k;
    // Twelve roots make six sections of three coefficients each.
    EXPECT_EQ(data.m_sectionDenominators.Length(), 18u);
}

TEST_F(FtrBilinearTest, MultiplySectionsConvolvesAndDropsTheOddTrailingZero)
{
    CHcFtrDesignData data;
    data.m_oddFlag = 1;
    data.m_sectionDegree = 2;
    // The full convolution of 1, 2, 1 with 1, 1, 0 is 1, 3, 3, 1, 0. The last 0 comes only from
    // the padded b2 of the first-order section and is dropped. In these calls the third argument
    // equals the degree of the expected product and the last one the number of triples.
    const CFtrArray<double> sections = Reals({1, 2, 1, 1, 1, 0});
    EXPECT_EQ(Values(MultiplySections(data, sections, 3, 2, 2)), (std::vector<double>{1, 3, 3, 1}));

    // A single first-order section: b0, b1 without the zero b2.
    const CFtrArray<double> first = Reals({0.25, 0.25, 0});
    EXPECT_EQ(Values(MultiplySections(data, first, 1, 2, 1)), (std::vector<double>{0.25, 0.25}));

    // Band sections (degree 4 per prototype section) keep every coefficient.
    data.m_sectionDegree = 4;
    const CFtrArray<double> band = Reals({1, 0, -1, 1, 2, 1, 1, 0, -1});
    // (z^2 - 1)^2 (z^2 + 2z + 1) has degree 6 and keeps all seven coefficients although the odd
    // flag is still 1: with section degree 4 an odd order ends in a true second-order triple, not
    // a padded one.
    EXPECT_EQ(Values(MultiplySections(data, band, 6, 2, 3)), (std::vector<double>{1, 2, -1, -4, -1, 2, 1}));

    // With the flag at 0 and degree 2, two full triples give all five coefficients. The middle one
    // is 1 * 1 + (-1) * 0 + 0.5 * 2 = 2.
    data.m_oddFlag = 0;
    data.m_sectionDegree = 2;
    const CFtrArray<double> even = Reals({1, -1, 0.5, 2, 0, 1});
    EXPECT_EQ(Values(MultiplySections(data, even, 4, 2, 2)), (std::vector<double>{2, -2, 2, -1, 0.5}));
}

TEST_F(FtrBilinearTest, MultiplySectionsSumsFromTheTopIndexDown)
{
    // product[2] = a2 s0 + a1 s1 + a0 s2 = -1e16 + 1e16 + 1: summed from the top it is exact,
    // summed from the bottom the 1 is lost.
    CHcFtrDesignData data;
    data.m_sectionDegree = 2;
    const CFtrArray<double> sections = Reals({1, 1e8, -1e8, 1e8, 1e8, 1});
    const CFtrArray<double> product = MultiplySections(data, sections, 4, 2, 2);
    ASSERT_EQ(product.Length(), 5u);
    // Above 2^53, about 9.007e15, neighbouring doubles lie 2 apart, so 1 + 1e16 rounds back to
    // 1e16 and the opposite order would end at 0. Reordering the convolution loop therefore
    // changes results even though the algebra stays the same.
    EXPECT_EQ(product[2], 1.0);
}

TEST_F(FtrBilinearTest, LayoutSectionsFillsBothRowFormats)
{
    CHcFtrDesignData data;
    for (double v : {1.0, 2.0, 1.0, 1.0, -1.0, 0.0})
        data.m_sectionNumerators.Append(v);
    for (double v : {1.0, -0.5, 0.25, 1.0, 0.1, 0.0})
        data.m_sectionDenominators.Append(v);
    data.m_sectionGains.Append(0.5);
    data.m_sectionGains.Append(3.0);
    // Two sections need 2 * 7 and 2 * 6 values.
    data.m_rows7.Resize(14, 0.0);
    data.m_rows6.Resize(12, 0.0);
    LayoutSections(data);
    EXPECT_EQ(Values(data.m_rows7), (std::vector<double>{0.5, 1, 2, 1, 1, -0.5, 0.25, 3, 1, -1, 0, 1, 0.1, 0}));
    // Each gain scales only its own numerator: 0.5 * (1, 2, 1) = 0.5, 1, 0.5 and 3 * (1, -1, 0) =
    // 3, -3, 0. The denominators are copied unscaled.
    EXPECT_EQ(Values(data.m_rows6), (std::vector<double>{0.5, 1, 0.5, 1, -0.5, 0.25, 3, -3, 0, 1, 0.1, 0}));

    // Rows are as many as the arrays were sized for.
    CHcFtrDesignData one;
    one.m_sectionNumerators.AssignFrom(data.m_sectionNumerators);
    one.m_sectionDenominators.AssignFrom(data.m_sectionDenominators);
    one.m_sectionGains.AssignFrom(data.m_sectionGains);
    // There are two sections to lay out but room for only one 6-value row and no 7-value row. The
    // layout must neither write past that room nor enlarge the arrays.
    one.m_rows6.Resize(6, 0.0);
    LayoutSections(one);
    EXPECT_EQ(one.m_rows6.Length(), 6u);
    EXPECT_TRUE(one.m_rows7.IsEmpty());
}

TEST(FtrNearlyEqual, Cases)
{
    struct Case
    {
        double a, b, relative, absolute;
        bool expected;
    };
    // Either tolerance is enough, and the bounds are inclusive. At 1e3 the relative 1e-12 allows
    // about 1e-9, so a gap of 5e-10 passes and 2e-9 fails. Next to 0 the relative bound shrinks
    // with the tiny operand, so only the absolute one can accept 1e-300. Equal infinities have to
    // match although their difference is NaN, while an infinite tolerance must still not join
    // infinity to a finite number or to NaN.
    const Case cases[] = {
        {1.0, 1.0000001, 1e-5, 0, true},
        {1.0, 1.1, 1e-5, 0, false},
        {0, 1e-300, 1e-5, 0, false},
        {0, 1e-300, 1e-5, 1e-300, true},
        {kInf, kInf, 1e-5, 0, true},
        {-kInf, kInf, 1e-5, 1e300, false},
        {kInf, 1.0, 1e-5, kInf, false},
        {kNaN, kNaN, 1e-5, 1, false},
        {kNaN, 1.0, 1e-5, kInf, false},
        {2.0, 2.0 + 1e-12, 1e-12, 1e-12, true},
        {1e3, 1e3 + 5e-10, 1e-12, 1e-12, true},
        {1e3, 1e3 + 2e-9, 1e-12, 1e-12, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NearlyEqual(c.a, c.b, c.relative, c.absolute), c.expected) << c.a << " " << c.b;
}

TEST_F(FtrBilinearTest, AllocationFailuresRaiseAndLeakNothing)
{
    // The lambda creates everything it allocates, so when an allocation raises, unwinding its
    // locals has to give back all the memory.
    ExpectEveryFailureRaisesWithoutLeak([] {
        CHcFtrDesignData data;
        data.m_gain = 1.0;
        data.m_poles.Append({-1, 1});
        data.m_poles.Append({-1, -1});
        data.m_poles.Append({-2, 0});
        BilinearTransform(data, 1.0);
        CFtrArray<double> numerator = RootsToSections(data, data.m_zeros, FTR_ROOTS_ZEROS, data.m_gain);
        CFtrArray<double> denominator = RootsToSections(data, data.m_poles, FTR_ROOTS_POLES, 1.0);
        // Three poles make two sections, the second padded, hence room for two rows in each
        // format.
        data.m_rows6.Resize(12, 0.0);
        data.m_rows7.Resize(14, 0.0);
        LayoutSections(data);
        CFtrArray<double> product = MultiplySections(data, data.m_sectionNumerators, 3, 2, 2);
    });
}
