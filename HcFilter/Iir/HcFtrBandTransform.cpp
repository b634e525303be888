/*
 * Moves the roots and gain of a low-pass prototype to another band by substituting the frequency
 * variable, in place in the design data. Low and high pass scale or invert each root where it
 * stands. The band types first bring the roots to half the bandwidth, then split each into two
 * through SplitBandRoot, into fresh lists that replace the old ones. The pole excess, taken before
 * any list changes, sets how many zeros are added and, for low and band pass, the power in the
 * gain.
 */
#include "HcFtrBandTransform.h"

#include <cmath>
#include <cstddef>

#include "FtrArray.h"
#include "HcFtrComplex.h"
#include "HcFtrIIRDesign.h"

namespace
{
// Re(prod(-z) / prod(-p)): the prototype's gain at s = infinity of the inverted variable.
double InversionGain(const CFtrArray<FtrComplex>& zeros, const CFtrArray<FtrComplex>& poles)
{
    // An empty list leaves the product at 1, so a prototype without zeros gives 1 / prod(-p); a
    // single pole at -2 gives 0.5.
    FtrComplex numerator = {1.0, 0.0};
    for (const FtrComplex& zero : zeros)
        numerator = numerator * -zero;
    FtrComplex denominator = {1.0, 0.0};
    for (const FtrComplex& pole : poles)
        denominator = denominator * -pole;
    ComplexDivide(numerator, denominator);
    // With conjugate roots both products are real up to rounding, so the imaginary part is
    // dropped.
    return numerator.re;
}

// root -> scale / root.
void Invert(CFtrArray<FtrComplex>& roots, double scale)
{
    for (FtrComplex& root : roots)
    {
        // The quotient needs its own variable because ComplexDivide overwrites its first operand.
        // With scale 10 a root at -2 moves to -5; a root at 0 becomes NaN in both parts.
        FtrComplex quotient = {scale, 0.0};
        ComplexDivide(quotient, root);
        root = quotient;
    }
}

// Every root split in two: all "+" roots first, then all "-" roots.
void AppendBandRoots(CFtrArray<FtrComplex>& target, const CFtrArray<FtrComplex>& roots, double centreSquared)
{
    // A real root smaller than the centre gives a conjugate pair as its plus and minus halves,
    // which end up roots.Length() entries apart. Neighbours in the result are therefore not always
    // conjugates, and the list must be paired before sections are formed.
    FtrComplex plus;
    FtrComplex minus;
    for (const FtrComplex& root : roots)
    {
        SplitBandRoot(root, centreSquared, plus, minus);
        target.Append(plus);
    }
    for (const FtrComplex& root : roots)
    {
        SplitBandRoot(root, centreSquared, plus, minus);
        target.Append(minus);
    }
}

void Scale(CFtrArray<FtrComplex>& roots, double factor)
{
    for (FtrComplex& root : roots)
        root = FtrComplex{factor * root.re, factor * root.im};
}

// The new root lists of a band transformation from roots already mapped to the low-pass
// variable of the band; the zeros at the band's own places are added by the caller.
void SplitBandRoots(CHcFtrDesignData& data, double centre, CFtrArray<FtrComplex>& zeros, CFtrArray<FtrComplex>& poles)
{
    // The old lists are read twice per root, so the results go to separate arrays and the data
    // keeps its roots until the caller replaces them.
    const double centreSquared = centre * centre;
    zeros.Reserve(2 * data.m_zeros.Length());
    AppendBandRoots(zeros, data.m_zeros, centreSquared);
    poles.Reserve(2 * data.m_poles.Length());
    AppendBandRoots(poles, data.m_poles, centreSquared);
}
}  // namespace

void SplitBandRoot(const FtrComplex& root, double centreSquared, FtrComplex& plus, FtrComplex& minus)
{
    // These are the solutions of s^2 - 2 r s + w0^2 = 0, so their sum is 2r and their product
    // w0^2. For r = -3 and w0^2 = 25 the offset is sqrt(-16) = 4j, giving -3 + 4j and -3 - 4j.
    const FtrComplex offset =
        ComplexSqrt(FtrComplex{root.re * root.re - root.im * root.im - centreSquared, 2.0 * root.re * root.im});
    plus = root + offset;
    minus = root - offset;
}

void TransformPrototype(CHcFtrDesignData& data, uint32_t filterType, double a, double b)
{
    // Taken once: the pole excess of the prototype.
    const uint32_t excess = static_cast<uint32_t>(data.m_poles.Length()) - static_cast<uint32_t>(data.m_zeros.Length());
    switch (filterType)
    {
    case FTR_FILTER_LOW_PASS:
    {
        const double omega = a;
        Scale(data.m_poles, omega);
        Scale(data.m_zeros, omega);
        // Each factor (s / omega - p) equals (s - omega p) / omega, and the powers of omega cancel
        // between zeros and poles except for the excess. Two more poles than zeros at omega = 10
        // multiply the gain by 100.
        data.m_gain = data.m_gain * std::pow(omega, static_cast<double>(excess));
        break;
    }
    case FTR_FILTER_HIGH_PASS:
    {
        const double omega = a;
        // Must come before the inversions, since it needs the prototype's own roots.
        data.m_gain = data.m_gain * InversionGain(data.m_zeros, data.m_poles);
        Invert(data.m_poles, omega);
        Invert(data.m_zeros, omega);
        // The prototype's zeros at infinity land at s = 0 under the inversion, one for each excess
        // pole.
        for (uint32_t i = 0; i < excess; ++i)
            data.m_zeros.Append(FtrComplex{0.0, 0.0});
        break;
    }
    case FTR_FILTER_BAND_PASS:
    {
        const double B = b - a;
        // The centre is the geometric mean of the edges: 4 and 9 give centre 6 and bandwidth 5.
        const double centre = std::sqrt(a * b);
        for (FtrComplex& zero : data.m_zeros)
            zero = FtrComplex{zero.re * B * 0.5, zero.im * B * 0.5};
        for (FtrComplex& pole : data.m_poles)
            pole = FtrComplex{pole.re * B * 0.5, pole.im * B * 0.5};
        CFtrArray<FtrComplex> zeros;
        CFtrArray<FtrComplex> poles;
        SplitBandRoots(data, centre, zeros, poles);
        // Only half of the new zeros at the band's limits lie at s = 0; the other half stay at
        // infinity, and BilinearTransform later adds them at z = -1.
        for (uint32_t i = 0; i < excess; ++i)
            zeros.Append(FtrComplex{0.0, 0.0});
        data.m_zeros.Move(zeros);
        data.m_poles.Move(poles);
        data.m_gain = data.m_gain * std::pow(B, static_cast<double>(excess));
        break;
    }
    case FTR_FILTER_BAND_STOP:
    {
        // Read from the prototype's roots, so it has to precede both inversions.
        data.m_gain = data.m_gain * InversionGain(data.m_zeros, data.m_poles);
        const double B = b - a;
        const double centre = std::sqrt(a * b);
        Invert(data.m_zeros, B / 2.0);
        Invert(data.m_poles, B / 2.0);
        CFtrArray<FtrComplex> zeros;
        CFtrArray<FtrComplex> poles;
        SplitBandRoots(data, centre, zeros, poles);
        // Zeros at plus and minus j times the centre cancel the response there. Both loops
        // together bring the zero count up to the pole count, so the bilinear step has none to
        // add.
        for (uint32_t i = 0; i < excess; ++i)
            zeros.Append(FtrComplex{0.0, centre});
        for (uint32_t i = 0; i < excess; ++i)
            zeros.Append(FtrComplex{0.0, -centre});
        data.m_zeros.Move(zeros);
        data.m_poles.Move(poles);
        break;
    }
    default:
        break;
    }
}
