/*
 * Checks a fixed-capacity polynomial template, whose coefficients lie lowest power first, against
 * known values and independently computed ones. Where the arithmetic is exact or the rounding is
 * known, the tests compare with EXPECT_EQ; elsewhere they rebuild the result through DirectSum,
 * Convolve or a local loop and allow a tolerance. The degree is computed from the coefficients
 * with a cut-off of 1e-12, so several tests plant values such as 1e-13 above it to tell operations
 * that stop at the degree from those that cover the whole array. The tests share no mutable state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "HcFtrPolynomial.h"
#include "NumericsTestSupport.h"

using NumericsTest::Bits;
using NumericsTest::Polynomial;

namespace
{
using Poly = CFtrPolynomial<100>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Plain reference: the sum of c_k x^k.
double DirectSum(const Poly& p, double x)
{
    // Sums up to index 100 rather than to the degree, so tiny high coefficients count too.
    // std::pow(0, 0) is 1, which keeps c_0 in the sum at x = 0.
    double sum = 0.0;
    for (size_t k = 0; k <= 100; ++k)
        sum += p[k] * std::pow(x, static_cast<double>(k));
    return sum;
}

template <size_t A, size_t B>
std::vector<double> Convolve(const CFtrPolynomial<A>& a, const CFtrPolynomial<B>& b)
{
    // Degrees up to A and B give powers up to A + B, hence the extra slot. Neither input is cut at
    // its degree, so stray coefficients above it show up in the product.
    std::vector<double> product(A + B + 1, 0.0);
    for (size_t i = 0; i <= A; ++i)
        for (size_t j = 0; j <= B; ++j)
            product[i + j] += a[i] * b[j];
    return product;
}

Poly RandomPolynomial(std::mt19937& random, size_t degree)
{
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    Poly p{};
    for (size_t k = 0; k <= degree; ++k)
        p[k] = value(random);
    // Moves the leading coefficient to at least 1, so a draw near 0 cannot lower the degree below
    // the one asked for.
    p[degree] = 1.0 + std::fabs(p[degree]);
    return p;
}
}  // namespace

TEST(FtrPolynomial, DegreeIgnoresCoefficientsUpToTheTolerance)
{
    struct Case
    {
        std::vector<double> c;
        uint32_t degree;
    };
    // The cut-off is inclusive: 1e-12 of either sign is ignored and 1.0000001e-12 counts. NaN must
    // count as a coefficient, which a plain "greater than" test would miss because comparisons
    // with NaN are false. A lone constant has degree 0 whatever its value.
    const Case cases[] = {
        {{}, 0},
        {{5}, 0},
        {{0, 1e-12}, 0},
        {{0, -1e-12}, 0},
        {{0, 1.0000001e-12}, 1},
        {{0, -2e-12, 1e-13}, 1},
        {{1, 2, 3, kNaN}, 3},
        {{kNaN}, 0},
        {{0, 0, kInf, 1e-12}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Polynomial<100>(c.c).Degree(), c.degree) << c.c.size();
    CFtrPolynomial<0> constant{{7}};
    EXPECT_EQ(constant.Degree(), 0u);
    CFtrPolynomial<2> top{{0, 0, -1}};
    EXPECT_EQ(top.Degree(), 2u);
    // Only the last slot is set, so a scan that starts one index too low would report 0.
    Poly full{};
    full[100] = 1e-11;
    EXPECT_EQ(full.Degree(), 100u);
}

TEST(FtrPolynomial, DivisionOfTheSpecialCases)
{
    const Poly dividend = Polynomial<100>({-1, 0, 1});  // z^2 - 1
    Poly quotient;
    // The 99s are markers: a remainder that Divide left untouched would fail the checks for 0. In
    // remainder100 the second marker shows that the slot above the constant remainder is cleared
    // as well.
    CFtrPolynomial<0> remainder0{{99}};
    Poly remainder100 = Polynomial<100>({99, 99});

    EXPECT_EQ(dividend.Divide(CFtrPolynomial<1>{{-1, 1}}, quotient, remainder0), 0);
    EXPECT_EQ(quotient[0], 1.0);
    EXPECT_EQ(quotient[1], 1.0);
    EXPECT_EQ(quotient.Degree(), 1u);
    EXPECT_EQ(remainder0[0], 0.0);
    EXPECT_EQ(dividend.Divide(CFtrPolynomial<1>{{-1, 1}}, quotient, remainder100), 0);
    EXPECT_EQ(remainder100.Degree(), 0u);
    EXPECT_EQ(remainder100[0], 0.0);
    EXPECT_EQ(remainder100[1], 0.0);

    // Degree 0 divisors scale by the reciprocal of c_0.
    EXPECT_EQ(dividend.Divide(CFtrPolynomial<1>{{2, 0}}, quotient, remainder0), 0);
    EXPECT_EQ(quotient[0], -0.5);
    EXPECT_EQ(quotient[2], 0.5);
    EXPECT_EQ(remainder0[0], 0.0);
    // The z coefficient is within the tolerance, so the divisor is a constant, and c_0 is used
    // although it is just as small.
    EXPECT_EQ(dividend.Divide(CFtrPolynomial<1>{{1e-13, 1e-13}}, quotient, remainder0), 0);
    // Written as a product with the reciprocal because dividing directly may round differently,
    // and the comparison is exact.
    EXPECT_EQ(quotient[0], -1.0 * (1.0 / 1e-13));
    EXPECT_EQ(quotient[2], 1.0 * (1.0 / 1e-13));
    EXPECT_EQ(quotient[1], 0.0);
    // A zero constant is not caught: the quotient is infinite or NaN.
    dividend.Divide(CFtrPolynomial<1>{{0, 0}}, quotient, remainder0);
    EXPECT_TRUE(std::isinf(quotient[2]));
    // The dividend has no z term, so this is 0 times infinity, while quotient[2] is 1 times
    // infinity.
    EXPECT_TRUE(std::isnan(quotient[1]));
}

TEST(FtrPolynomial, QuotientTimesDivisorPlusRemainderIsTheDividend)
{
    std::mt19937 random(7);
    for (size_t degree : {2u, 5u, 12u, 40u})
    {
        const Poly dividend = RandomPolynomial(random, degree);
        // Both divisors are monic with roots inside the unit circle, of modulus sqrt(0.7) and 0.4.
        // Rounding errors therefore die out as the division works down the powers, and 1e-9 holds
        // even at degree 40.
        const CFtrPolynomial<2> quadratic{{0.7, -1.3, 1.0}};
        const CFtrPolynomial<1> linear{{0.4, 1.0}};
        Poly quotient;
        CFtrPolynomial<2> remainder2;
        Poly remainder100;

        dividend.Divide(quadratic, quotient, remainder2);
        EXPECT_LE(remainder2.Degree(), 1u);
        std::vector<double> back = Convolve(quotient, quadratic);
        for (size_t k = 0; k <= 100; ++k)
        {
            // remainder2 ends at index 2, so higher powers must come from the product alone.
            const double r = k <= 2 ? remainder2[k] : 0.0;
            EXPECT_NEAR(back[k] + r, dividend[k], 1e-9) << degree << " " << k;
        }
        // The capacity of the remainder must not change the numbers, hence the exact comparison.
        dividend.Divide(quadratic, quotient, remainder100);
        for (size_t k = 0; k <= 2; ++k)
            EXPECT_EQ(remainder100[k], remainder2[k]);

        CFtrPolynomial<0> remainder0;
        dividend.Divide(linear, quotient, remainder0);
        back = Convolve(quotient, linear);
        for (size_t k = 0; k <= 100; ++k)
            EXPECT_NEAR(back[k] + (k == 0 ? remainder0[0] : 0.0), dividend[k], 1e-9) << degree << " " << k;
        // The remainder by z - x is the value at x.
        EXPECT_NEAR(remainder0[0], DirectSum(dividend, -0.4), 1e-9 * std::fabs(DirectSum(dividend, -0.4)) + 1e-12);
    }
}

TEST(FtrPolynomial, DivisionByANonFiniteFactorEnds)
{
    // NaN never falls within the degree tolerance, so a loop that waits for the degree to drop
    // might not end. Returning at all is the main thing tested here.
    const Poly dividend = Polynomial<100>({1, 2, 3, 4, 5, 6});
    Poly quotient;
    Poly remainder;
    EXPECT_EQ(dividend.Divide(CFtrPolynomial<2>{{kNaN, 1, 1}}, quotient, remainder), 0);
    EXPECT_TRUE(std::isnan(remainder[3]) || std::isnan(remainder[0]));
    EXPECT_EQ(dividend.Divide(CFtrPolynomial<1>{{-kInf, 1}}, quotient, remainder), 0);
    const Poly infinite = Polynomial<100>({1, 2, kInf});
    EXPECT_EQ(infinite.Divide(CFtrPolynomial<1>{{1, 1}}, quotient, remainder), 0);
    // A non-monic divisor whose step would fall below the degree tolerance.
    const Poly small = Polynomial<100>({0, 0, 2e-12});
    // The single step has the factor 2e-12 / 100 = 2e-14, under the cut-off of 1e-12. Only the
    // return value is checked.
    EXPECT_EQ(small.Divide(CFtrPolynomial<1>{{0, 100}}, quotient, remainder), 0);
}

TEST(FtrPolynomial, MakeMonicScalesUpToTheDegreeByTheReciprocal)
{
    Poly p = Polynomial<100>({2, 4});
    p.MakeMonic();
    EXPECT_EQ(p[0], 0.5);
    EXPECT_EQ(p[1], 1.0);

    // The reciprocal of 0 would turn the coefficients into NaN. Comparing bits also rules out
    // negative zeros.
    Poly zero{};
    zero.MakeMonic();
    for (size_t k = 0; k <= 100; ++k)
        EXPECT_EQ(Bits(zero[k]), Bits(0.0));

    // The degree is 1, so the scale is 1/2 and the 1e-13 above the degree stays as it is.
    Poly small = Polynomial<100>({1, 2, 1e-13});
    small.MakeMonic();
    EXPECT_EQ(small[0], 0.5);
    EXPECT_EQ(small[1], 1.0);
    EXPECT_EQ(small[2], 1e-13);

    // Multiplication by the reciprocal, not division: 1/3 first, then the product.
    Poly third = Polynomial<100>({1, 3});
    third.MakeMonic();
    EXPECT_EQ(third[0], 1.0 * (1.0 / 3.0));
}

TEST(FtrPolynomial, ShiftPowerMovesByTheDegree)
{
    // 3z^2 + 4z^3 becomes 3 + 4z, and the two vacated slots must read 0.
    Poly down = Polynomial<100>({0, 0, 3, 4});
    down.ShiftPower(-2);
    EXPECT_EQ(down[0], 3.0);
    EXPECT_EQ(down[1], 4.0);
    EXPECT_EQ(down[2], 0.0);
    EXPECT_EQ(down[3], 0.0);

    Poly up = Polynomial<100>({3, 4});
    up.ShiftPower(1);
    EXPECT_EQ(up[0], 0.0);
    EXPECT_EQ(up[1], 3.0);
    EXPECT_EQ(up[2], 4.0);
    EXPECT_EQ(up.Degree(), 2u);

    Poly drop = Polynomial<100>({7, 8, 9});
    drop.ShiftPower(-1);  // 7 is dropped
    EXPECT_EQ(drop[0], 8.0);
    EXPECT_EQ(drop[1], 9.0);
    EXPECT_EQ(drop[2], 0.0);

    Poly same = Polynomial<100>({1, 2});
    same.ShiftPower(0);
    EXPECT_EQ(same[0], 1.0);
    EXPECT_EQ(same[1], 2.0);

    // Moves a coefficient into the last slot, the highest power the container can hold.
    Poly top{};
    top[99] = 5.0;
    top.ShiftPower(1);
    EXPECT_EQ(top[100], 5.0);
    EXPECT_EQ(top[99], 0.0);
}

TEST(FtrPolynomial, EvaluationsMatchDirectSums)
{
    const Poly p = Polynomial<100>({1.5, -2, 0.25, 3, -0.5, 0.125});
    for (double x : {-1.7, -0.3, 0.0, 0.9, 2.2})
    {
        EXPECT_NEAR(p.Evaluate(x), DirectSum(p, x), 1e-12);
        // p'(x) by the direct sum of k c_k x^(k-1).
        double derivative = 0.0;
        double second = 0.0;
        // Starts at 1 because k = 0 would need x^(-1), which is infinite at x = 0 and would make
        // the sum NaN. The second derivative starts at 2 for the same reason.
        for (size_t k = 1; k <= 5; ++k)
            derivative += static_cast<double>(k) * p[k] * std::pow(x, static_cast<double>(k - 1));
        for (size_t k = 2; k <= 5; ++k)
            second += static_cast<double>(k * (k - 1)) * p[k] * std::pow(x, static_cast<double>(k - 2));
        EXPECT_NEAR(p.EvaluateDerivative(x), derivative, 1e-12);
        double v1, d1, v2, d2, s2;
        p.EvaluateWithDerivatives(x, v1, d1);
        p.EvaluateWithDerivatives(x, v2, d2, s2);
        // The combined evaluation must round exactly like Evaluate, so callers can swap one for
        // the other.
        EXPECT_EQ(Bits(v1), Bits(p.Evaluate(x)));
        EXPECT_NEAR(d1, derivative, 1e-12);
        EXPECT_EQ(v2, v1);
        EXPECT_EQ(d2, d1);
        EXPECT_NEAR(s2, second, 1e-12);
    }
    // (z - 1)^3 at 3: 8, 12, 12 exactly.
    const Poly cube = Polynomial<100>({-1, 3, -3, 1});
    double v, d, s;
    cube.EvaluateWithDerivatives(3.0, v, d, s);
    EXPECT_EQ(v, 8.0);
    EXPECT_EQ(d, 12.0);
    // This is the full second derivative 6(z - 1), not the Taylor coefficient, which would be 6.
    EXPECT_EQ(s, 12.0);
}

TEST(FtrPolynomial, ComplexEvaluation)
{
    const Poly p = Polynomial<100>({1, 0, 1});
    const FtrComplex atJ = p.Evaluate(FtrComplex{0, 1});
    EXPECT_EQ(atJ.re, 0.0);
    EXPECT_EQ(atJ.im, 0.0);
    // z^3 - 2z + 5 at 1 + 2j: (1+2j)^3 = -11 - 2j, so -11 - 2j - 2 - 4j + 5 = -8 - 6j.
    const Poly q = Polynomial<100>({5, -2, 0, 1});
    const FtrComplex value = q.Evaluate(FtrComplex{1, 2});
    EXPECT_EQ(value.re, -8.0);
    EXPECT_EQ(value.im, -6.0);
    // p' = 3z^2 - 2 at 1 + 2j: 3(-3 + 4j) - 2 = -11 + 12j.
    const FtrComplex derivative = q.EvaluateDerivative(FtrComplex{1, 2});
    EXPECT_EQ(derivative.re, -11.0);
    EXPECT_EQ(derivative.im, 12.0);
    // Coefficients above the degree take part.
    Poly tiny = Polynomial<100>({1});
    // Degree() ignores this value, yet at x = 100 it adds about 1e-13 * 1e200 = 1e187.
    tiny[100] = 1e-13;
    EXPECT_NE(tiny.Evaluate(1e2), 1.0);
}

TEST(FtrPolynomial, ProductsSumsAndCopiesFollowTheirBounds)
{
    const Poly p = Polynomial<100>({-1, 0, 1});
    const CFtrPolynomial<101> linear = p.Multiply(CFtrPolynomial<1>{{1, 1}});
    EXPECT_EQ(linear[0], -1.0);
    EXPECT_EQ(linear[1], -1.0);
    EXPECT_EQ(linear[2], 1.0);
    EXPECT_EQ(linear[3], 1.0);
    const CFtrPolynomial<102> quadratic = p.Multiply(CFtrPolynomial<2>{{1, 0, 1}});
    EXPECT_EQ(quadratic[0], -1.0);
    EXPECT_EQ(quadratic[2], 0.0);
    EXPECT_EQ(quadratic[4], 1.0);
    // A linear factor whose z coefficient is within the tolerance counts as a constant.
    const CFtrPolynomial<101> flat = p.Multiply(CFtrPolynomial<1>{{2, 1e-13}});
    EXPECT_EQ(flat[0], -2.0);
    EXPECT_EQ(flat[2], 2.0);
    EXPECT_EQ(flat[3], 0.0);

    // Add and Subtract stop at the degree of b; Scale covers every coefficient.
    Poly a = Polynomial<100>({1, 1, 1});
    Poly b = Polynomial<100>({1, 2, 1e-13});
    // Lies far above b's degree of 1: Add must leave a[50] at 0, while Scale must double it.
    b[50] = 1e-13;
    a.Add(b);
    EXPECT_EQ(a[0], 2.0);
    EXPECT_EQ(a[1], 3.0);
    EXPECT_EQ(a[2], 1.0);
    EXPECT_EQ(a[50], 0.0);
    // Subtract returns a new polynomial, and a[0] is read again below to show that a keeps its
    // value.
    const Poly d = a.Subtract(b);
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], 1.0);
    EXPECT_EQ(d[2], 1.0);
    EXPECT_EQ(a[0], 2.0);
    b.Scale(2.0);
    EXPECT_EQ(b[50], 2e-13);
    const Poly scaled = b.Scaled(0.5);
    EXPECT_EQ(scaled[1], 2.0);
    EXPECT_EQ(b[1], 4.0);

    // 5 + z + 3z^2 + 2z^4 gives 1 + 6z + 8z^3, and the capacity drops by one with the degree.
    const CFtrPolynomial<99> derivative = Polynomial<100>({5, 1, 3, 0, 2}).Derivative();
    EXPECT_EQ(derivative[0], 1.0);
    EXPECT_EQ(derivative[1], 6.0);
    EXPECT_EQ(derivative[2], 0.0);
    EXPECT_EQ(derivative[3], 8.0);

    CFtrPolynomial<2> small{{9, 9, 9}};
    Poly source = Polynomial<100>({4, 5});
    // This would fit into small, but AssignFrom stops at the source's degree and clears the rest,
    // so small[2] ends as 0 and neither 9 nor 1e-13.
    source[2] = 1e-13;
    small.AssignFrom(source);
    EXPECT_EQ(small[0], 4.0);
    EXPECT_EQ(small[1], 5.0);
    EXPECT_EQ(small[2], 0.0);

    // Into a larger container (a derivative back into a working polynomial).
    Poly large = Polynomial<100>({9, 9, 9, 9});
    // The source has capacity 99 and so no slot 100; the clearing must still reach the end of the
    // larger target.
    large[100] = 9;
    large.AssignFrom(derivative);
    EXPECT_EQ(large[3], 8.0);
    EXPECT_EQ(large[4], 0.0);
    EXPECT_EQ(large[100], 0.0);
}
