/*
 * Checks how TransformPrototype turns the zeros, poles and gain of an analog prototype, in place
 * in a CHcFtrDesignData, into those of a low-pass, high-pass, band-pass or band-stop filter. The
 * tests load a small prototype, transform it and compare the order of the roots, their values and
 * the gain with the textbook substitutions worked out in long double. One test compares whole
 * responses instead: the transformed set at s against the prototype at the point s maps to. The
 * last two cover unknown filter types and failing allocations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "HcFtrBandTransform.h"
#include "HcFtrIIRDesign.h"
#include "NumericsTestSupport.h"

using NumericsTest::Bits;

namespace
{
using Complex = std::complex<long double>;

struct Prototype
{
    std::vector<FtrComplex> zeros;
    std::vector<FtrComplex> poles;
    double gain;
};

// Clears first, so that no root of an earlier design is mixed in. The roots are appended in the
// prototype's order, which the tests rely on when they match index i of a result with pole i.
void Load(CHcFtrDesignData& data, const Prototype& prototype)
{
    data.Clear();
    for (const FtrComplex& zero : prototype.zeros)
        data.m_zeros.Append(zero);
    for (const FtrComplex& pole : prototype.poles)
        data.m_poles.Append(pole);
    data.m_gain = prototype.gain;
}

Complex ToComplex(const FtrComplex& value) { return Complex(value.re, value.im); }

// g prod(s - z) / prod(s - p).
template <typename Roots>
Complex Evaluate(const Roots& zeros, const Roots& poles, long double gain, Complex s)
{
    // Starts from the gain, so an empty root list simply contributes a factor of one. The point s
    // must not coincide with a pole, as each pole is a division.
    Complex h = gain;
    for (const FtrComplex& zero : zeros)
        h *= s - ToComplex(zero);
    for (const FtrComplex& pole : poles)
        h /= s - ToComplex(pole);
    return h;
}

// The band roots of a root r already in the band's variable, by the standard library.
Complex Plus(Complex r, long double centre) { return r + std::sqrt(r * r - centre * centre); }
// std::sqrt returns the root with the non-negative real part, and that choice decides which of the
// pair counts as plus. The two multiply to centre^2, since (r + q)(r - q) = r^2 - (r^2 -
// centre^2).
Complex Minus(Complex r, long double centre) { return r - std::sqrt(r * r - centre * centre); }

void ExpectNear(const FtrComplex& actual, Complex expected, long double tolerance)
{
    // The tolerance is relative for values larger than one and absolute below that, so a root near
    // zero is not held to an impossible relative error. With 1e-15 and an expected magnitude of 6
    // the allowance is 6e-15.
    EXPECT_LE(std::abs(ToComplex(actual) - expected), tolerance * std::max(1.0L, std::abs(expected)))
        << "(" << actual.re << ", " << actual.im << ") vs (" << expected.real() << ", " << expected.imag() << ")";
}

// A prototype without zeros, as the Bessel design hands over.
const Prototype kAllPole = {{}, {{-1.0, 1.0}, {-1.0, -1.0}, {-2.0, 0.0}}, 5.0};

class FtrBandTransformTest : public NumericsTest::CAllocatorFixture
{
};
}  // namespace

TEST_F(FtrBandTransformTest, LowPassScalesTheRootsAndTheGainByTheCorner)
{
    CHcFtrDesignData data;
    Load(data, kAllPole);
    // The upper edge of 99 must have no influence: the expected values below contain the corner 3
    // alone.
    TransformPrototype(data, FTR_FILTER_LOW_PASS, 3.0, 99.0);
    EXPECT_TRUE(data.m_zeros.IsEmpty());
    ASSERT_EQ(data.m_poles.Length(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(data.m_poles[i].re, 3.0 * kAllPole.poles[i].re);
        EXPECT_EQ(data.m_poles[i].im, 3.0 * kAllPole.poles[i].im);
    }
    // 5 x 3^3: each of the three poles without a matching zero brings one factor of the corner.
    EXPECT_EQ(data.m_gain, 135.0);
}

TEST_F(FtrBandTransformTest, HighPassInvertsTheRootsAndAddsZerosAtTheOrigin)
{
    CHcFtrDesignData data;
    Load(data, kAllPole);
    TransformPrototype(data, FTR_FILTER_HIGH_PASS, 3.0, 99.0);
    // gain x Re(1 / prod(-p)) = 5 / ((1 - j)(1 + j) 2).
    EXPECT_DOUBLE_EQ(data.m_gain, 1.25);
    ASSERT_EQ(data.m_poles.Length(), 3u);
    // Replacing s by wc/s moves a root p to wc/p, so -1 + j becomes 3 / (-1 + j) = -1.5 - 1.5j.
    for (size_t i = 0; i < 3; ++i)
        ExpectNear(data.m_poles[i], 3.0L / ToComplex(kAllPole.poles[i]), 1e-15L);
    ASSERT_EQ(data.m_zeros.Length(), 3u);
    // One zero per pole in excess of the prototype's zeros, here 3 - 0. They go through Bits
    // because == would accept -0.0 as equal to 0.0.
    for (const FtrComplex& zero : data.m_zeros)
    {
        EXPECT_EQ(Bits(zero.re), Bits(0.0));
        EXPECT_EQ(Bits(zero.im), Bits(0.0));
    }
}

TEST_F(FtrBandTransformTest, BandPassListsAllPlusRootsThenAllMinusRoots)
{
    // Edges 1 and 4: B = 3, w0 = 2.
    CHcFtrDesignData data;
    Load(data, kAllPole);
    TransformPrototype(data, FTR_FILTER_BAND_PASS, 1.0, 4.0);
    ASSERT_EQ(data.m_poles.Length(), 6u);
    // The two roots that pole i splits into lie three places apart, not side by side. Half the
    // bandwidth is 1.5, so pole -1 + j gives r = -1.5 + 1.5j before the split.
    for (size_t i = 0; i < 3; ++i)
    {
        const Complex r = ToComplex(kAllPole.poles[i]) * 1.5L;
        ExpectNear(data.m_poles[i], Plus(r, 2.0L), 1e-15L);
        ExpectNear(data.m_poles[3 + i], Minus(r, 2.0L), 1e-15L);
    }
    ASSERT_EQ(data.m_zeros.Length(), 3u);
    for (const FtrComplex& zero : data.m_zeros)
        EXPECT_EQ(ToComplex(zero), Complex(0.0L));
    // The gain takes one factor B = 3 per excess pole, B^3 = 27 here.
    EXPECT_EQ(data.m_gain, 5.0 * 27.0);
}

TEST_F(FtrBandTransformTest, BandStopAddsTheNotchZerosAfterTheSplitOnes)
{
    // A prototype with two zeros and three poles: the split zeros, then one zero at +j w0 and
    // one at -j w0.
    const Prototype prototype = {{{0.0, 2.0}, {0.0, -2.0}}, {{-0.5, 1.2}, {-0.5, -1.2}, {-0.8, 0.0}}, 0.7};
    CHcFtrDesignData data;
    Load(data, prototype);
    TransformPrototype(data, FTR_FILTER_BAND_STOP, 1.0, 4.0);
    // gain x Re(prod(-z) / prod(-p)) = 0.7 x 4 / ((0.25 + 1.44) 0.8).
    EXPECT_NEAR(data.m_gain, 0.7 * 4.0 / (1.69 * 0.8), 1e-15);
    // The two zeros split into four, and the one excess pole adds a pair at the centre, which
    // makes six. Zero 2j gives r = 1.5 / 2j = -0.75j and the roots 1.386j and -2.886j, whose
    // product is w0^2 = 4.
    ASSERT_EQ(data.m_zeros.Length(), 6u);
    for (size_t i = 0; i < 2; ++i)
    {
        const Complex r = 1.5L / ToComplex(prototype.zeros[i]);
        ExpectNear(data.m_zeros[i], Plus(r, 2.0L), 1e-15L);
        ExpectNear(data.m_zeros[2 + i], Minus(r, 2.0L), 1e-15L);
    }
    EXPECT_EQ(ToComplex(data.m_zeros[4]), Complex(0.0L, 2.0L));
    EXPECT_EQ(ToComplex(data.m_zeros[5]), Complex(0.0L, -2.0L));
    ASSERT_EQ(data.m_poles.Length(), 6u);
    for (size_t i = 0; i < 3; ++i)
    {
        const Complex r = 1.5L / ToComplex(prototype.poles[i]);
        ExpectNear(data.m_poles[i], Plus(r, 2.0L), 1e-15L);
        ExpectNear(data.m_poles[3 + i], Minus(r, 2.0L), 1e-15L);
    }
}

TEST_F(FtrBandTransformTest, BandStopOfAnAllPolePrototypeNotchesAtBothSignsOfTheCentre)
{
    CHcFtrDesignData data;
    Load(data, kAllPole);
    TransformPrototype(data, FTR_FILTER_BAND_STOP, 1.0, 4.0);
    // The same 1.25 as for the high-pass: neither edge enters the gain of the inverting
    // transforms.
    EXPECT_DOUBLE_EQ(data.m_gain, 1.25);
    ASSERT_EQ(data.m_zeros.Length(), 6u);
    // The zeros come grouped by sign, three at +2j and then three at -2j, rather than as
    // alternating conjugates.
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(ToComplex(data.m_zeros[i]), Complex(0.0L, 2.0L));
        EXPECT_EQ(ToComplex(data.m_zeros[3 + i]), Complex(0.0L, -2.0L));
    }
    EXPECT_EQ(data.m_poles.Length(), 6u);
}

// A real prototype pole p becomes the pair (p B/2) +- sqrt((p B/2)^2 - w0^2): conjugate when
// |p B/2| < w0, two real poles otherwise.
TEST_F(FtrBandTransformTest, ARealPoleSplitsIntoAConjugatePairExactlyInsideTheCentre)
{
    // Edges 0.5 and 2: w0 = 1 exactly, B/2 = 0.75.
    const double ratios[] = {0.1, 0.5, 0.999999, 1.000001, 2.0, 10.0};
    // The ratio is |p B/2| / w0. Exactly 1 is absent, because there both roots fall on -1 and
    // neither branch below would hold.
    for (double ratio : ratios)
    {
        SCOPED_TRACE(ratio);
        CHcFtrDesignData data;
        // Dividing by 0.75 cancels the later scaling by B/2, so the pole arrives at the split as
        // -ratio. A ratio of 0.5 gives -0.5 +- 0.866j, and a ratio of 2 gives -0.268 and -3.732.
        Load(data, {{}, {{-ratio / 0.75, 0.0}}, 1.0});
        TransformPrototype(data, FTR_FILTER_BAND_PASS, 0.5, 2.0);
        ASSERT_EQ(data.m_poles.Length(), 2u);
        const FtrComplex& plus = data.m_poles[0];
        const FtrComplex& minus = data.m_poles[1];
        if (ratio < 1.0)
        {
            EXPECT_NE(plus.im, 0.0);
            EXPECT_EQ(plus.im, -minus.im);
            EXPECT_NEAR(plus.re, minus.re, 1e-15);
            EXPECT_NEAR(plus.re, -ratio, 1e-15);
            // On the circle of radius w0: (p B/2)^2 + (w0^2 - (p B/2)^2).
            EXPECT_NEAR(std::hypot(plus.re, plus.im), 1.0, 1e-15);
        }
        else
        {
            EXPECT_EQ(plus.im, 0.0);
            EXPECT_EQ(minus.im, 0.0);
            EXPECT_NE(plus.re, minus.re);
            // The two real poles multiply to w0^2.
            EXPECT_NEAR(plus.re * minus.re, 1.0, 1e-14);
        }
    }
}

// The transformed set is the prototype evaluated at the mapped point: s/wc, wc/s,
// (s^2 + w0^2)/(B s) and B s/(s^2 + w0^2).
TEST_F(FtrBandTransformTest, ResponseEqualsThePrototypeAtTheMappedPoint)
{
    // Zeros off the imaginary axis, so that both parts of every root take part.
    const Prototype prototype = {{{0.4, 2.0}, {0.4, -2.0}}, {{-0.5, 1.2}, {-0.5, -1.2}, {-0.8, 0.0}}, 0.7};
    const double a = 0.6;
    const double b = 2.5;
    // Points on and off the imaginary axis, in both half planes. None is zero, since the high-pass
    // and band-pass mappings divide by s.
    const Complex points[] = {{0.0L, 0.1L}, {0.0L, 0.7L}, {0.0L, 1.3L}, {0.0L, 3.1L},
                              {0.0L, 10.0L}, {0.3L, 0.9L}, {-0.2L, 2.0L}, {1.5L, -0.4L}};
    for (uint32_t type = 1; type <= 4; ++type)
    {
        SCOPED_TRACE(type);
        CHcFtrDesignData data;
        Load(data, prototype);
        TransformPrototype(data, type, a, b);
        // The edges are widened before the arithmetic, so that rounding B = 1.9 or w0^2 = 1.5 to
        // double does not add to the measured error.
        const long double B = static_cast<long double>(b) - a;
        const long double w0Squared = static_cast<long double>(a) * b;
        for (const Complex& s : points)
        {
            Complex mapped;
            switch (type)
            {
            case FTR_FILTER_LOW_PASS:
                mapped = s / static_cast<long double>(a);
                break;
            case FTR_FILTER_HIGH_PASS:
                mapped = static_cast<long double>(a) / s;
                break;
            case FTR_FILTER_BAND_PASS:
                mapped = (s * s + w0Squared) / (B * s);
                break;
            default:
                mapped = B * s / (s * s + w0Squared);
                break;
            }
            const Complex expected = Evaluate(prototype.zeros, prototype.poles, prototype.gain, mapped);
            const Complex actual = Evaluate(data.m_zeros, data.m_poles, data.m_gain, s);
            // The absolute term leaves room where the expected response is itself close to zero
            // and a purely relative bound would be too strict.
            EXPECT_LE(std::abs(actual - expected), 1e-13L * std::abs(expected) + 1e-15L)
                << "s = " << s.real() << " + j" << s.imag();
        }
    }
}

TEST_F(FtrBandTransformTest, OtherFilterTypesChangeNothing)
{
    // The values next to the valid range 1 to 4 and the largest 32-bit one. The roots and gain
    // must come back bit for bit, without even a harmless rescaling.
    for (uint32_t type : {0u, 5u, 0xFFFFFFFFu})
    {
        CHcFtrDesignData data;
        Load(data, {{{0.0, 2.0}}, {{-0.5, 1.2}, {-0.5, -1.2}}, 0.7});
        TransformPrototype(data, type, 1.0, 2.0);
        EXPECT_EQ(Bits(data.m_gain), Bits(0.7));
        ASSERT_EQ(data.m_zeros.Length(), 1u);
        ASSERT_EQ(data.m_poles.Length(), 2u);
        EXPECT_EQ(Bits(data.m_zeros[0].im), Bits(2.0));
        EXPECT_EQ(Bits(data.m_poles[1].im), Bits(-1.2));
    }
}

TEST_F(FtrBandTransformTest, EveryFailedAllocationRaisesAndLeaksNothing)
{
    for (uint32_t type = 2; type <= 4; ++type)
    {
        SCOPED_TRACE(type);
        ExpectEveryFailureRaisesWithoutLeak([&] {
            // The data is a local of the lambda, so it is rebuilt for each attempt and its blocks
            // are released on leaving. Held outside, they would blur the leak check. One zero
            // against three poles makes both the splitting and the added zeros take part.
            CHcFtrDesignData data;
            Load(data, {{{0.0, 2.0}}, {{-0.5, 1.2}, {-0.5, -1.2}, {-0.8, 0.0}}, 0.7});
            TransformPrototype(data, type, 1.0, 4.0);
        });
    }
}
