/*
 * The tests pin down complex division, square root, product and filling, often to the bit, because
 * the sign of a zero and the pattern of a NaN are part of the expected result. Special operands
 * are checked through tables, and ordinary ones by multiplying the result back and comparing it
 * with the input. ComplexDivide overwrites its first argument, so a small wrapper returns the
 * quotient as a value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "HcFtrComplex.h"
#include "NumericsTestSupport.h"

using NumericsTest::Bits;
using NumericsTest::kQuietNaNBits;

namespace
{
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The dividend is taken by value, so the in-place division changes only the local copy.
FtrComplex Divided(FtrComplex a, FtrComplex b)
{
    ComplexDivide(a, b);
    return a;
}

struct DivideCase
{
    const char* name;
    FtrComplex a;
    FtrComplex b;
    FtrComplex expected;  // compared to the bit
};
}  // namespace

TEST(FtrComplexDivide, SpecialValuesToTheBit)
{
    const double nan = kNaN;
    // A NaN with the sign set, as x86 arithmetic makes it.
    const double negativeNaN = -std::numeric_limits<double>::quiet_NaN();
    // Division by zero gives NaN in both parts, not infinity, and every NaN must come out as the
    // same positive quiet pattern, even when the divisor's NaN has its sign set. An infinite
    // divisor gives zeros whose signs still count. The two finite branches differ in which part of
    // the divisor is larger: (3 + 4j) / (2 + j) = (10 + 5j) / 5 takes the first, and equal parts
    // take the second.
    const DivideCase cases[] = {
        {"by zero", {1, 2}, {0, 0}, {nan, nan}},
        {"by minus zero", {1, 2}, {-0.0, -0.0}, {nan, nan}},
        {"zero by zero", {0, 0}, {0, 0}, {nan, nan}},
        {"NaN real part", {1, 2}, {nan, 1}, {nan, nan}},
        {"NaN imaginary part", {1, 2}, {1, nan}, {nan, nan}},
        {"signed NaN", {1, 2}, {negativeNaN, 0}, {nan, nan}},
        {"by infinite real part", {1, 1}, {kInf, 1}, {0.0, 0.0}},
        {"by infinite imaginary part", {1, 1}, {1, kInf}, {0.0, -0.0}},
        {"equal magnitudes take the second branch", {1, 0}, {1, 1}, {0.5, -0.5}},
        {"first branch", {3, 4}, {2, 1}, {2.0, 1.0}},
        {"real divisor keeps zero signs", {3, -0.0}, {2, 0}, {1.5, -0.0}},
    };
    for (const DivideCase& c : cases)
    {
        const FtrComplex q = Divided(c.a, c.b);
        EXPECT_EQ(Bits(q.re), Bits(c.expected.re)) << c.name;
        EXPECT_EQ(Bits(q.im), Bits(c.expected.im)) << c.name;
    }
    // This ties the NaN used in the table to the one fixed pattern, so the comparisons above
    // really demand that pattern and FtrQuietNaN has to return it as well.
    EXPECT_EQ(Bits(nan), kQuietNaNBits);
    EXPECT_EQ(Bits(FtrQuietNaN()), kQuietNaNBits);
}

TEST(FtrComplexDivide, HugeDivisorDoesNotOverflow)
{
    // 1 / (b (1 + j)) = (1 - j) / (2b), with 2b = 2e200 still finite.
    const FtrComplex q = Divided({1, 0}, {1e200, 1e200});
    EXPECT_EQ(q.re, 1.0 / 2e200);
    EXPECT_EQ(q.im, -1.0 / 2e200);
    EXPECT_DOUBLE_EQ(q.re, 5e-201);
}

TEST(FtrComplexDivide, QuotientTimesDivisorGivesTheDividend)
{
    const FtrComplex dividends[] = {{3, 4}, {-1e-3, 7}, {12345.5, -0.25}};
    // The divisors have the larger part on either side, equal parts, and sizes from about 1e-8 to
    // 1e8, so both branches are used.
    const FtrComplex divisors[] = {{1, 2}, {2, 1}, {-5, 0.5}, {0.5, -5}, {1e-8, 3e-9}, {-7e7, -7e7}};
    for (const FtrComplex& a : dividends)
    {
        for (const FtrComplex& b : divisors)
        {
            const FtrComplex back = Divided(a, b) * b;
            // The error is measured against the whole dividend, not each part. For -1e-3 + 7j the
            // small real part may be off by about 4e-16 * 7, since rounding of the large part
            // spills into it.
            const double scale = std::hypot(a.re, a.im);
            EXPECT_NEAR(back.re, a.re, 4e-16 * scale);
            EXPECT_NEAR(back.im, a.im, 4e-16 * scale);
        }
    }
    // (3 + 4j) / (1 + 2j) = (11 - 2j) / 5.
    const FtrComplex q = Divided({3, 4}, {1, 2});
    EXPECT_DOUBLE_EQ(q.re, 2.2);
    EXPECT_DOUBLE_EQ(q.im, -0.4);
}

TEST(FtrComplexDivide, DividendMayBeTheDivisor)
{
    FtrComplex a = {3, -4};
    // Both arguments are the same object, so the division has to finish reading the divisor before
    // it overwrites the dividend.
    ComplexDivide(a, a);
    EXPECT_EQ(a.re, 1.0);
    EXPECT_EQ(a.im, 0.0);
}

TEST(FtrComplexSqrt, SpecialValuesToTheBit)
{
    struct Case
    {
        FtrComplex z;
        FtrComplex expected;
    };
    const double nan = FtrQuietNaN();
    // An infinite imaginary part wins over everything, even a NaN real part, and gives an infinite
    // real part. For a real part of minus infinity and a finite imaginary part, the root is 0 with
    // an infinite imaginary part that takes the sign of the input. A NaN next to an infinite real
    // part stays in one part of the result, while next to a finite number it fills both.
    const Case cases[] = {
        {{4, 0}, {2, 0}},
        {{0, 0}, {0, 0}},
        {{nan, kInf}, {kInf, kInf}},
        {{nan, -kInf}, {kInf, -kInf}},
        {{-kInf, -kInf}, {kInf, -kInf}},
        {{-kInf, 1}, {0, kInf}},
        {{-kInf, 0}, {0, kInf}},
        {{-kInf, -1}, {0, -kInf}},
        {{-kInf, nan}, {nan, kInf}},
        {{kInf, -2}, {kInf, -0.0}},
        {{kInf, 2}, {kInf, 0.0}},
        {{kInf, nan}, {kInf, nan}},
        {{nan, 1}, {nan, nan}},
        {{1, nan}, {nan, nan}},
    };
    for (const Case& c : cases)
    {
        const FtrComplex r = ComplexSqrt(c.z);
        EXPECT_EQ(Bits(r.re), Bits(c.expected.re)) << c.z.re << " " << c.z.im;
        EXPECT_EQ(Bits(r.im), Bits(c.expected.im)) << c.z.re << " " << c.z.im;
    }
}

TEST(FtrComplexSqrt, NegativeRealAxisTakesThePolarRoute)
{
    // 2 cos(pi/2) in doubles: not zero.
    const FtrComplex upper = ComplexSqrt({-4, 0});
    // The modulus is 2 and half the angle is pi/2, whose double lies about 6.1e-17 below the true
    // value. That leaves a real part near 1.22e-16, which has to be kept, not cleaned to 0.
    EXPECT_NEAR(upper.re, 1.2246467991473532e-16, 1e-31);
    EXPECT_NE(upper.re, 0.0);
    EXPECT_EQ(upper.im, 2.0);
    // atan2 of -0 gives -pi: the lower root.
    const FtrComplex lower = ComplexSqrt({-4, -0.0});
    EXPECT_NEAR(lower.re, 1.2246467991473532e-16, 1e-31);
    EXPECT_EQ(lower.im, -2.0);
}

TEST(FtrComplexSqrt, PrincipalRootSquaresBack)
{
    // Squaring 1e-300 underflows and squaring 1e300 overflows, so these two inputs fail if the
    // modulus is formed from plain squares.
    const FtrComplex values[] = {{3, 4}, {-3, 4}, {-3, -4}, {3, -4}, {1e-300, 1e-300}, {-1e300, 1e300}, {0.5, -1e-20}};
    for (const FtrComplex& z : values)
    {
        const FtrComplex r = ComplexSqrt(z);
        // These two checks define the principal root: it lies in the right half plane, and its
        // imaginary part has the sign of the input's.
        EXPECT_GE(r.re, 0.0);
        EXPECT_EQ(std::signbit(r.im), std::signbit(z.im));
        const FtrComplex back = r * r;
        const double scale = std::hypot(z.re, z.im);
        EXPECT_NEAR(back.re, z.re, 1e-15 * scale);
        EXPECT_NEAR(back.im, z.im, 1e-15 * scale);
    }
    const FtrComplex r = ComplexSqrt({3, 4});
    EXPECT_NEAR(r.re, 2.0, 1e-15);
    EXPECT_NEAR(r.im, 1.0, 1e-15);
}

TEST(FtrComplexArithmetic, ProductOfRealsCarriesTheZeroSignOfTheFactors)
{
    // a1^2 formed as a complex product: -0 for a negative a1, +0 otherwise.
    const FtrComplex negative = FtrComplex{-2, 0} * FtrComplex{-2, 0};
    EXPECT_EQ(negative.re, 4.0);
    // The imaginary part is (-2 * 0) + (0 * -2), a sum of two negative zeros, which stays -0. With
    // +2 both terms are +0.
    EXPECT_EQ(Bits(negative.im), Bits(-0.0));
    const FtrComplex positive = FtrComplex{2, 0} * FtrComplex{2, 0};
    EXPECT_EQ(Bits(positive.im), Bits(0.0));
    const FtrComplex product = FtrComplex{1, 2} * FtrComplex{3, -1};
    EXPECT_EQ(product.re, 5.0);
    EXPECT_EQ(product.im, 5.0);
}

TEST(FtrComplexArithmetic, FillNWritesCopiesAndAnswersTheEnd)
{
    // The 9s on both sides of the filled range act as guards: a count of 3 from index 1 must leave
    // elements 0 and 4 alone.
    FtrComplex buffer[5] = {{9, 9}, {9, 9}, {9, 9}, {9, 9}, {9, 9}};
    FtrComplex* end = FillN(buffer + 1, 3, FtrComplex{1, -1});
    EXPECT_EQ(end, buffer + 4);
    EXPECT_EQ(buffer[0].re, 9.0);
    for (int k = 1; k < 4; ++k)
    {
        EXPECT_EQ(buffer[k].re, 1.0);
        EXPECT_EQ(buffer[k].im, -1.0);
    }
    EXPECT_EQ(buffer[4].re, 9.0);
    // A count of zero returns the start pointer unchanged.
    EXPECT_EQ(FillN(buffer, 0, FtrComplex{0, 0}), buffer);
}
