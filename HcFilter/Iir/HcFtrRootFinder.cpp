/*
 * Finds the roots of a real polynomial of degree up to 100 by the three-stage Jenkins-Traub
 * method, with a closed form for the last four. Search rescales a polynomial whose roots may be
 * large, calls ExtractRoot until at most four roots remain, and scales the results back.
 * ExtractRoot strips zero roots, builds the auxiliary polynomial m_k without a shift, then tries
 * shifts on a circle until one settles and an iteration yields a root or quadratic factor to
 * divide out of m_p. The stages pass their state through members such as m_k, m_shift and
 * m_convergenceType, so their order matters. PolynomialRoots wraps this for coefficient arrays.
 */
#include "HcFtrRootFinder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "HcFtrLowDegree.h"
#include "HcFtrRootFinderDetail.h"
#include "HcFtrRootOrder.h"

namespace
{
// 49 and 101 degrees, kept in single precision: the shifts, and so which root is found
// first and to which last bits, follow from these exact values.
constexpr float kStartAngle = 0.8552114f;
constexpr float kAngleStep = 1.7627826f;

constexpr uint32_t kSweeps = 4;
// The first shift of a sweep gets 20 steps, the next 25, then 30 and so on; a new sweep starts
// again at 20.
constexpr uint32_t kFirstShiftLimit = 20;
constexpr uint32_t kShiftLimitStep = 5;
// Counted within one sweep, but reaching it ends the whole extraction.
constexpr uint32_t kMostFailedShifts = 100;
constexpr uint32_t kNoShiftSteps = 4;
constexpr uint32_t kBoundSteps = 1000;
constexpr double kBoundTolerance = 1e-12;
constexpr double kScalingThreshold = 10.0;

// Widened through single precision on purpose: the shift carries the float's rounding.
inline double SingleCos(float angle)
{
    return static_cast<double>(static_cast<float>(std::cos(static_cast<double>(angle))));
}
inline double SingleSin(float angle)
{
    return static_cast<double>(static_cast<float>(std::sin(static_cast<double>(angle))));
}
}  // namespace

CFtrPolyRootFinder::CFtrPolyRootFinder(const CFtrPolynomial<100>& polynomial, double closedFormTolerance,
                                       double zeroTolerance, CSetupOnly)
    : m_p(polynomial), m_zeroTolerance(zeroTolerance), m_closedFormTolerance(closedFormTolerance)
{
    // An exact test here, unlike CFtrPolynomial::Degree.
    for (uint32_t k = FTR_ROOTS_MAX_DEGREE; k >= 1; --k)
    {
        if (m_p[k] != 0.0)
        {
            // Fixes how many roots Search looks for; it keeps this value while m_p shrinks with
            // each deflation.
            m_degree = k;
            break;
        }
    }
}

CFtrPolyRootFinder::CFtrPolyRootFinder(const CFtrPolynomial<100>& polynomial, double closedFormTolerance,
                                       double zeroTolerance, bool sort)
    : CFtrPolyRootFinder(polynomial, closedFormTolerance, zeroTolerance, CSetupOnly{})
{
    // The search runs during construction, so a finished object already holds its roots and
    // result.
    Search(sort);
}

void CFtrPolyRootFinder::Search(bool sort)
{
    bool scaled = false;
    double e = 0.0;
    // Below degree 2 the bound has no coefficient two below the top; the closed form
    // finishes such a polynomial at once.
    if (m_degree >= 2)
    {
        const uint32_t n = m_degree;
        const double lead = m_p[n];
        // No root exceeds twice the largest |c_(n-i) / c_n|^(1/i) in modulus. For z^2 - 30 z + 200
        // the terms are 30 and about 14.1, so g becomes 60, while the roots are 10 and 20.
        double g = std::fabs(m_p[n - 1] / lead);
        const double second = std::sqrt(std::fabs(m_p[n - 2] / lead));
        if (second > g)
            g = second;
        for (uint32_t i = 1; i <= n; ++i)
        {
            const double term = std::pow(std::fabs(m_p[n - i] / lead), 1.0 / static_cast<double>(i));
            if (term > g)
                g = term;
        }
        g = 2.0 * g;

        if (g > kScalingThreshold)
        {
            scaled = true;
            // Substitutes z = e w, which multiplies c_k by e^k and brings the root bound down to
            // 10. With g = 60, e is 6 and z^2 - 30 z + 200 becomes 36 w^2 - 180 w + 200, whose
            // roots are 10/6 and 20/6.
            e = 0.1 * g;
            // Up to the degree only: above it the coefficients are zero, and a power that
            // overflows would turn them into NaN.
            double power = 1.0;
            for (uint32_t k = 1; k <= n; ++k)
            {
                power *= e;
                m_p[k] *= power;
            }
        }

        // Signed arithmetic keeps degree - 4 from wrapping for degrees 2 and 3, where the loop
        // must not run. A conjugate pair counts as two, so degree 9 may leave four or three roots
        // for the closed form.
        while (static_cast<int64_t>(m_realCount) + static_cast<int64_t>(m_complexCount) <
               static_cast<int64_t>(m_degree) - 4)
        {
            m_vCount = 0;
            m_tCount = 0;
            m_handedOver = false;
            m_crossCalled = false;
            m_result = ExtractRoot();
            if (m_result != 0)
                break;
        }
    }

    if (m_result == 0)
    {
        // At most four roots are left. The count starts at 0: a refusal writes nothing.
        FtrComplex roots[FTR_ROOTS_MAX_DEGREE];
        uint32_t count = 0;
        int32_t status = 0;
        // Sorting is off so that repeated roots keep an entry each. Real roots found here also go
        // into the complex list, which the final sort of the real list does not touch.
        SolveLowDegree(m_p, status, roots, count, m_closedFormTolerance, false);
        for (uint32_t k = 0; k < count; ++k)
            AppendComplexRoot(roots[k]);
    }

    if (scaled)
    {
        // Undoes z = e w only after the closed form, whose roots are in w as well. After a failed
        // search it still converts the roots found so far.
        for (uint32_t k = 0; k < m_realCount; ++k)
            m_realRoots[k] *= e;
        for (uint32_t k = 0; k < m_complexCount; ++k)
        {
            m_complexRoots[k].re *= e;
            m_complexRoots[k].im *= e;
        }
    }

    if (sort)
        SortAscending(m_realRoots, m_realRoots + m_realCount);
}

bool CFtrPolyRootFinder::AppendRealRoot(double root)
{
    // Both lists share one limit. A refusal leaves them unchanged.
    if (m_realCount + m_complexCount >= FTR_ROOTS_MAX_DEGREE)
        return false;
    m_realRoots[m_realCount++] = root;
    return true;
}

bool CFtrPolyRootFinder::AppendComplexRoot(const FtrComplex& root)
{
    if (m_realCount + m_complexCount >= FTR_ROOTS_MAX_DEGREE)
        return false;
    m_complexRoots[m_complexCount++] = root;
    return true;
}

int32_t CFtrPolyRootFinder::ExtractRoot()
{
    // A call adds the zero roots, then one real root or one conjugate pair, and leaves the
    // deflated polynomial in m_p for the next call.
    ++m_counters.extractions;

    int32_t zeroRoots = 0;
    for (uint32_t i = 0;; ++i)
    {
        // Counts the run of vanishing low coefficients and stops before the leading one: z^5 - z^3
        // gives three zero roots, and the shift below leaves z^2 - 1. The later stages divide by
        // m_p[0], so this must come first.
        if (i >= m_p.Degree() || std::fabs(m_p[i]) > m_zeroTolerance)
            break;
        if (!AppendRealRoot(0.0))
            return FTR_ROOTS_NO_CONVERGENCE;
        ++zeroRoots;
    }
    m_p.ShiftPower(-zeroRoots);
    m_p.MakeMonic();
    // Every root was zero; nothing is left for the stages.
    if (m_realCount == m_degree)
        return 0;

    if (NoShiftStage() != 0)
        return FTR_ROOTS_NO_CONVERGENCE;
    m_kNoShift = m_k;

    m_angle = kStartAngle;
    // Whatever the bound's iteration left is the radius of the shifts.
    (void)RootModulusBound();

    for (uint32_t sweep = 0; sweep < kSweeps; ++sweep)
    {
        uint32_t limit = kFirstShiftLimit;
        uint32_t attempts = 0;
        for (;;)
        {
            // The shift lies on a circle of radius m_bound. Attempts stand at 49, 150, 251 degrees
            // and so on, which spreads them round the circle.
            m_shift.re = m_bound * SingleCos(m_angle);
            m_shift.im = m_bound * SingleSin(m_angle);
            if (FixedShiftStage(limit) == 0)
                break;
            // FixedShiftStage has advanced m_k for the rejected shift, so the next one starts
            // again from the no-shift result.
            m_k = m_kNoShift;
            limit += kShiftLimitStep;
            ++attempts;
            m_angle += kAngleStep;
            if (attempts == kMostFailedShifts)
            {
                m_convergenceType = kFailed;
                return FTR_ROOTS_NO_CONVERGENCE;
            }
        }

        m_kFixedShift = m_k;
        m_crossCalled = false;
        m_iterationCount = 0;
        ++m_counters.fixedShiftSuccesses;
        m_counters.passes = 0;
        // The return values are ignored because the outcome is read from m_convergenceType. If it
        // names neither a real root nor a quadratic factor afterwards, the sweep is abandoned.
        if (m_convergenceType == kLinearSeen)
            (void)RealIteration();
        else if (m_convergenceType == kQuadraticSeen)
            (void)QuadraticIteration();

        if (m_convergenceType == kRealRoot)
        {
            const double x = m_shift.re;
            if (!AppendRealRoot(x))
                return FTR_ROOTS_NO_CONVERGENCE;
            CFtrPolynomial<100> quotient;
            (void)FtrRootFinderDetail::DivideByRoot(m_p, x, quotient);
            m_p = quotient;
            return 0;
        }
        if (m_convergenceType == kQuadraticFactor)
        {
            const double sr = m_shift.re;
            const double si = m_shift.im;
            if (!AppendComplexRoot({sr, si}) || !AppendComplexRoot({sr, -si}))
                return FTR_ROOTS_NO_CONVERGENCE;
            // The monic quadratic with roots sr + i si and sr - i si. For 1 + 2i and 1 - 2i it is
            // z^2 - 2 z + 5.
            CFtrPolynomial<2> factor;
            factor[0] = sr * sr + si * si;
            factor[1] = -2.0 * sr;
            factor[2] = 1.0;
            CFtrPolynomial<100> quotient;
            CFtrPolynomial<2> remainder;
            (void)m_p.Divide(factor, quotient, remainder);
            m_p = quotient;
            return 0;
        }

        m_k = m_kNoShift;
        m_handedOver = false;
        m_angle += kAngleStep;
        m_angle += kAngleStep;
    }
    return FTR_ROOTS_NO_CONVERGENCE;
}

int32_t CFtrPolyRootFinder::NoShiftStage()
{
    // Starts from K = P' / n and repeats K = (K - K(0) / P(0) P) / z, which strengthens the share
    // of the smallest roots in K. For P = z^2 - 3 z + 2, K = z - 1.5 becomes 0.75 z - 1.25 after
    // one step: its zero moves from 1.5 to 1.67, towards the larger root 2.
    const uint32_t n = m_p.Degree();
    CFtrPolynomial<99> derivative = m_p.Derivative();
    derivative.Scale(1.0 / static_cast<double>(n));
    const uint32_t top = derivative.Degree();
    m_k = CFtrPolynomial<100>{};
    for (uint32_t k = 0; k <= top; ++k)
        m_k[k] = derivative[k];

    for (uint32_t step = 0; step < kNoShiftSteps; ++step)
    {
        m_k = m_k.Subtract(m_p.Scaled(m_k[0] / m_p[0]));
        // The constant term is now zero: divide by z.
        const uint32_t m = m_k.Degree();
        for (uint32_t j = 0; j < m; ++j)
            m_k[j] = m_k[j + 1];
        m_k[m] = 0.0;
    }
    m_k.MakeMonic();
    return 0;
}

int32_t CFtrPolyRootFinder::RootModulusBound()
{
    // The one positive root of |P_n| z^n + ... + |P_1| z - |P_0| bounds the moduli from below.
    CFtrPolynomial<100> q = m_p;
    const uint32_t n = m_p.Degree();
    for (uint32_t k = 1; k < n; ++k)
        q[k] = std::fabs(m_p[k]);
    q[0] = -std::fabs(m_p[0]);

    // Newton's method from 0, with m_bound updated at each step so that an early exit leaves the
    // latest estimate. For z^2 - 3 z + 2 it solves x^2 + 3 x - 2 = 0, going 0, 0.667, 0.564
    // towards 0.5616, below the smallest root 1.
    double x = 0.0;
    double value = 0.0;
    double slope = 0.0;
    q.EvaluateWithDerivatives(x, value, slope);
    m_bound = x;
    if (std::fabs(value) < kBoundTolerance)
        return 0;
    if (slope == 0.0)
        return FTR_ROOTS_NO_CONVERGENCE;
    for (uint32_t step = 0; step < kBoundSteps; ++step)
    {
        const double next = x - value / slope;
        q.EvaluateWithDerivatives(next, value, slope);
        const double change = std::fabs(next - x);
        x = next;
        m_bound = x;
        if (change < kBoundTolerance || std::fabs(value) < kBoundTolerance)
            return 0;
        if (std::fabs(slope) <= kBoundTolerance)
            return FTR_ROOTS_NO_CONVERGENCE;
    }
    return FTR_ROOTS_NO_CONVERGENCE;
}

// The remainder goes whole into a full-size container: near a root both its coefficients
// are tiny, and the small-container copy would drop a linear term below 1e-12.
void CFtrPolyRootFinder::DividePByQuadratic(const CFtrPolynomial<2>& sigma)
{
    CFtrPolynomial<100> remainder;
    (void)m_p.Divide(sigma, m_qp, remainder);
    // Rewrites the remainder as b (z + u) + a, the form the recurrences use. With u = -2, 3 z + 7
    // gives b = 3 and a = 13.
    m_b = remainder[1];
    m_a = remainder[0] - sigma[1] * remainder[1];
}

void CFtrPolyRootFinder::DivideKByQuadratic(const CFtrPolynomial<2>& sigma)
{
    CFtrPolynomial<100> remainder;
    (void)m_k.Divide(sigma, m_qk, remainder);
    // The same form for K: d (z + u) + c.
    m_d = remainder[1];
    m_c = remainder[0] - sigma[1] * remainder[1];
}

void CFtrPolyRootFinder::PushV(double value)
{
    // Newest first, and the oldest of three falls out. The count tells how many entries belong to
    // the current shift, since old ones are not cleared.
    m_vEstimates[2] = m_vEstimates[1];
    m_vEstimates[1] = m_vEstimates[0];
    m_vEstimates[0] = value;
    ++m_vCount;
}

void CFtrPolyRootFinder::PushT(const FtrComplex& value)
{
    m_tEstimates[2] = m_tEstimates[1];
    m_tEstimates[1] = m_tEstimates[0];
    m_tEstimates[0] = value;
    ++m_tCount;
}

int32_t CFtrPolyRootFinder::FixedShiftStage(uint32_t limit)
{
    m_vCount = 0;
    m_tCount = 0;
    const double sr = m_shift.re;
    const double si = m_shift.im;
    const double u = -2.0 * sr;
    const double v = sr * sr + si * si;
    const CFtrPolynomial<2> sigma = FtrRootFinderDetail::ShiftQuadratic(u, v);

    // The quadratic stays fixed throughout this stage, so P is divided once, while K changes and
    // is divided in each iteration.
    DividePByQuadratic(sigma);
    // Since u is -(s + conj(s)), b (s + u) + a equals a - b conj(s), which gives P(s) without
    // complex division.
    const FtrComplex pAtShift = {m_a - m_b * sr, m_b * si};
    if (limit == 0)
        return FTR_ROOTS_NO_CONVERGENCE;

    double f = 0.0;
    for (uint32_t iteration = 0; iteration < limit; ++iteration)
    {
        DivideKByQuadratic(sigma);
        const FtrComplex kAtShift = {m_c - m_d * sr, m_d * si};
        const double a = m_a;
        const double b = m_b;
        const double c = m_c;
        const double d = m_d;
        // Estimates the constant term of the quadratic factor from a, b, c, d and the two lowest
        // coefficients of P and K. When H is zero, f keeps its previous value, 0 at the start.
        const double l = -m_k[0] / m_p[0];
        const double m = -(l * m_p[1] + m_k[1]) / m_p[0];
        const double V = (c * b - d * a) * m * v - (u * a * d + c * a + v * b * d) * l -
                         (u * a * b + a * a + v * (b * b)) * (l * l);
        const double H = c * u * d + c * c + v * (d * d) + (u * b * c + c * a + v * b * d) * l - V;
        if (H != 0.0)
            f = v + v * V / H;

        FtrComplex ratio = pAtShift;
        ComplexDivide(ratio, kAtShift);
        // Estimates a single root as s - P(s) / K(s), which relies on m_k being monic.
        const FtrComplex t = m_shift - ratio;

        // The quadratic test first.
        PushV(f);
        // Both of the last two changes must be at most half the older estimate: 4, 3, 2.5 passes
        // with 1 <= 2 and 0.5 <= 1.5. Success returns before NextK, so m_k still matches the
        // accepted estimates.
        if (m_vCount >= 3 && std::fabs(m_vEstimates[1] - m_vEstimates[0]) <= 0.5 * std::fabs(m_vEstimates[1]) &&
            std::fabs(m_vEstimates[2] - m_vEstimates[1]) <= 0.5 * std::fabs(m_vEstimates[2]))
        {
            m_convergenceType = kQuadraticSeen;
            return 0;
        }
        PushT(t);
        if (m_tCount >= 3 &&
            FtrRootFinderDetail::Modulus(m_tEstimates[1] - m_tEstimates[0]) <=
                0.5 * FtrRootFinderDetail::Modulus(m_tEstimates[1]) &&
            FtrRootFinderDetail::Modulus(m_tEstimates[2] - m_tEstimates[1]) <=
                0.5 * FtrRootFinderDetail::Modulus(m_tEstimates[2]))
        {
            m_convergenceType = kLinearSeen;
            return 0;
        }
        (void)NextK(sigma);
    }
    return FTR_ROOTS_NO_CONVERGENCE;
}

int32_t CFtrPolyRootFinder::NextK(const CFtrPolynomial<2>& sigma)
{
    const double v = sigma[0];
    const double u = sigma[1];
    // Needs m_qp, m_qk and a to d from divisions by this same sigma. A zero h leaves m_k
    // unchanged.
    const double h = m_c * m_b - m_d * m_a;
    if (h == 0.0)
        return FTR_ROOTS_NO_CONVERGENCE;
    const double alpha1 = (m_a * u * m_d + m_a * m_c + m_b * v * m_d) / h;
    const double alpha2 = (m_a * u * m_b + m_a * m_a + m_b * v * m_b) / h;
    CFtrPolynomial<100> shifted = m_qp;
    shifted.ShiftPower(1);
    // Forms alpha2 Qk + (z - alpha1) Qp + b, where Qp and Qk are the quotients of P and K by
    // sigma.
    m_k = m_qk.Scaled(alpha2).Subtract(m_qp.Scaled(alpha1)).Add(shifted);
    m_k[0] += m_b;
    m_k.MakeMonic();
    return 0;
}

CFtrArray<FtrComplex>& PolynomialRoots(CFtrArray<FtrComplex>& output, CFtrArray<double> coefficients)
{
    // Coefficients come highest power first. An empty array also leaves allZero true, so the
    // length is tested before it.
    const size_t n = coefficients.Length();
    bool allZero = true;
    for (const double c : coefficients)
    {
        if (c != 0.0)
        {
            allZero = false;
            break;
        }
    }

    if (n == 0)
    {
        output = CFtrArray<FtrComplex>();
    }
    else if (allZero)
    {
        output = CFtrArray<FtrComplex>(n, FtrComplex{0.0, 0.0});
    }
    else if (n == 2)
    {
        CFtrArray<FtrComplex> roots;
        // c_0 z + c_1 has the root -c_1 / c_0; a zero leading coefficient gives an empty result.
        if (coefficients[0] != 0.0)
            roots.Append(FtrComplex{-coefficients[1] / coefficients[0], 0.0});
        output = std::move(roots);
    }
    else if (n == 1)
    {
        output = CFtrArray<FtrComplex>();
    }
    else
    {
        // n - 1 entries whatever the search finds: zeros stand for what it could not.
        CFtrArray<FtrComplex> roots(n - 1, FtrComplex{0.0, 0.0});
        // More coefficients than the finder holds are refused like a search that failed.
        if (n <= FTR_ROOTS_MAX_DEGREE + 1)
        {
            // The finder wants the lowest power first: {1, -3, 2} becomes 2, -3, 1.
            std::reverse(coefficients.begin(), coefficients.end());
            CFtrPolynomial<100> polynomial;
            for (size_t k = 0; k < n; ++k)
                polynomial[k] = coefficients[k];
            const CFtrPolyRootFinder finder(polynomial, 1e-10, 1e-16, true);
            if (finder.Result() == 0)
            {
                // Real roots go first in ascending order, then the complex list. Leading zero
                // coefficients lower the degree, so fewer than n - 1 roots may arrive and the
                // remaining entries stay zero.
                size_t next = 0;
                for (uint32_t k = 0; k < finder.RealCount() && next < n - 1; ++k)
                    roots[next++] = FtrComplex{finder.RealRoots()[k], 0.0};
                for (uint32_t k = 0; k < finder.ComplexCount() && next < n - 1; ++k)
                    roots[next++] = finder.ComplexRoots()[k];
            }
        }
        PairConjugates(output, std::move(roots));
    }
    coefficients.Clear();
    return output;
}
