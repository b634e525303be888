/*
 * Finds the roots of a polynomial that is left with degree four or less once negligible top and
 * bottom coefficients are set aside. SolveLowDegree strips those and picks a closed formula;
 * SolveCubic and SolveQuartic read their coefficients from index j on. The quartic solves a
 * resolvent cubic, and the cubic may turn to the quadratic of SolveLowDegree. Where roots are
 * refined, PolishRoot works on the whole polynomial, the neglected coefficients included.
 */
#include "HcFtrLowDegree.h"

#include <algorithm>
#include <cmath>

#include "HcFtrBilinear.h"
#include "HcFtrRootOrder.h"

namespace
{
constexpr double kCubeRootPower = 0.3333333333333333;
constexpr double kSqrt3 = 1.732050807568877;
constexpr double kHalfSqrt3 = 0.8660254037844385;

// std::pow gives NaN for a negative base and a fractional exponent, so the sign is taken out
// first: -8 gives about -2.
inline double SignedCubeRoot(double y)
{
    return y >= 0.0 ? std::pow(y, kCubeRootPower) : -std::pow(-y, kCubeRootPower);
}

inline double SquaredModulus(const FtrComplex& z) { return z.re * z.re + z.im * z.im; }

inline FtrComplex Scaled(double factor, const FtrComplex& z) { return {factor * z.re, factor * z.im}; }
}  // namespace

// Newton's method for a root of multiplicity m; the factor m keeps the fast convergence that a
// plain step loses at a multiple root. For (x - 1)^2 at 1.1 the step is -2 x 0.01 / 0.2 = -0.1,
// straight to the root. A step that does not lower |p| is dropped.
template <size_t N>
void PolishRoot(const CFtrPolynomial<N>& polynomial, double& root, uint32_t multiplicity, uint32_t stepCap)
{
    const double m = static_cast<double>(multiplicity);
    double x = root;
    double v = polynomial.Evaluate(x);
    for (uint32_t steps = 0; steps < stepCap;)
    {
        if (v == 0.0)
            break;
        const double p1 = polynomial.EvaluateDerivative(x);
        if (p1 == 0.0)
            break;
        const double delta = -m * v / p1;
        const double next = polynomial.Evaluate(x + delta);
        if (std::fabs(next) >= std::fabs(v))
            break;
        x = x + delta;
        ++steps;
        if (std::fabs(next) > 1e15 * std::fabs(delta))
            break;
        v = next;
    }
    root = x;
}

// The same iteration in the complex plane. Moduli are compared squared, so 1e15 in the last test
// means a ratio of about 3e7 between the moduli, and this version can stop sooner than the real
// one.
template <size_t N>
void PolishRoot(const CFtrPolynomial<N>& polynomial, FtrComplex& root, uint32_t multiplicity, uint32_t stepCap)
{
    const double m = static_cast<double>(multiplicity);
    FtrComplex z = root;
    FtrComplex v = polynomial.Evaluate(z);
    if (stepCap == 0)
        return;
    uint32_t steps = 0;
    while (v.re != 0.0 || v.im != 0.0)
    {
        const FtrComplex p1 = polynomial.EvaluateDerivative(z);
        if (p1.re == 0.0 && p1.im == 0.0)
            break;
        FtrComplex delta = Scaled(-m, v);
        ComplexDivide(delta, p1);
        const FtrComplex next = polynomial.Evaluate(z + delta);
        if (SquaredModulus(v) <= SquaredModulus(next))
            break;
        z = z + delta;
        ++steps;
        if (SquaredModulus(next) > 1e15 * SquaredModulus(delta) || steps == stepCap)
            break;
        v = next;
    }
    root = z;
}

// Coefficients run from the constant upwards, and each one stripped at the bottom stands for a
// root at zero. With more than four degrees left only status is written. Unsorted, roots must have
// room for up to N entries, multiples repeated: x^2 (x - 1)^3 gives 1, 1, 1, 0, 0; sorted, it
// gives 0 and 1 once each.
template <size_t N>
void SolveLowDegree(const CFtrPolynomial<N>& polynomial, int32_t& status, FtrComplex* roots, uint32_t& count,
                    const double& tolerance, bool sort)
{
    // Written as a negation so that a NaN coefficient counts as nonzero.
    auto nonZero = [&](size_t k) { return !(std::fabs(polynomial[k]) <= tolerance); };
    size_t i = N;
    while (i > 0 && !nonZero(i))
        --i;
    size_t j = 0;
    while (j < i && !nonZero(j))
        ++j;
    if (i - j > 4)
    {
        status = FTR_LOW_DEGREE_TOO_MANY_ROOTS;
        return;
    }
    const double* c = &polynomial.m_c[j];
    uint32_t found = 0;
    switch (i - j)
    {
    case 1:
        roots[0] = {-c[0] / c[1], 0.0};
        found = 1;
        break;
    case 2:
    {
        // For x^2 - 3x + 2: e = -3, d = 2.25 - 2 = 0.25, m = 1.5 and s = 0.5, hence 2 and 1.
        const double e = c[1] / c[2];
        const double d = e * 0.25 * e - c[0] / c[2];
        const double m = -0.5 * e;
        if (d >= 0.0)
        {
            const double s = std::sqrt(d);
            roots[0] = {s + m, 0.0};
            roots[1] = {m - s, 0.0};
            // Nearly cancelling: the smaller root has lost its digits.
            if (NearlyEqual(std::fabs(m), s, 1e-5, 0.0))
                PolishRoot(polynomial, roots[m < 0.0 ? 0 : 1], 1, 20);
        }
        else
        {
            const double s = std::sqrt(-d);
            roots[0] = {m, s};
            roots[1] = {m, -s};
        }
        found = 2;
        break;
    }
    case 3:
        if constexpr (N >= 3)
            found = SolveCubic(polynomial, roots, static_cast<uint32_t>(j));
        break;
    case 4:
        if constexpr (N >= 4)
            found = SolveQuartic(polynomial, roots, static_cast<uint32_t>(j));
        break;
    default:
        break;
    }
    const size_t zeroRoots = sort && j > 0 ? 1 : j;
    for (size_t k = 0; k < zeroRoots; ++k)
        roots[found++] = {0.0, 0.0};
    if (sort && found != 0)
    {
        SortAscending(roots, roots + found);
        uint32_t kept = 1;
        // Equal roots are neighbours after the sort, so comparing with the last one kept is
        // enough. Only exact equality merges.
        for (uint32_t k = 1; k < found; ++k)
        {
            if (roots[k].re == roots[kept - 1].re && roots[k].im == roots[kept - 1].im)
                continue;
            roots[kept++] = roots[k];
        }
        found = kept;
    }
    count = found;
    status = 0;
}

// Returns the number of roots written, multiples repeated; c3 must not be zero. The sign of g =
// b^2 + e^3 chooses the form: positive for one real root and a complex pair, negative for three
// real roots. The nearly multiple cases come first, because there rounding would decide that sign.
template <size_t N>
uint32_t SolveCubic(const CFtrPolynomial<N>& polynomial, FtrComplex* roots, uint32_t j)
{
    static_assert(N >= 3, "a cubic needs four coefficients");
    const double c0 = polynomial[j];
    const double c1 = polynomial[j + 1];
    const double c2 = polynomial[j + 2];
    const double c3 = polynomial[j + 3];

    // Depressed cubic y^3 + 3e y + 2b with x = y + d.
    const double a = 1.0 / (3.0 * c3);
    const double d = -c2 * a;
    const double e = (c1 - c2 * c2 * a) * a;
    const double e3 = e * e * e;
    const double b = ((c2 * c2 * a - 1.5 * c1) * c2 * a + 1.5 * c0) * a;
    const double f = b * b;
    double g = f + e3;
    // The same value without the cancellation of f + e^3.
    auto exactG = [&]() {
        return (((3.0 * c2 * c0 - 0.75 * (c1 * c1)) * (c2 * c2) * a - 4.5 * c2 * c1 * c0 + c1 * c1 * c1) * a +
                2.25 * (c0 * c0)) *
               (a * a);
    };
    if (f > std::fabs(g) * 1e10)
        g = exactG();

    if (f > std::fabs(g) * 1e14 && std::fabs(c2) > std::fabs(c3) * 1e6)
    {
        // A tiny leading coefficient: one root near -c2/c3, the others from the quadratic.
        double x = -c2 / c3;
        PolishRoot(polynomial, x, 1, 30);
        const CFtrPolynomial<2> quadratic{{c0, c1, c2}};
        int32_t status = 0;
        uint32_t k = 0;
        SolveLowDegree(quadratic, status, roots, k, 0.0, false);
        if (k == 0)
        {
            roots[0] = {x, 0.0};
            return 1;
        }
        bool small = true;
        for (uint32_t r = 0; r < k; ++r)
        {
            PolishRoot(polynomial, roots[r], 1, 20);
            if (!(SquaredModulus(roots[r]) < std::fabs(x) * 1e-6))
                small = false;
        }
        // Otherwise the general forms below overwrite the roots written so far.
        if (small)
        {
            roots[k] = {x, 0.0};
            return k + 1;
        }
        g = exactG();
    }

    // Both e and b are lost in the rounding of their own terms, which leaves y^3 = 0. (x - 1)^3
    // gives d = 1 and e = b = 0.
    if (std::fabs(e) < std::fabs(a * c1) * 1e-14 &&
        std::fabs(b) < std::max(std::fabs(c1 * c2 * (a * a)), std::fabs(a * c0)) * 1.5e-14)
    {
        double x = d;
        PolishRoot(polynomial, x, 3, 20);
        roots[0] = roots[1] = roots[2] = {x, 0.0};
        return 3;
    }

    // With e = -t^2 and b = t^3 the depressed cubic is (y - t)^2 (y + 2t), so t = -b / e. x^3 - 3x
    // + 2 gives e = -1, b = 1, g = 0 and t = 1: the simple root -2 and the double root 1.
    if (g >= 0.0 && g < f * 1e-17)
    {
        const double shift = -b / e;
        double x2 = shift + d;
        double x1 = -2.0 * shift + d;
        PolishRoot(polynomial, x2, 2, 20);
        PolishRoot(polynomial, x1, 1, 20);
        roots[0] = {x1, 0.0};
        roots[1] = roots[2] = {x2, 0.0};
        return 3;
    }

    if (g > 0.0)
    {
        // Cardano: one real root and a complex pair.
        const double sg = std::sqrt(g);
        // If k or t cancels to zero, its leading term e^3 / (2b) stands in. For x^3 - 1: b = -0.5
        // and g = 0.25, so k = 1 and t = 0, giving x = 1 and z = -0.5 + 0.866i.
        double k = sg - b;
        if (k == 0.0 && b > 0.0)
            k = e3 * 0.5 / b;
        const double r = SignedCubeRoot(k);
        double t = -b - sg;
        if (t == 0.0 && b < 0.0)
            t = e3 * 0.5 / b;
        const double w = SignedCubeRoot(t);
        double x = w + r + d;
        PolishRoot(polynomial, x, 1, 20);
        FtrComplex z = {d - (w + r) * 0.5, (r - w) * kHalfSqrt3};
        PolishRoot(polynomial, z, 1, 20);
        roots[0] = {x, 0.0};
        roots[1] = z;
        roots[2] = {z.re, -z.im};
        return 3;
    }

    // Three real roots, trigonometric form.
    const double m = std::sqrt(std::fabs(e));
    const double m3 = m * m * m;
    // o is the cosine of 3 theta, and the roots lie at 2m times the cosines of theta and theta -+
    // 120 degrees, the largest first. (x - 1)(x - 2)(x - 3) has d = 2, e = -1/3 and b = 0, so
    // theta is 30 degrees and the roots come out as 3, 2, 1.
    double o = -b / m3;
    double u;
    double v;
    if (std::fabs(o * o - 1.0) < 1e-10 && std::fabs(a * c0) < std::fabs(b) * 1e-5 && c2 != 0.0)
    {
        // Nearly equal roots: series for the angle instead of acos near +-1.
        const double rho = c1 / (c2 * c2 * a);
        double alpha = 0.0;
        if (std::fabs(rho) <= 0.01)
        {
            alpha = ((((-0.984375 - 1.1279296875 * rho) * rho - 0.8203125) * rho - 0.625) * rho - 0.375) * (rho * rho);
        }
        else if (std::fabs(rho - 0.75) <= 0.01)
        {
            const double delta = rho - 0.75;
            alpha = ((((10332.0 * delta + 2310.0) * delta + 500.0) * delta + 102.0) * delta + 18.0) * delta;
        }
        else if (std::fabs(rho - 3.8145118671977505) <= 0.01)
        {
            const double delta = rho - 3.8145118671977505;
            alpha = ((0.06739132249298078 - 0.02292201966782873 * delta) * delta - 0.2152744673371267) * delta;
        }
        const double omega = -1.5 * c0 * a / m3;
        // Near o = 1 theta is near 0, so v starts from 0 and u from 1; near o = -1 it is near 60
        // degrees, hence 0.866 and 0.5.
        if (o > 0.0)
        {
            const double beta = std::sqrt(std::max(0.0, -(alpha + omega)));
            const double beta2 = beta * beta;
            v = ((0.004667971720795967 * beta2 + 0.02182428336995517) * beta2 + 0.4714045207910317) * beta;
            u = (-0.1111111111111111 - 0.01646090534979424 * beta2) * beta2 + 1.0;
        }
        else
        {
            const double beta = std::sqrt(std::max(0.0, omega - alpha));
            v = (((0.010912141684977585 - 0.014255562202212982 * beta) * beta - 0.09622504486493763) * beta -
                 0.23570226039551584) *
                    beta +
                0.8660254037844386;
            u = (((0.018900383817771437 - 0.00823045267489712 * beta) * beta - 0.05555555555555555) * beta +
                 0.408248290463863) *
                    beta +
                0.5;
        }
    }
    else
    {
        // Rounding can carry o just past +-1, where acos returns NaN.
        if (o > 1.0 && o <= 1.00000001)
            o = 1.0;
        else if (o < -1.0 && o >= -1.00000001)
            o = -1.0;
        const double theta = std::acos(o) / 3.0;
        v = std::sin(theta);
        u = std::cos(theta);
    }
    double x0 = 2.0 * m * u + d;
    double x1 = -m * (u - kSqrt3 * v) + d;
    double x2 = -m * (u + kSqrt3 * v) + d;
    PolishRoot(polynomial, x0, 1, 20);
    PolishRoot(polynomial, x1, 1, 20);
    PolishRoot(polynomial, x2, 1, 20);
    roots[0] = {x0, 0.0};
    roots[1] = {x1, 0.0};
    roots[2] = {x2, 0.0};
    return 3;
}

// Writes four roots, multiples repeated; c4 must not be zero. Unless q is negligible, each y is
// half a signed sum of w[0], w[1] and w[2], whose squares are the negated roots of a cubic.
template <size_t N>
uint32_t SolveQuartic(const CFtrPolynomial<N>& polynomial, FtrComplex* roots, uint32_t j)
{
    static_assert(N >= 4, "a quartic needs five coefficients");
    const double c0 = polynomial[j];
    const double c1 = polynomial[j + 1];
    const double c2 = polynomial[j + 2];
    const double c3 = polynomial[j + 3];
    const double c4 = polynomial[j + 4];

    // Depressed quartic y^4 + p y^2 + q y + r with x = y - b.
    const double b = c3 / (4.0 * c4);
    const double b2 = b * b;
    const double p = c2 / c4 - 6.0 * b2;
    const double q = 8.0 * (b2 * b) - 2.0 * b * c2 / c4 + c1 / c4;
    const double r = c2 * b2 / c4 - 3.0 * (b2 * b * b) - c1 * b / c4 + c0 / c4;

    if (std::fabs(q) <= 1e-12)
    {
        // Biquadratic: two square roots of the quadratic in y^2, not polished.
        const FtrComplex gf = ComplexSqrt({p * p / 4.0 - r, 0.0});
        const FtrComplex lo = ComplexSqrt({gf.re - p / 2.0, gf.im + 0.0});
        const FtrComplex hk = ComplexSqrt({-p / 2.0 - gf.re, 0.0 - gf.im});
        roots[0] = {lo.re - b, lo.im};
        roots[1] = {hk.re - b, hk.im};
        roots[2] = {-lo.re - b, -lo.im};
        roots[3] = {-hk.re - b, -hk.im};
        return 4;
    }

    // For x^4 - 25x^2 + 60x - 36 its roots are -9, -16 and -25, so w becomes 3, 4, 5.
    const CFtrPolynomial<3> resolvent{{q * q, p * p - 4.0 * r, -2.0 * p, 1.0}};
    FtrComplex z[3] = {};
    SolveCubic(resolvent, z, 0);
    FtrComplex w[3];
    for (int k = 0; k < 3; ++k)
    {
        if (z[k].im != 0.0)
            w[k] = ComplexSqrt(-z[k]);
        else if (-z[k].re < 0.0)
            w[k] = {0.0, std::sqrt(z[k].re)};
        else
            w[k] = {std::sqrt(-z[k].re), 0.0};
    }
    // Square roots leave the signs open, but the product of the three must be -q. In that example
    // 60 x 60 is positive, so w[0] turns to -3 and the half sums give 2, 1, -6 and 3.
    if ((w[0] * w[1] * w[2]).re * q > 0.0)
        w[0] = -w[0];

    if (w[1].re == w[2].re && w[1].im == w[2].im && w[1].im == 0.0)
    {
        // A double root: split it by the local quadratic model.
        const double x = -0.5 * w[0].re - b;
        double value;
        double first;
        double second;
        polynomial.EvaluateWithDerivatives(x, value, first, second);
        if (value != 0.0 && second != 0.0)
        {
            // The model value + first t + second t^2 / 2 has its zeros at -h +- sqrt(g). Raising
            // w[1] and lowering w[2] by sqrt(g) moves the equal pair to x -+ sqrt(g), while w[1] +
            // w[2], on which the other two roots depend, changes only by 2h.
            const double h = first / second;
            const double g = h * h - 2.0 * value / second;
            if (g > 0.0 && std::fabs(h) < 1e-8 * g)
            {
                w[1].re += std::sqrt(g) + h;
                w[2].re += h - std::sqrt(g);
            }
        }
    }

    const FtrComplex s0 = w[0] + w[1] - w[2];
    const FtrComplex s1 = w[0] - w[1] + w[2];
    const FtrComplex s2 = -w[0] + w[1] + w[2];
    const FtrComplex s3 = w[0] + w[1] + w[2];
    roots[0] = {-s0.re / 2.0 - b, -s0.im / 2.0};
    roots[1] = {-s1.re / 2.0 - b, -s1.im / 2.0};
    roots[2] = {-s2.re / 2.0 - b, -s2.im / 2.0};
    roots[3] = {s3.re / 2.0 - b, s3.im / 2.0};
    for (int k = 0; k < 4; ++k)
        PolishRoot(polynomial, roots[k], 1, 20);
    return 4;
}

// The template bodies live in this source, so other sources can link only against the sizes listed
// here; a new N needs its own lines.
template void SolveLowDegree<2>(const CFtrPolynomial<2>&, int32_t&, FtrComplex*, uint32_t&, const double&, bool);
template void SolveLowDegree<4>(const CFtrPolynomial<4>&, int32_t&, FtrComplex*, uint32_t&, const double&, bool);
template void SolveLowDegree<100>(const CFtrPolynomial<100>&, int32_t&, FtrComplex*, uint32_t&, const double&, bool);
template uint32_t SolveCubic<3>(const CFtrPolynomial<3>&, FtrComplex*, uint32_t);
template uint32_t SolveCubic<4>(const CFtrPolynomial<4>&, FtrComplex*, uint32_t);
template uint32_t SolveCubic<100>(const CFtrPolynomial<100>&, FtrComplex*, uint32_t);
template uint32_t SolveQuartic<4>(const CFtrPolynomial<4>&, FtrComplex*, uint32_t);
template uint32_t SolveQuartic<100>(const CFtrPolynomial<100>&, FtrComplex*, uint32_t);
template void PolishRoot<2>(const CFtrPolynomial<2>&, double&, uint32_t, uint32_t);
template void PolishRoot<3>(const CFtrPolynomial<3>&, double&, uint32_t, uint32_t);
template void PolishRoot<4>(const CFtrPolynomial<4>&, double&, uint32_t, uint32_t);
template void PolishRoot<100>(const CFtrPolynomial<100>&, double&, uint32_t, uint32_t);
template void PolishRoot<2>(const CFtrPolynomial<2>&, FtrComplex&, uint32_t, uint32_t);
template void PolishRoot<3>(const CFtrPolynomial<3>&, FtrComplex&, uint32_t, uint32_t);
template void PolishRoot<4>(const CFtrPolynomial<4>&, FtrComplex&, uint32_t, uint32_t);
template void PolishRoot<100>(const CFtrPolynomial<100>&, FtrComplex&, uint32_t, uint32_t);
