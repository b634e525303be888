#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "HcFtrRootFinder.h"
#include "HcFtrRootFinderProbe.h"
#include "NumericsTestSupport.h"

using NumericsTest::Array;
using NumericsTest::FromRoots;
using NumericsTest::Polynomial;

namespace
{
struct CBesselRoot
{
    int order;
    double re;
    double im;
    double condition;  // relative condition number of the root
};

// High-precision roots of the reverse Bessel polynomials, from Data/make_bessel_roots.py.
const CBesselRoot kBesselRoots[] = {
#include "Data/BesselRoots.inc"
};

double Modulus(const FtrComplex& z) { return std::hypot(z.re, z.im); }

// Coefficients of the reverse Bessel polynomial, highest power first, by the ratio of
// neighbouring terms: a_i = a_(i-1) (n + i)(n - i + 1) / (2 i).
std::vector<double> BesselPolynomial(int n)
{
    std::vector<double> c(1, 1.0);
    for (int i = 1; i <= n; ++i)
        c.push_back(c.back() * (n + i) * (n - i + 1) / (2.0 * i));
    return c;
}

// Highest power first, as PolynomialRoots takes them, from lowest-first coefficients.
std::vector<double> HighestFirst(std::vector<double> ascending)
{
    std::reverse(ascending.begin(), ascending.end());
    return ascending;
}

class FtrRootFinderTest : public NumericsTest::CAllocatorFixture
{
protected:
    static std::vector<FtrComplex> Roots(const std::vector<double>& highestFirst)
    {
        CFtrArray<FtrComplex> roots;
        PolynomialRoots(roots, Array(highestFirst));
        return std::vector<FtrComplex>(roots.begin(), roots.end());
    }

    // Every expected root has a found root within tolerance (relative to max(1, |root|)),
    // and the counts agree.
    static void ExpectRootsNear(const std::vector<FtrComplex>& found, const std::vector<FtrComplex>& expected,
                                double tolerance)
    {
        ASSERT_EQ(found.size(), expected.size());
        std::vector<bool> used(found.size(), false);
        for (const FtrComplex& root : expected)
        {
            size_t nearest = found.size();
            double distance = 1e300;
            for (size_t k = 0; k < found.size(); ++k)
            {
                const double d = std::hypot(found[k].re - root.re, found[k].im - root.im);
                if (!used[k] && d < distance)
                {
                    distance = d;
                    nearest = k;
                }
            }
            ASSERT_LT(nearest, found.size());
            used[nearest] = true;
            EXPECT_LE(distance, tolerance * std::max(1.0, Modulus(root)))
                << "root (" << root.re << ", " << root.im << ")";
        }
    }

    // Conjugate pairs first, positive imaginary part first, then the real roots, then zeros.
    static void ExpectPairedLayout(const std::vector<FtrComplex>& roots)
    {
        size_t k = 0;
        while (k < roots.size() && roots[k].im != 0.0)
        {
            ASSERT_LT(k + 1, roots.size());
            EXPECT_GT(roots[k].im, 0.0) << k;
            EXPECT_NEAR(roots[k].re, roots[k + 1].re, 1e-12) << k;
            EXPECT_NEAR(roots[k].im, -roots[k + 1].im, 1e-12) << k;
            k += 2;
        }
        bool zeros = false;
        for (; k < roots.size(); ++k)
        {
            EXPECT_EQ(roots[k].im, 0.0) << k;
            if (roots[k].re == 0.0)
                zeros = true;
            else
            {
                EXPECT_FALSE(zeros) << "a non-zero root after the zero roots at " << k;
            }
        }
    }
};

struct CRootCase
{
    const char* name;
    std::vector<double> coefficients;  // highest power first
    std::vector<FtrComplex> roots;     // exactly, in this order
};
}  // namespace

TEST_F(FtrRootFinderTest, SmallAndDegenerateInputsGiveTheirExactRoots)
{
    const double z = 0.0;
    const std::vector<CRootCase> cases = {
        {"empty", {}, {}},
        {"[0]", {0}, {{0, 0}}},
        {"[0,0,0]", {0, 0, 0}, {{0, 0}, {0, 0}, {0, 0}}},
        {"[0,5]", {0, 5}, {}},
        {"[2,-4]", {2, -4}, {{2, 0}}},
        {"[7]", {7}, {}},
        // -0.5 x 0 makes the real parts negative zeros.
        {"z^2+1", {1, 0, 1}, {{-z, 1}, {-z, -1}}},
        {"z^3", {1, 0, 0, 0}, {{0, 0}, {0, 0}, {0, 0}}},
        // The zero leading coefficient stays: n - 1 = 3 entries.
        {"0z^3+z^2-3z+2", {0, 1, -3, 2}, {{2, 0}, {1, 0}, {0, 0}}},
        // Below degree 2 the closed form finishes at once.
        {"0z^3+0z^2+2z+4", {0, 0, 2, 4}, {{-2, 0}, {0, 0}, {0, 0}}},
        {"0z^2+0z+5", {0, 0, 5}, {{0, 0}, {0, 0}}},
        // Every root is a zero root: the extraction strips them all.
        {"z^6", {1, 0, 0, 0, 0, 0, 0}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"z^6-z^5", {1, -1, 0, 0, 0, 0, 0}, {{1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const CRootCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<FtrComplex> roots = Roots(c.coefficients);
        ASSERT_EQ(roots.size(), c.roots.size());
        for (size_t k = 0; k < roots.size(); ++k)
        {
            EXPECT_BITS_EQ(roots[k].re, c.roots[k].re);
            EXPECT_BITS_EQ(roots[k].im, c.roots[k].im);
        }
    }
}

TEST_F(FtrRootFinderTest, AFailedSearchGivesZeroRootsNeverAPartialList)
{
    // (z^2 - 1)^3: triple roots, and no linear term, so every shift circle has radius 0.
    const std::vector<double> coefficients = {1, 0, -3, 0, 3, 0, -1};
    {
        CFtrPolyRootFinder finder(Polynomial<100>(HighestFirst(coefficients)), 1e-10, 1e-16, true);
        ASSERT_EQ(finder.Result(), FTR_ROOTS_NO_CONVERGENCE);
    }
    const std::vector<FtrComplex> roots = Roots(coefficients);
    ASSERT_EQ(roots.size(), 6u);
    for (const FtrComplex& root : roots)
    {
        EXPECT_EQ(root.re, 0.0);
        EXPECT_EQ(root.im, 0.0);
    }

    // More coefficients than the finder holds are refused the same way.
    std::vector<double> tooMany(FTR_ROOTS_MAX_DEGREE + 2, 0.0);
    tooMany[0] = 1.0;
    tooMany.back() = -1.0;
    const std::vector<FtrComplex> refused = Roots(tooMany);
    ASSERT_EQ(refused.size(), FTR_ROOTS_MAX_DEGREE + 1);
    for (const FtrComplex& root : refused)
        EXPECT_EQ(Modulus(root), 0.0);
}

TEST_F(FtrRootFinderTest, ExtractsOneRootOrFactorAtATimeDownToFourRoots)
{
    // Degree 4 goes straight to the closed form, degree 5 extracts exactly once.
    const std::vector<FtrComplex> five = {{-1, 2}, {-1, -2}, {3, 0}, {-4, 0}, {0.5, 0}};
    const std::vector<FtrComplex> four(five.begin(), five.begin() + 4);
    {
        CFtrPolyRootFinder finder(Polynomial<100>(FromRoots(four)), 1e-10, 1e-16, true);
        EXPECT_EQ(finder.Result(), 0);
        EXPECT_EQ(finder.Counters().extractions, 0u);
        EXPECT_EQ(finder.ComplexCount(), 4u);
    }
    {
        CFtrPolyRootFinder finder(Polynomial<100>(FromRoots(five)), 1e-10, 1e-16, true);
        EXPECT_EQ(finder.Result(), 0);
        EXPECT_EQ(finder.Counters().extractions, 1u);
        EXPECT_EQ(finder.RealCount() + finder.ComplexCount(), 5u);
    }
    ExpectRootsNear(Roots(HighestFirst(FromRoots(five))), five, 1e-13);
}

TEST_F(FtrRootFinderTest, LargeRootsAreFoundOnTheScaledPolynomialAndScaledBack)
{
    const std::vector<FtrComplex> roots = {{100, 0}, {101, 0}, {-99, 3}, {-99, -3}, {102, 0}};
    const std::vector<double> ascending = FromRoots(roots);
    const size_t n = ascending.size() - 1;
    // The bound of the root moduli, and the scale 0.1 g it gives.
    double g = 0.0;
    for (size_t i = 1; i <= n; ++i)
        g = std::max(g, std::pow(std::fabs(ascending[n - i] / ascending[n]), 1.0 / static_cast<double>(i)));
    g *= 2.0;
    ASSERT_GT(g, 10.0);
    const double e = 0.1 * g;

    CFtrPolyRootFinderProbe probe(Polynomial<100>(ascending));
    probe.Search(true);
    ASSERT_EQ(probe.Finder().Result(), 0);
    // The polynomial left for the closed form has the found roots divided by e as its roots.
    const CFtrPolynomial<100>& rest = probe.P();
    for (uint32_t k = 0; k < probe.ComplexCount(); ++k)
    {
        const FtrComplex root = probe.Finder().ComplexRoots()[k];
        const FtrComplex scaled = {root.re / e, root.im / e};
        EXPECT_LT(Modulus(rest.Evaluate(scaled)), 1e-12) << k;
        EXPECT_GT(Modulus(rest.Evaluate(root)), 1.0) << k;
    }
    // The three real roots one apart have a condition number of about 4e4.
    ExpectRootsNear(Roots(HighestFirst(ascending)), roots, 1e-11);

    // Roots so large that e^k overflows for k far above the degree: the zero coefficients
    // up there must not turn into NaN.
    const std::vector<FtrComplex> huge = {{2e4, 0}, {2.1e4, 0}, {-1.9e4, 300}, {-1.9e4, -300}, {2.2e4, 0}};
    ExpectRootsNear(Roots(HighestFirst(FromRoots(huge))), huge, 1e-12);
}

TEST_F(FtrRootFinderTest, MixedRootsComeBackAccurateAndPaired)
{
    // z^2 (z - 2)(z^2 + 2z + 5)(z + 0.5)
    const std::vector<FtrComplex> mixed = {{0, 0}, {0, 0}, {2, 0}, {-1, 2}, {-1, -2}, {-0.5, 0}};
    const std::vector<FtrComplex> found = Roots(HighestFirst(FromRoots(mixed)));
    ExpectRootsNear(found, mixed, 1e-12);
    ExpectPairedLayout(found);
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found[0].im, 2.0);

    // (z - 1.5)^2 (z + 2)(z^2 + z + 1): the double root is only good to about sqrt(eps).
    const double h = std::sqrt(0.75);
    const std::vector<FtrComplex> doubled = {{1.5, 0}, {1.5, 0}, {-2, 0}, {-0.5, h}, {-0.5, -h}};
    ExpectRootsNear(Roots(HighestFirst(FromRoots(doubled))), doubled, 1.5e-8);

    // Ten well separated real roots, and a polynomial with three quadratic factors.
    std::vector<FtrComplex> ten;
    for (int k = 1; k <= 10; ++k)
        ten.push_back({-0.3 * k, 0.0});
    ExpectRootsNear(Roots(HighestFirst(FromRoots(ten))), ten, 1e-9);
    const std::vector<FtrComplex> pairs = {{-1, 1},   {-1, -1},  {0.5, 2}, {0.5, -2},
                                           {-2, 0.5}, {-2, -0.5}, {1, 0}};
    const std::vector<FtrComplex> pairsFound = Roots(HighestFirst(FromRoots(pairs)));
    ExpectRootsNear(pairsFound, pairs, 1e-12);
    ExpectPairedLayout(pairsFound);
}

TEST_F(FtrRootFinderTest, BesselPolynomialRootsMatchTheHighPrecisionReference)
{
    for (int n = 1; n <= 20; ++n)
    {
        SCOPED_TRACE(n);
        std::vector<FtrComplex> expected;
        double condition = 0.0;
        for (const CBesselRoot& root : kBesselRoots)
        {
            if (root.order != n)
                continue;
            expected.push_back({root.re, root.im});
            condition = std::max(condition, root.condition);
        }
        ASSERT_EQ(expected.size(), static_cast<size_t>(n));

        const std::vector<FtrComplex> found = Roots(BesselPolynomial(n));
        ASSERT_EQ(found.size(), expected.size());
        const double tolerance = condition * 1e-15;
        for (const FtrComplex& root : expected)
        {
            double distance = 1e300;
            for (const FtrComplex& z : found)
                distance = std::min(distance, std::hypot(z.re - root.re, z.im - root.im));
            EXPECT_LE(distance / Modulus(root), tolerance) << "root (" << root.re << ", " << root.im << ")";
        }
        // n / 2 conjugate pairs, and the real root of an odd order last.
        ExpectPairedLayout(found);
        for (size_t k = 0; k + 1 < static_cast<size_t>(n); k += 2)
            EXPECT_GT(found[k].im, 0.0) << k;
        if (n % 2 == 1)
        {
            EXPECT_LT(found.back().re, 0.0);
        }
    }
}

TEST_F(FtrRootFinderTest, VariableShiftPassesStayWithinTheLimitPerFixedShiftSuccess)
{
    std::vector<std::vector<double>> polynomials;
    for (int n = 5; n <= 20; ++n)
        polynomials.push_back(HighestFirst(BesselPolynomial(n)));
    polynomials.push_back(HighestFirst(FromRoots({{1, 0}, {1, 0}, {1, 0}, {-1, 0}, {-1, 0}, {-1, 2}, {-1, -2}})));
    polynomials.push_back(HighestFirst(FromRoots({{1, 1e-6}, {1, -1e-6}, {-2, 0}, {3, 0}, {0.5, 4}, {0.5, -4}})));
    std::vector<double> ascending(31);
    for (size_t k = 0; k < ascending.size(); ++k)
        ascending[k] = std::sin(1.0 + 3.7 * static_cast<double>(k));  // roots near the unit circle
    polynomials.push_back(ascending);

    uint32_t failures = 0;
    for (const std::vector<double>& lowestFirst : polynomials)
    {
        std::vector<double> c = lowestFirst;
        CFtrPolyRootFinder finder(Polynomial<100>(c), 1e-10, 1e-16, true);
        EXPECT_LE(finder.Counters().mostPasses, 100u);
        if (finder.Result() != 0)
            ++failures;
    }
    EXPECT_EQ(failures, 0u);

    // A search that fails runs into the limit after every fixed-shift success, and no further.
    CFtrPolyRootFinder failing(Polynomial<100>({-1, 0, 3, 0, -3, 0, 1}), 1e-10, 1e-16, true);
    EXPECT_EQ(failing.Result(), FTR_ROOTS_NO_CONVERGENCE);
    EXPECT_GE(failing.Counters().fixedShiftSuccesses, 1u);
    EXPECT_EQ(failing.Counters().mostPasses, 100u);
}

TEST_F(FtrRootFinderTest, ResultArraysThatFindNoMemoryRaiseAndLeakNothing)
{
    const std::vector<double> bessel = BesselPolynomial(7);
    ExpectEveryFailureRaisesWithoutLeak([&]() {
        CFtrArray<FtrComplex> roots;
        PolynomialRoots(roots, Array(bessel));
        EXPECT_EQ(roots.Length(), 7u);
    });
}

// ---- Stages and variable-shift iterations, one at a time ----------------------------------

TEST(FtrRootFinderStages, RootModulusBoundIsThePositiveRootOfTheCauchyPolynomial)
{
    // P = (z - 2)(z - 3)(z - 4): q = z^3 + 9 z^2 + 26 z - 24, its positive root by bisection.
    CFtrPolyRootFinderProbe probe(Polynomial<100>({-24, 26, -9, 1}));
    EXPECT_EQ(probe.RootModulusBound(), 0);
    double lo = 0.0;
    double hi = 2.0;
    for (int k = 0; k < 200; ++k)
    {
        const double mid = 0.5 * (lo + hi);
        ((mid * mid + 9.0 * mid + 26.0) * mid - 24.0 < 0.0 ? lo : hi) = mid;
    }
    EXPECT_NEAR(probe.Bound(), lo, 1e-12);
    EXPECT_LE(probe.Bound(), 2.0);

    // No linear term: the Newton start has no slope, the bound is 0.
    CFtrPolyRootFinderProbe flat(Polynomial<100>({1, 0, 0, 1}));
    EXPECT_EQ(flat.RootModulusBound(), FTR_ROOTS_NO_CONVERGENCE);
    EXPECT_EQ(flat.Bound(), 0.0);
}

TEST(FtrRootFinderStages, FixedShiftWithoutIterationsFails)
{
    CFtrPolyRootFinderProbe probe(Polynomial<100>(FromRoots({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}})));
    probe.NoShiftStage();
    probe.Shift() = {0.5, 0.5};
    EXPECT_EQ(probe.FixedShiftStage(0), FTR_ROOTS_NO_CONVERGENCE);
    EXPECT_EQ(probe.FixedShiftStage(20), 0);
}

namespace
{
// A probe on P with K from the no-shift stage, ready for an iteration at the given shift.
CFtrPolyRootFinderProbe& Prepare(CFtrPolyRootFinderProbe& probe, const FtrComplex& shift)
{
    probe.NoShiftStage();
    probe.Shift() = shift;
    return probe;
}
}  // namespace

TEST(FtrRootFinderIterations, RealIterationFailsAtOnceWhereKVanishes)
{
    CFtrPolyRootFinderProbe probe(Polynomial<100>(FromRoots({{1, 0}, {2, 0}, {3, 0}})));
    probe.K() = CFtrPolynomial<100>{};
    probe.Shift() = {0.5, 0.25};
    EXPECT_EQ(probe.RealIteration(), FTR_ROOTS_NO_CONVERGENCE);
    EXPECT_EQ(probe.ConvergenceType(), CFtrPolyRootFinder::kFailed);
    EXPECT_EQ(probe.IterationCount(), 0u);
}

TEST(FtrRootFinderIterations, RealIterationAcceptsAnIterateWherePIsExactlyZero)
{
    // K = 1: the first iterate is Re(s - P(s)), and P(2) = 0 exactly.
    CFtrPolyRootFinderProbe probe(Polynomial<100>({6, -5, 1}));
    CFtrPolynomial<100> one;
    one[0] = 1.0;
    probe.K() = one;
    probe.Shift() = {2.0, 0.0};
    EXPECT_EQ(probe.RealIteration(), 0);
    EXPECT_EQ(probe.ConvergenceType(), CFtrPolyRootFinder::kRealRoot);
    EXPECT_EQ(probe.Shift().re, 2.0);
    EXPECT_EQ(probe.Shift().im, 0.0);
    EXPECT_EQ(probe.IterationCount(), 0u);
}

TEST(FtrRootFinderIterations, BothIterationsStopAtTheSharedLimit)
{
    const CFtrPolynomial<100> p = Polynomial<100>(FromRoots({{1, 0}, {2, 0}, {-1, 1}, {-1, -1}, {4, 0}}));
    {
        CFtrPolyRootFinderProbe probe(p);
        Prepare(probe, {0.9, 0.1}).IterationCount() = 100;
        EXPECT_EQ(probe.QuadraticIteration(), FTR_ROOTS_NO_CONVERGENCE);
        EXPECT_EQ(probe.ConvergenceType(), CFtrPolyRootFinder::kFailed);
        EXPECT_EQ(probe.IterationCount(), 100u);
    }
    {
        CFtrPolyRootFinderProbe probe(p);
        Prepare(probe, {0.9, 0.1}).IterationCount() = 100;
        EXPECT_EQ(probe.RealIteration(), FTR_ROOTS_NO_CONVERGENCE);
        EXPECT_EQ(probe.ConvergenceType(), CFtrPolyRootFinder::kFailed);
        EXPECT_EQ(probe.IterationCount(), 100u);
    }
}

TEST(FtrRootFinderIterations, QuadraticIterationPassesTwoDistinctRealRootsToTheRealIteration)
{
    // From s = 2 + 0.3j the shift quadratic heads for (z - 1)(z - 3), whose real roots differ.
    const CFtrPolynomial<100> p = Polynomial<100>(FromRoots({{1, 0}, {3, 0}, {10, 0}, {-7, 0}}));
    {
        CFtrPolyRootFinderProbe probe(p);
        EXPECT_EQ(Prepare(probe, {2.0, 0.3}).QuadraticIteration(), 0);
        EXPECT_EQ(probe.Counters().realIterations, 1u);
        EXPECT_EQ(probe.ConvergenceType(), CFtrPolyRootFinder::kRealRoot);
        EXPECT_NEAR(probe.Shift().re, 1.0, 1e-12);
    }
    {
        // Once the other iteration has been asked, the pass fails instead.
        CFtrPolyRootFinderProbe probe(p);
        Prepare(probe, {2.0, 0.3}).CrossCalled() = true;
        EXPECT_EQ(probe.QuadraticIteration(), FTR_ROOTS_NO_CONVERGENCE);
        EXPECT_EQ(probe.ConvergenceType(), CFtrPolyRootFinder::kFailed);
        EXPECT_EQ(probe.Counters().realIterations, 0u);
        EXPECT_EQ(probe.IterationCount(), 1u);
    }
}

TEST(FtrRootFinderIterations, QuadraticIterationFromARealShiftKeepsIteratingTheFactor)
{
    // s = (-1, 0) gives the shift quadratic (z + 1)^2: one root left after removing duplicates,
    // and it counts as both. The iteration goes on to z^2 + 2z + 5 by itself.
    CFtrPolyRootFinderProbe probe(Polynomial<100>(FromRoots({{-1, 2}, {-1, -2}, {3, 0}, {-4, 0}})));
    EXPECT_EQ(Prepare(probe, {-1.0, 0.0}).QuadraticIteration(), 0);
    EXPECT_EQ(probe.ConvergenceType(), CFtrPolyRootFinder::kQuadraticFactor);
    EXPECT_EQ(probe.Counters().realIterations, 0u);
    EXPECT_NEAR(probe.Shift().re, -1.0, 1e-12);
    EXPECT_NEAR(std::fabs(probe.Shift().im), 2.0, 1e-12);
}

TEST(FtrRootFinderIterations, RealIterationWithoutProgressHandsOverToTheQuadraticIteration)
{
    // A close pair -1 +- 0.1j and no real root near the shift: |P| stops falling, the real
    // iteration hands over at (l, 0), and the quadratic iteration finds the pair.
    CFtrPolyRootFinderProbe probe(Polynomial<100>(FromRoots({{-1, 0.1}, {-1, -0.1}, {3, 0}, {-4, 0}, {5, 0}})));
    EXPECT_EQ(Prepare(probe, {-0.5, 0.0}).RealIteration(), 0);
    EXPECT_TRUE(probe.HandedOver());
    EXPECT_EQ(probe.Counters().realIterations, 1u);
    EXPECT_EQ(probe.Counters().quadraticIterations, 1u);
    EXPECT_EQ(probe.ConvergenceType(), CFtrPolyRootFinder::kQuadraticFactor);
    EXPECT_NEAR(probe.Shift().re, -1.0, 1e-12);
    EXPECT_NEAR(std::fabs(probe.Shift().im), 0.1, 1e-12);
    EXPECT_LE(probe.IterationCount(), 100u);
}
