// The variable-shift stage of the root finder: a real-root iteration and a quadratic-factor
// iteration that may ask each other for a second opinion or hand over. Every entry into
// either one counts a pass against the shared limit before it can call the other, so the
// nesting is bounded by the limit.
#include <algorithm>
#include <cmath>

#include "HcFtrBilinear.h"
#include "HcFtrLowDegree.h"
#include "HcFtrRootFinder.h"
#include "HcFtrRootFinderDetail.h"

namespace
{
using FtrRootFinderDetail::Modulus;

constexpr double kFarAway = 1e99;
constexpr uint32_t kRelaxationLimit = 5;
constexpr uint32_t kRelaxationPasses = 5;
constexpr uint32_t kMostStepsWithoutGain = 5;

// The two roots of the shift quadratic, ascending; true when their real parts agree, that is
// when the quadratic is a factor of a complex pair or a double real root.
bool ShiftRootsClose(const CFtrPolynomial<2>& sigma, FtrComplex& r1, FtrComplex& r2)
{
    FtrComplex roots[4] = {};
    uint32_t count = 0;
    int32_t status = 0;
    const double tolerance = 1e-12;
    SolveLowDegree(sigma, status, roots, count, tolerance, true);
    r1 = roots[0];
    // A double root survives the removal of duplicates once: it is both roots.
    r2 = count >= 2 ? roots[1] : roots[0];
    return NearlyEqual(r1.re, r2.re, 1e-12, 1e-12);
}

// Newest first: stalled when the last step is no shorter than the one before and small.
bool Stalled(double newest, double previous, double magnitude)
{
    if (!(newest >= previous))
        return false;
    return magnitude < 1e-4 ? newest < 1e-7 : newest / magnitude <= 1e-4;
}
}  // namespace

void CFtrPolyRootFinder::CountPass()
{
    ++m_iterationCount;
    ++m_counters.passes;
    if (m_counters.passes > m_counters.mostPasses)
        m_counters.mostPasses = m_counters.passes;
}

int32_t CFtrPolyRootFinder::RealIteration()
{
    ++m_counters.realIterations;
    m_vCount = 0;
    m_tCount = 0;

    FtrComplex ratio = m_p.Evaluate(m_shift);
    const FtrComplex kAtShift = m_k.Evaluate(m_shift);
    if (kAtShift.re == 0.0 && kAtShift.im == 0.0)
    {
        m_convergenceType = kFailed;
        return FTR_ROOTS_NO_CONVERGENCE;
    }
    ComplexDivide(ratio, kAtShift);
    double l = (m_shift - ratio).re;
    double o = l;

    double t = FtrRootFinderDetail::DivideByRoot(m_p, l, m_qp);
    if (t == 0.0)
    {
        m_shift = {l, 0.0};
        m_convergenceType = kRealRoot;
        return 0;
    }
    double w = FtrRootFinderDetail::DivideByRoot(m_k, l, m_qk);
    if (w == 0.0)
    {
        m_convergenceType = kFailed;
        return FTR_ROOTS_NO_CONVERGENCE;
    }

    double best = kFarAway;
    uint32_t withoutGain = 0;
    double lastValue = std::fabs(t);
    double previousValue = lastValue;
    bool accepted = false;
    while (m_iterationCount < m_iterationLimit)
    {
        CountPass();
        const double bestBefore = best;
        FtrRootFinderDetail::SubtractScaled(m_k, m_qk, m_qp, w / t);
        m_k.MakeMonic();
        t = FtrRootFinderDetail::DivideByRoot(m_p, l, m_qp);
        previousValue = lastValue;
        const double value = std::fabs(t);
        w = FtrRootFinderDetail::DivideByRoot(m_k, l, m_qk);
        if (t == 0.0)
        {
            m_shift = {l, 0.0};
            m_convergenceType = kRealRoot;
            return 0;
        }

        PushV(l);
        if (m_vCount >= 3)
        {
            const double step = std::fabs(m_vEstimates[1] - m_vEstimates[0]);
            const double stepBefore = std::fabs(m_vEstimates[2] - m_vEstimates[1]);
            if (Stalled(step, stepBefore, std::fabs(m_vEstimates[1])) && value >= bestBefore)
            {
                accepted = true;
                break;
            }
        }
        if (std::fabs(previousValue) <= 1e-14 && value > bestBefore)
        {
            accepted = true;
            break;
        }

        if (w == 0.0)
        {
            m_convergenceType = kFailed;
            return FTR_ROOTS_NO_CONVERGENCE;
        }
        best = std::min(best, value);
        withoutGain = value < bestBefore ? 0 : withoutGain + 1;
        if (withoutGain > kMostStepsWithoutGain)
        {
            if (m_crossCalled)
            {
                m_convergenceType = kFailed;
                return FTR_ROOTS_NO_CONVERGENCE;
            }
            // No progress towards a real root: perhaps a close pair or a double root.
            m_shift = {l, 0.0};
            m_handedOver = true;
            return QuadraticIteration();
        }
        o = l;
        l = l - t / w;
        lastValue = value;
    }
    if (!accepted)
    {
        m_convergenceType = kFailed;
        return FTR_ROOTS_NO_CONVERGENCE;
    }

    // The last iterate that still improved.
    m_shift = {o, 0.0};
    if (m_handedOver)
    {
        m_convergenceType = kRealRoot;
        return 0;
    }
    m_crossCalled = true;
    (void)QuadraticIteration();
    if (m_convergenceType == kQuadraticFactor && 10.0 * Modulus(m_p.Evaluate(m_shift)) < previousValue)
    {
        m_convergenceType = m_shift.im != 0.0 ? kQuadraticFactor : kRealRoot;
        return 0;
    }
    m_shift = {o, 0.0};
    m_convergenceType = kRealRoot;
    return 0;
}

int32_t CFtrPolyRootFinder::QuadraticIteration()
{
    ++m_counters.quadraticIterations;
    m_tCount = 0;
    double u = -2.0 * m_shift.re;
    double v = m_shift.re * m_shift.re + m_shift.im * m_shift.im;
    CFtrPolynomial<2> sigma = FtrRootFinderDetail::ShiftQuadratic(u, v);
    double o = kFarAway;
    double h = 0.0;
    double previousValue = kFarAway;
    double best = kFarAway;
    uint32_t relaxation = 0;
    if (m_iterationCount >= m_iterationLimit)
    {
        m_convergenceType = kFailed;
        return FTR_ROOTS_NO_CONVERGENCE;
    }

    double U = 0.0;
    double S = 0.0;
    for (;;)
    {
        CountPass();
        FtrComplex r1;
        FtrComplex r2;
        if (!ShiftRootsClose(sigma, r1, r2))
        {
            if (m_crossCalled)
            {
                m_convergenceType = kFailed;
                return FTR_ROOTS_NO_CONVERGENCE;
            }
            return RealIteration();
        }
        // For a complex pair the root with the negative imaginary part.
        U = r1.re;
        S = r1.im;
        DividePByQuadratic(sigma);
        const double value = std::hypot(m_a - m_b * U, m_b * S);

        PushT({U, S});
        if (m_tCount >= 3)
        {
            const double step = Modulus(m_tEstimates[1] - m_tEstimates[0]);
            const double stepBefore = Modulus(m_tEstimates[2] - m_tEstimates[1]);
            if (Stalled(step, stepBefore, Modulus(m_tEstimates[1])) && value >= best)
                break;
        }
        if (std::fabs(previousValue) <= 1e-13 && value > previousValue)
            break;
        if (U == o && S == h && o == m_tEstimates[2].re && h == m_tEstimates[2].im)
        {
            if (m_crossCalled)
                return FTR_ROOTS_NO_CONVERGENCE;
            return RealIteration();
        }
        if (value == 0.0)
        {
            m_shift = {U, S};
            m_convergenceType = kQuadraticFactor;
            return 0;
        }

        // |P| fell by less than a tenth: a few fixed shifts at the estimate refresh K.
        if (relaxation > 0)
        {
            --relaxation;
        }
        else if (0.1 * previousValue > previousValue - value && previousValue != value)
        {
            m_shift = {U, S};
            (void)FixedShiftStage(kRelaxationLimit);
            relaxation = kRelaxationPasses;
        }

        DivideKByQuadratic(sigma);
        const double a = m_a;
        const double b = m_b;
        const double c = m_c;
        const double d = m_d;
        const double l = -m_k[0] / m_p[0];
        const double F = -(l * m_p[1] + m_k[1]) / m_p[0];
        const double E = u * a * d + a * c + v * b * d;
        const double D = c * b - d * a;
        const double Uq = (a * a + u * a * b + v * (b * b)) * (l * l);
        const double T = v * F * D - E * l - Uq;
        const double L = u * c * d + c * c + v * (d * d) + (u * b * c + a * c + v * b * d) * l - T;
        // The next shift quadratic; K still steps with the one its remainders belong to.
        CFtrPolynomial<2> next = sigma;
        if (L != 0.0)
        {
            const double vNext = v + v * T / L;
            const double uNext = u - ((E * F + D * l) * v + (Uq + E * l) * u) / L;
            v = vNext;
            u = uNext;
            next = FtrRootFinderDetail::ShiftQuadratic(u, v);
        }
        else
        {
            if (m_crossCalled)
                return FTR_ROOTS_NO_CONVERGENCE;
            (void)RealIteration();
            if (m_convergenceType == kRealRoot || m_convergenceType == kQuadraticFactor)
                return 0;
            m_shift = {U, S};
            (void)FixedShiftStage(kRelaxationLimit);
            relaxation = kRelaxationPasses;
        }

        if (!ShiftRootsClose(next, r1, r2))
        {
            if (m_crossCalled)
            {
                m_convergenceType = kFailed;
                return FTR_ROOTS_NO_CONVERGENCE;
            }
            return RealIteration();
        }
        previousValue = value;
        best = std::min(best, value);
        o = U;
        h = S;
        (void)NextK(sigma);
        sigma = next;
        if (m_iterationCount >= m_iterationLimit)
        {
            m_convergenceType = kFailed;
            return FTR_ROOTS_NO_CONVERGENCE;
        }
    }

    // Stalled: the previous estimate is the factor's root. One that is nearly real may be a
    // real root the real iteration finds better.
    const double Y = std::hypot(U - o, S - h);
    if ((std::fabs(h) < 100.0 * Y || Y == 0.0 || std::fabs(h) < 1e-4) && !m_crossCalled)
    {
        m_crossCalled = true;
        m_shift = {o, h};
        (void)RealIteration();
        if (m_convergenceType == kRealRoot)
        {
            const double atReal = Modulus(m_p.Evaluate(m_shift));
            const double atPair = Modulus(m_p.Evaluate(FtrComplex{o, h}));
            if (atReal < 10.0 * std::max(atPair, previousValue))
                return 0;
        }
    }
    m_shift = {o, h};
    m_convergenceType = kQuadraticFactor;
    return 0;
}
