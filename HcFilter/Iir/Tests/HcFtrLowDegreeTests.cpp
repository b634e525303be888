#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HcFtrLowDegree.h"
#include "NumericsTestSupport.h"

using NumericsTest::Bits;
using NumericsTest::FromRoots;
using NumericsTest::Polynomial;

namespace
{
struct Solved
{
    int32_t status = -1;
    uint32_t count = 9999;
    FtrComplex roots[8];
};

template <size_t N>
Solved Solve(const std::vector<double>& coefficients, double tolerance, bool sort)
{
    Solved s;
    for (FtrComplex& r : s.roots)
        r = {123.0, 456.0};
    SolveLowDegree(Polynomial<N>(coefficients), s.status, s.roots, s.count, tolerance, sort);
    return s;
}

void ExpectRootBits(const FtrComplex& actual, double re, double im)
{
    EXPECT_EQ(Bits(actual.re), Bits(re)) << actual.re << " vs " << re;
    EXPECT_EQ(Bits(actual.im), Bits(im)) << actual.im << " vs " << im;
}

// Every expected root has its own found root within the tolerance (relative above 1).
void ExpectSameRoots(const FtrComplex* found, size_t count, const std::vector<FtrComplex>& expected, double tolerance)
{
    ASSERT_EQ(count, expected.size());
    std::vector<bool> used(count, false);
    for (const FtrComplex& e : expected)
    {
        size_t best = count;
        double bestDistance = 0.0;
        for (size_t k = 0; k < count; ++k)
        {
            const double distance = std::hypot(found[k].re - e.re, found[k].im - e.im);
            if (!used[k] && (best == count || distance < bestDistance))
            {
                best = k;
                bestDistance = distance;
            }
        }
        ASSERT_LT(best, count);
        used[best] = true;
        const double scale = std::max(1.0, std::hypot(e.re, e.im));
        EXPECT_LE(bestDistance, tolerance * scale) << "root (" << e.re << ", " << e.im << ")";
    }
}

struct RootCase
{
    const char* name;
    std::vector<FtrComplex> roots;
    double tolerance;
};
}  // namespace

TEST(FtrSolveLowDegree, QuadraticsAndTheirOrder)
{
    for (bool capacity100 : {false, true})
    {
        SCOPED_TRACE(capacity100 ? "capacity 100" : "capacity 4");
        auto solve = [&](const std::vector<double>& c, double tolerance, bool sort) {
            return capacity100 ? Solve<100>(c, tolerance, sort) : Solve<4>(c, tolerance, sort);
        };
        Solved s = solve({2, -3, 1}, 1e-12, false);
        EXPECT_EQ(s.status, 0);
        ASSERT_EQ(s.count, 2u);
        ExpectRootBits(s.roots[0], 2, 0);
        ExpectRootBits(s.roots[1], 1, 0);

        s = solve({2, -3, 1}, 1e-12, true);
        ASSERT_EQ(s.count, 2u);
        ExpectRootBits(s.roots[0], 1, 0);
        ExpectRootBits(s.roots[1], 2, 0);

        // m = -0.5 x 0 is -0.
        s = solve({1, 0, 1}, 1e-12, false);
        ASSERT_EQ(s.count, 2u);
        ExpectRootBits(s.roots[0], -0.0, 1);
        ExpectRootBits(s.roots[1], -0.0, -1);

        s = solve({3, 2}, 1e-12, false);
        ASSERT_EQ(s.count, 1u);
        ExpectRootBits(s.roots[0], -1.5, 0);

        s = solve({5}, 1e-12, true);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.count, 0u);

        // A coefficient equal to the tolerance counts as zero.
        s = solve({2, -3, 1, 1e-12}, 1e-12, false);
        ASSERT_EQ(s.count, 2u);
        ExpectRootBits(s.roots[0], 2, 0);
    }
}

TEST(FtrSolveLowDegree, ZeroRootsAndDuplicates)
{
    Solved s = Solve<4>({0, 0, 0, 0, 1}, 1e-12, false);
    EXPECT_EQ(s.status, 0);
    ASSERT_EQ(s.count, 4u);
    for (int k = 0; k < 4; ++k)
        ExpectRootBits(s.roots[k], 0, 0);
    s = Solve<4>({0, 0, 0, 0, 1}, 1e-12, true);
    ASSERT_EQ(s.count, 1u);
    ExpectRootBits(s.roots[0], 0, 0);

    // z^2 (z - 2): the zero roots come last, or once and sorted.
    s = Solve<100>({0, 0, -2, 1}, 1e-12, false);
    ASSERT_EQ(s.count, 3u);
    ExpectRootBits(s.roots[0], 2, 0);
    ExpectRootBits(s.roots[1], 0, 0);
    ExpectRootBits(s.roots[2], 0, 0);
    s = Solve<100>({0, 0, -2, 1}, 1e-12, true);
    ASSERT_EQ(s.count, 2u);
    ExpectRootBits(s.roots[0], 0, 0);
    ExpectRootBits(s.roots[1], 2, 0);

    // A double root: sorting keeps one of the two equal roots.
    s = Solve<2>({1, -2, 1}, 1e-12, false);
    ASSERT_EQ(s.count, 2u);
    ExpectRootBits(s.roots[0], 1, 0);
    ExpectRootBits(s.roots[1], 1, 0);
    s = Solve<2>({1, -2, 1}, 1e-12, true);
    ASSERT_EQ(s.count, 1u);
    ExpectRootBits(s.roots[0], 1, 0);
    // A nearly double root stays two roots.
    s = Solve<2>({1.0000000001, -2, 1}, 1e-12, true);
    EXPECT_EQ(s.count, 2u);
}

TEST(FtrSolveLowDegree, MoreThanFourRootsWriteNothing)
{
    Solved s = Solve<100>(FromRoots({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}), 1e-12, false);
    EXPECT_EQ(s.status, FTR_LOW_DEGREE_TOO_MANY_ROOTS);
    EXPECT_EQ(s.count, 9999u);
    for (const FtrComplex& r : s.roots)
        ExpectRootBits(r, 123, 456);

    // Three zero roots below a cubic are fine: six roots in all.
    s = Solve<100>({0, 0, 0, -6, 11, -6, 1}, 1e-12, false);
    EXPECT_EQ(s.status, 0);
    ASSERT_EQ(s.count, 6u);
    ExpectSameRoots(s.roots, 6, {{3, 0}, {2, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}}, 1e-14);
}

TEST(FtrSolveLowDegree, NearlyCancellingQuadraticIsPolished)
{
    // z^2 - 1e8 z + 1: the small root (1e8 - sqrt(1e16 - 4)) / 2 = 1e-8 + 1e-24 loses every
    // digit to cancellation without the Newton step.
    Solved s = Solve<2>({1, -1e8, 1}, 1e-12, false);
    ASSERT_EQ(s.count, 2u);
    EXPECT_DOUBLE_EQ(s.roots[0].re, 1e8);
    EXPECT_NEAR(s.roots[1].re, 1e-8, 1e-8 * 1e-14);
    // With m < 0 the first root is the small one.
    s = Solve<2>({1, 1e8, 1}, 1e-12, false);
    EXPECT_NEAR(s.roots[0].re, -1e-8, 1e-8 * 1e-14);
    EXPECT_DOUBLE_EQ(s.roots[1].re, -1e8);
}

TEST(FtrSolveCubic, BranchesOfTheCases)
{
    FtrComplex roots[4];
    // Trigonometric: 3, 2, 1 in this order.
    ASSERT_EQ(SolveCubic(Polynomial<3>({-6, 11, -6, 1}), roots, 0), 3u);
    EXPECT_NEAR(roots[0].re, 3, 1e-15);
    EXPECT_NEAR(roots[1].re, 2, 1e-15);
    EXPECT_NEAR(roots[2].re, 1, 1e-15);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(roots[k].im, 0.0);

    // Cardano: the real root first, then the pair with the positive imaginary part.
    ASSERT_EQ(SolveCubic(Polynomial<3>({-1, 0, 0, 1}), roots, 0), 3u);
    EXPECT_EQ(roots[0].re, 1.0);
    EXPECT_EQ(roots[0].im, 0.0);
    EXPECT_NEAR(roots[1].re, -0.5, 1e-15);
    EXPECT_NEAR(roots[1].im, std::sqrt(3.0) / 2, 1e-15);
    EXPECT_EQ(roots[2].re, roots[1].re);
    EXPECT_EQ(roots[2].im, -roots[1].im);

    // Triple root.
    ASSERT_EQ(SolveCubic(Polynomial<3>({-1, 3, -3, 1}), roots, 0), 3u);
    for (int k = 0; k < 3; ++k)
        ExpectRootBits(roots[k], 1, 0);
}

TEST(FtrSolveCubic, TinyLeadingCoefficientPutsTheLargeRootLast)
{
    // 1e-10 z^3 + z^2 - 3z + 2: roots near 1 + 1e-10, 2 - 8e-10, and -1e10 - 3 + 7e-10.
    FtrComplex roots[4];
    ASSERT_EQ(SolveCubic(Polynomial<3>({2, -3, 1, 1e-10}), roots, 0), 3u);
    EXPECT_NEAR(roots[2].re, -1e10 - 3, 1e10 * 1e-15);
    EXPECT_EQ(roots[2].im, 0.0);
    ExpectSameRoots(roots, 2, {{1 + 1e-10, 0}, {2 - 8e-10, 0}}, 1e-13);

    // Quadratic roots too large beside the large one: the general branches take over.
    const std::vector<FtrComplex> spread = {{1000, 0}, {2000, 0}, {-1e10 - 3000, 0}};
    const uint32_t count = SolveCubic(Polynomial<3>(FromRoots(spread, 1e-10)), roots, 0);
    ExpectSameRoots(roots, count, spread, 1e-12);
}

TEST(FtrSolveCubic, RootsKnownByConstruction)
{
    // Tolerances follow the conditioning: about eps / |p'(root)| for simple roots, the
    // square root of eps for double roots.
    const RootCase cases[] = {
        {"three real", {{-2, 0}, {0.5, 0}, {7, 0}}, 1e-14},
        {"double root", {{1, 0}, {1, 0}, {2, 0}}, 1e-7},
        {"double root below", {{-3, 0}, {0.25, 0}, {0.25, 0}}, 1e-7},
        {"nearly equal", {{1, 0}, {1 + 1e-3, 0}, {1 - 1e-3, 0}}, 1e-8},
        {"triple at one half", {{0.5, 0}, {0.5, 0}, {0.5, 0}}, 1e-12},
        {"small root and a double one", {{1e-7, 0}, {1, 0}, {1, 0}}, 1e-7},
        {"mirrored", {{-1e-7, 0}, {-1, 0}, {-1, 0}}, 1e-7},
        {"real and pair", {{1, 0}, {-1, 2}, {-1, -2}}, 1e-14},
        {"pair near the circle", {{0.3, 0}, {0.6, 0.79}, {0.6, -0.79}}, 1e-14},
        {"spread", {{1e-3, 0}, {1, 0}, {1e3, 0}}, 1e-13},
    };
    for (const RootCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<double> coefficients = FromRoots(c.roots);
        FtrComplex roots[4];
        const uint32_t count3 = SolveCubic(Polynomial<3>(coefficients), roots, 0);
        ExpectSameRoots(roots, count3, c.roots, c.tolerance);
        // The large container and a shifted start give the same roots.
        std::vector<double> shifted(2, 0.0);
        shifted.insert(shifted.end(), coefficients.begin(), coefficients.end());
        FtrComplex roots100[4];
        const uint32_t count100 = SolveCubic(Polynomial<100>(shifted), roots100, 2);
        ExpectSameRoots(roots100, count100, c.roots, c.tolerance);
    }
}

TEST(FtrSolveQuartic, BiquadraticBranchIsNotPolished)
{
    FtrComplex roots[4];
    ASSERT_EQ(SolveQuartic(Polynomial<4>({-1, 0, 0, 0, 1}), roots, 0), 4u);
    // The tiny real parts come from the square root of a negative real number.
    ExpectRootBits(roots[0], 1, 0);
    ExpectRootBits(roots[1], 6.123233995736766e-17, 1);
    ExpectRootBits(roots[2], -1, -0.0);
    ExpectRootBits(roots[3], -6.123233995736766e-17, -1);
}

TEST(FtrSolveQuartic, RootsKnownByConstruction)
{
    const RootCase cases[] = {
        {"shifted biquadratic", {{1, 0}, {-3, 0}, {-1, 2}, {-1, -2}}, 1e-14},
        {"four real", {{1, 0}, {2, 0}, {4, 0}, {-0.5, 0}}, 1e-13},
        {"pair and two reals", {{0, 1}, {0, -1}, {2, 0}, {5, 0}}, 1e-13},
        {"two pairs inside the circle",
         {{0.9 * std::cos(0.3), 0.9 * std::sin(0.3)},
          {0.9 * std::cos(0.3), -0.9 * std::sin(0.3)},
          {0.8 * std::cos(0.5), 0.8 * std::sin(0.5)},
          {0.8 * std::cos(0.5), -0.8 * std::sin(0.5)}},
         1e-13},
        {"band-pass like pairs", {{0.99, 0.05}, {0.99, -0.05}, {0.98, 0.08}, {0.98, -0.08}}, 1e-9},
        {"double root", {{1, 0}, {1, 0}, {2, 0}, {3, 0}}, 1e-7},
        {"two double roots", {{0.5, 0}, {0.5, 0}, {-0.7, 0}, {-0.7, 0}}, 1e-7},
    };
    for (const RootCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<double> coefficients = FromRoots(c.roots);
        FtrComplex roots[4];
        ASSERT_EQ(SolveQuartic(Polynomial<4>(coefficients), roots, 0), 4u);
        ExpectSameRoots(roots, 4, c.roots, c.tolerance);

        // As the band design calls it: count preset, no sorting; the large container
        // evaluates the same coefficients to the same bits.
        Solved s4 = Solve<4>(coefficients, 1e-12, false);
        Solved s100 = Solve<100>(coefficients, 1e-12, false);
        EXPECT_EQ(s4.status, 0);
        ASSERT_EQ(s4.count, 4u);
        ASSERT_EQ(s100.count, 4u);
        for (int k = 0; k < 4; ++k)
        {
            ExpectRootBits(s100.roots[k], s4.roots[k].re, s4.roots[k].im);
            ExpectRootBits(s4.roots[k], roots[k].re, roots[k].im);
        }
    }
}

TEST(FtrPolishRoot, RealNewtonSteps)
{
    const CFtrPolynomial<2> p{{6, -5, 1}};  // (z - 2)(z - 3)
    double x = 2.1;
    PolishRoot(p, x, 1, 20);
    EXPECT_NEAR(x, 2.0, 1e-15);

    x = 2.1;
    PolishRoot(p, x, 1, 0);
    EXPECT_EQ(x, 2.1);

    // One step of multiplicity 2 on (z - 1)^2 lands on the root.
    const CFtrPolynomial<2> square{{1, -2, 1}};
    x = 1.5;
    PolishRoot(square, x, 2, 1);
    EXPECT_EQ(x, 1.0);

    // A step that does not lower |p| is not taken: at the flat top of -(z - 1)^2 + 1.
    const CFtrPolynomial<2> hill{{0, 2, -1}};
    x = 1.0;
    PolishRoot(hill, x, 1, 20);
    EXPECT_EQ(x, 1.0);
}

TEST(FtrPolishRoot, ComplexNewtonSteps)
{
    const CFtrPolynomial<2> p{{1, 0, 1}};  // z^2 + 1
    FtrComplex z = {0.1, 1.1};
    PolishRoot(p, z, 1, 20);
    EXPECT_NEAR(z.re, 0.0, 1e-15);
    EXPECT_NEAR(z.im, 1.0, 1e-15);

    // One step: z - (z^2 + 1) / (2z) = (z - 1/z) / 2.
    const FtrComplex start = {0.1, 1.1};
    z = start;
    PolishRoot(p, z, 1, 1);
    const double d = start.re * start.re + start.im * start.im;
    EXPECT_NEAR(z.re, (start.re - start.re / d) / 2, 1e-15);
    EXPECT_NEAR(z.im, (start.im + start.im / d) / 2, 1e-15);

    z = start;
    PolishRoot(p, z, 1, 0);
    EXPECT_EQ(z.re, start.re);
    EXPECT_EQ(z.im, start.im);

    // At a root nothing moves.
    z = {0, 1};
    PolishRoot(p, z, 1, 20);
    EXPECT_EQ(z.re, 0.0);
    EXPECT_EQ(z.im, 1.0);
}
