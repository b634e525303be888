#include "HcFtrIIRDesign.h"

#include <cmath>
#include <cstddef>

#include "FtrArray.h"
#include "HcFtrBandTransform.h"
#include "HcFtrBilinear.h"
#include "HcFtrComplex.h"
#include "HcFtrRootOrder.h"

namespace
{
const double kPi = 3.14159265358979323846;

// Per prototype section: natural-frequency factor, damping term (twice the damping ratio)
// and gain divisor. Owned here so that a raise in the middle of a design frees them.
struct CPrototypeSections
{
    explicit CPrototypeSections(uint32_t count) : omega(count, 0.0), sigma(count, 0.0), delta(count, 0.0) {}

    CFtrArray<double> omega;
    CFtrArray<double> sigma;
    CFtrArray<double> delta;
};

void ButterworthPrototype(CPrototypeSections& prototype, uint32_t n, uint32_t sectionCount, uint32_t odd)
{
    const double nd = static_cast<double>(n);
    if (odd != 0)
    {
        prototype.omega[0] = 1.0;
        prototype.sigma[0] = 1.0;
        prototype.delta[0] = 1.0;
    }
    for (uint32_t k = odd; k < sectionCount; ++k)
    {
        const uint32_t step = odd != 0 ? n - 1 + 2 * k : n + 1 + 2 * k;
        prototype.omega[k] = 1.0;
        prototype.sigma[k] = -2.0 * std::cos(static_cast<double>(step) * kPi / (2.0 * nd));
        prototype.delta[k] = 1.0;
    }
}

void ChebyshevPrototype(CPrototypeSections& prototype, uint32_t n, uint32_t sectionCount, uint32_t odd, double ripple)
{
    const double nd = static_cast<double>(n);
    const double epsilon = std::sqrt(std::pow(10.0, 0.1 * ripple) - 1.0);
    // asinh(1/epsilon), written out in logarithms.
    const double mu = std::log(std::sqrt(1.0 / (epsilon * epsilon) + 1.0) + 1.0 / epsilon);
    const double t = std::tanh((1.0 / nd) * mu);
    if (odd != 0)
    {
        prototype.omega[0] = t / std::sqrt(1.0 - t * t);
        prototype.sigma[0] = 0.0;
        prototype.delta[0] = 1.0;
    }
    for (uint32_t k = odd; k < sectionCount; ++k)
    {
        const uint32_t step = odd != 0 ? 2 * k - 1 : 2 * k + 1;
        const double theta = static_cast<double>(step) * kPi / (2.0 * nd);
        const double sine = std::sin(theta);
        const double tangent = std::tan(theta);
        prototype.omega[k] = std::sqrt(1.0 / (1.0 - t * t) - sine * sine);
        prototype.sigma[k] = 1.0 / (0.5 * std::sqrt(1.0 / (t * t * (tangent * tangent)) + 1.0));
        prototype.delta[k] = 1.0;
    }
    // Pass-band maxima of 1: the even orders start below 1 at DC.
    if (odd == 0 && sectionCount != 0)
        prototype.delta[0] = std::pow(10.0, 0.05 * ripple);
}

void AppendTriple(CFtrArray<double>& list, double c0, double c1, double c2)
{
    list.Append(c0);
    list.Append(c1);
    list.Append(c2);
}

// Roots of x^2 + c1 x + c0: (-c1 + sqrt(D)) / 2 first, then (-c1 - sqrt(D)) / 2, with the
// principal complex square root of D = c1^2 - 4 c0.
void QuadraticRoots(double c1, double c0, FtrComplex& plus, FtrComplex& minus)
{
    const FtrComplex root = ComplexSqrt(FtrComplex{c1 * c1 - 4.0 * c0, 0.0});
    plus = FtrComplex{(-c1 + root.re) / 2.0, (0.0 + root.im) / 2.0};
    minus = FtrComplex{(-c1 - root.re) / 2.0, (0.0 - root.im) / 2.0};
}

void AppendBiquad(CHcFtrDesignData& data, const FtrComplex& zero1, const FtrComplex& zero2, double b1, double b2,
                  double a1, double a2, double gain)
{
    data.m_zeros.Append(zero1);
    data.m_zeros.Append(zero2);
    // The poles of 1 + a1 z^-1 + a2 z^-2.
    FtrComplex plus;
    FtrComplex minus;
    QuadraticRoots(a1, a2, plus, minus);
    data.m_poles.Append(plus);
    data.m_poles.Append(minus);
    AppendTriple(data.m_sectionNumerators, 1.0, b1, b2);
    AppendTriple(data.m_sectionDenominators, 1.0, a1, a2);
    data.m_sectionGains.Append(gain);
}

// A first-order section of a low or high pass: one zero, one real pole.
void AppendFirstOrder(CHcFtrDesignData& data, double zero, double b1, double a1, double gain)
{
    data.m_zeros.Append(FtrComplex{zero, 0.0});
    data.m_poles.Append(FtrComplex{-a1, 0.0});
    AppendTriple(data.m_sectionNumerators, 1.0, b1, 0.0);
    AppendTriple(data.m_sectionDenominators, 1.0, a1, 0.0);
    data.m_sectionGains.Append(gain);
}

double Distance(const FtrComplex& a, const FtrComplex& b)
{
    const double dre = a.re - b.re;
    const double dim = a.im - b.im;
    return std::sqrt(dre * dre + dim * dim);
}

// (1, -(a + b), a b) of a conjugate (or real) pair; only the real parts of the sum enter.
void AppendPairProduct(CFtrArray<double>& list, const FtrComplex& a, const FtrComplex& b)
{
    AppendTriple(list, 1.0, -(a.re + b.re), a.re * b.re - a.im * b.im);
}

struct CBandEdges
{
    double P;  // square of the prewarped centre
    double B;  // prewarped bandwidth
};

FtrComplex BilinearPoint(const FtrComplex& s)
{
    const FtrComplex k = {2.0, 0.0};
    FtrComplex z = k + s;
    ComplexDivide(z, k - s);
    return z;
}

// The four z-plane poles of a fourth-order band section in closed form: the prototype pair
// q, q* of s^2 + sigma omega s + omega^2, each moved into the band (the roots of
// s^2 - q B s + P for a band pass, of s^2 - (B/q) s + P for a band stop) and mapped by
// z = (2 + s) / (2 - s). Solving the section's quartic in z instead loses the poles at low
// centre frequencies, where its coefficients approach those of (z - 1)^4.
void BandSectionPoles(const CBandEdges& edges, double omega, double sigma, bool stop, FtrComplex (&poles)[4])
{
    FtrComplex prototype[2];
    QuadraticRoots(sigma * omega, omega * omega, prototype[0], prototype[1]);
    for (size_t i = 0; i < 2; ++i)
    {
        FtrComplex scaled;
        if (stop)
        {
            scaled = FtrComplex{edges.B / 2.0, 0.0};
            ComplexDivide(scaled, prototype[i]);
        }
        else
        {
            scaled = FtrComplex{prototype[i].re * edges.B * 0.5, prototype[i].im * edges.B * 0.5};
        }
        FtrComplex plus;
        FtrComplex minus;
        SplitBandRoot(scaled, edges.P, plus, minus);
        poles[2 * i] = BilinearPoint(plus);
        poles[2 * i + 1] = BilinearPoint(minus);
    }
}

// Splits a fourth-order band section into two biquads: its poles as two conjugate pairs, the
// zero pair nearer p0 going with p0's biquad. A notch section passes its exact numerator
// z^2 + b z + 1 for both biquads instead of building it from the zeros.
void AppendFourthOrder(CHcFtrDesignData& data, const FtrComplex (&poles)[4], const FtrComplex (&zeros)[4],
                       double gain, const double* notchB)
{
    FtrComplex p[4];
    MatchConjugatePairs(poles, p);
    for (const FtrComplex& pole : p)
        data.m_poles.Append(pole);

    const bool swap = Distance(p[0], zeros[2]) < Distance(p[0], zeros[0]);
    const FtrComplex z[4] = {zeros[swap ? 2 : 0], zeros[swap ? 3 : 1], zeros[swap ? 0 : 2], zeros[swap ? 1 : 3]};
    for (const FtrComplex& zero : z)
        data.m_zeros.Append(zero);

    if (notchB != nullptr)
    {
        AppendTriple(data.m_sectionNumerators, 1.0, *notchB, 1.0);
        AppendTriple(data.m_sectionNumerators, 1.0, *notchB, 1.0);
    }
    else
    {
        AppendPairProduct(data.m_sectionNumerators, z[0], z[1]);
        AppendPairProduct(data.m_sectionNumerators, z[2], z[3]);
    }
    data.m_sectionGains.Append(gain);
    data.m_sectionGains.Append(gain);
    AppendPairProduct(data.m_sectionDenominators, p[0], p[1]);
    AppendPairProduct(data.m_sectionDenominators, p[2], p[3]);
}

void LowPassSection(CHcFtrDesignData& data, double v, double omega, double sigma, double delta)
{
    const double K = v * omega;
    const double X = 2.0 * sigma * K;
    const double A0 = 4.0 + X + K * K;
    const double a1 = (2.0 * (K * K) - 8.0) / A0;
    const double a2 = (4.0 - X + K * K) / A0;
    const FtrComplex zero = {-1.0, 0.0};
    AppendBiquad(data, zero, zero, 2.0, 1.0, a1, a2, K * K / (A0 * delta));
}

void HighPassSection(CHcFtrDesignData& data, double v, double omega, double sigma, double delta)
{
    const double K = v / omega;
    const double X = 2.0 * sigma * K;
    const double A0 = 4.0 + X + K * K;
    const double a1 = (2.0 * (K * K) - 8.0) / A0;
    const double a2 = (4.0 - X + K * K) / A0;
    const FtrComplex zero = {1.0, 0.0};
    AppendBiquad(data, zero, zero, -2.0, 1.0, a1, a2, 4.0 / (A0 * delta));
}

// omega^2 / (s^2 + sigma omega s + omega^2) under s -> (s^2 + P) / (B s), then bilinear.
void BandPassSection(CHcFtrDesignData& data, const CBandEdges& edges, double omega, double sigma, double delta)
{
    const double P = edges.P;
    const double F = edges.B * sigma * omega;
    const double H = F * P;
    const double Bw = edges.B * omega;
    const double W = Bw * Bw;
    const double A0 = 16.0 + 8.0 * F + 4.0 * (W + 2.0 * P) + 2.0 * H + P * P;
    const double gain = std::sqrt(4.0 * W / (A0 * delta));
    FtrComplex poles[4];
    BandSectionPoles(edges, omega, sigma, false, poles);
    const FtrComplex zeros[4] = {{1.0, 0.0}, {1.0, 0.0}, {-1.0, 0.0}, {-1.0, 0.0}};
    AppendFourthOrder(data, poles, zeros, gain, nullptr);
}

// The prototype under s -> B s / (s^2 + P), then bilinear. The numerator is the square of
// z^2 + b z + 1, whose zeros lie on the unit circle at the prewarped centre; it is taken in
// that closed form, since solving its quartic loses half the digits of the double zeros.
void BandStopSection(CHcFtrDesignData& data, const CBandEdges& edges, double omega, double sigma, double delta)
{
    const double P = edges.P;
    const double F = edges.B * sigma / omega;
    const double H = F * P;
    const double Bo = edges.B / omega;
    const double X = Bo * Bo + 2.0 * P;
    const double A0 = 16.0 + 8.0 * F + 4.0 * X + 2.0 * H + P * P;
    const double gain = std::sqrt((16.0 + 8.0 * P + P * P) / (A0 * delta));
    const double b = (2.0 * P - 8.0) / (P + 4.0);
    FtrComplex plus;
    FtrComplex minus;
    QuadraticRoots(b, 1.0, plus, minus);
    const FtrComplex zeros[4] = {plus, minus, plus, minus};
    FtrComplex poles[4];
    BandSectionPoles(edges, omega, sigma, true, poles);
    AppendFourthOrder(data, poles, zeros, gain, &b);
}

void LowPassFirstOrder(CHcFtrDesignData& data, double v, double omega)
{
    const double K = v * omega;
    AppendFirstOrder(data, -1.0, 1.0, (K - 2.0) / (K + 2.0), K / (K + 2.0));
}

void HighPassFirstOrder(CHcFtrDesignData& data, double v, double omega)
{
    const double K = v / omega;
    AppendFirstOrder(data, 1.0, -1.0, (K - 2.0) / (K + 2.0), 2.0 / (K + 2.0));
}

void BandPassFirstOrder(CHcFtrDesignData& data, const CBandEdges& edges, double omega)
{
    const double P = edges.P;
    const double W = 2.0 * edges.B * omega;
    const double A0 = W + 4.0 + P;
    const double a1 = (2.0 * P - 8.0) / A0;
    const double a2 = (4.0 - W + P) / A0;
    AppendBiquad(data, FtrComplex{1.0, 0.0}, FtrComplex{-1.0, 0.0}, 0.0, -1.0, a1, a2, W / A0);
}

void BandStopFirstOrder(CHcFtrDesignData& data, const CBandEdges& edges, double omega)
{
    const double P = edges.P;
    const double X = 2.0 * edges.B / omega;
    const double A0 = X + 4.0 + P;
    const double a1 = (2.0 * P - 8.0) / A0;
    const double a2 = (4.0 - X + P) / A0;
    const double b = (2.0 * P - 8.0) / (P + 4.0);
    FtrComplex plus;
    FtrComplex minus;
    QuadraticRoots(b, 1.0, plus, minus);
    AppendBiquad(data, plus, minus, b, 1.0, a1, a2, (P + 4.0) / A0);
}
}  // namespace

uint32_t BeginDesignFrame(CHcFtrDesignData& data, uint32_t order, uint32_t filterType)
{
    data.Clear();
    const bool band = IsBandFilterType(filterType);
    data.m_pairCount = order / 2;
    data.m_oddFlag = order % 2;
    data.m_sectionCount = order == 0 ? 1 : data.m_pairCount + data.m_oddFlag;
    data.m_sectionDegree = band ? 4 : 2;
    const uint32_t biquads = band ? order : data.m_sectionCount;
    data.m_rows7.Assign(static_cast<size_t>(biquads) * 7, 0.0);
    data.m_rows6.Assign(static_cast<size_t>(biquads) * 6, 0.0);
    return biquads;
}

bool DesignButterworthChebyshev(CHcFtrDesignData& data, uint32_t design, uint32_t order, double fc, double fs,
                                uint32_t filterType, double bw, double ripple)
{
    BeginDesignFrame(data, order, filterType);
    const bool band = IsBandFilterType(filterType);
    const uint32_t sectionCount = data.m_sectionCount;
    const uint32_t odd = data.m_oddFlag;
    const size_t rootCount = static_cast<size_t>(order) * data.m_sectionDegree / 2;
    data.m_zeroRe.Assign(rootCount, 0.0);
    data.m_zeroIm.Assign(rootCount, 0.0);
    data.m_poleRe.Assign(rootCount, 0.0);
    data.m_poleIm.Assign(rootCount, 0.0);

    CPrototypeSections prototype(sectionCount);
    const double v = 2.0 * std::tan(kPi * fc / fs);
    if (design == FTR_DESIGN_BUTTERWORTH)
        ButterworthPrototype(prototype, order, sectionCount, odd);
    else if (design == FTR_DESIGN_CHEBYSHEV)
        ChebyshevPrototype(prototype, order, sectionCount, odd, ripple);

    CBandEdges edges = {0.0, 0.0};
    if (band)
    {
        const double u = bw > 0.0 ? 2.0 * std::tan(kPi * (fc + bw) / fs) : 0.0;
        edges.P = u * v;
        edges.B = u - v;
    }

    for (uint32_t k = odd; k < sectionCount; ++k)
    {
        const double omega = prototype.omega[k];
        const double sigma = prototype.sigma[k];
        const double delta = prototype.delta[k];
        switch (filterType)
        {
        case FTR_FILTER_LOW_PASS:
            LowPassSection(data, v, omega, sigma, delta);
            break;
        case FTR_FILTER_HIGH_PASS:
            HighPassSection(data, v, omega, sigma, delta);
            break;
        case FTR_FILTER_BAND_PASS:
            BandPassSection(data, edges, omega, sigma, delta);
            break;
        case FTR_FILTER_BAND_STOP:
            BandStopSection(data, edges, omega, sigma, delta);
            break;
        default:
            break;
        }
    }
    // The first-order section of an odd order comes last.
    if (odd != 0)
    {
        const double omega = prototype.omega[0];
        switch (filterType)
        {
        case FTR_FILTER_LOW_PASS:
            LowPassFirstOrder(data, v, omega);
            break;
        case FTR_FILTER_HIGH_PASS:
            HighPassFirstOrder(data, v, omega);
            break;
        case FTR_FILTER_BAND_PASS:
            BandPassFirstOrder(data, edges, omega);
            break;
        case FTR_FILTER_BAND_STOP:
            BandStopFirstOrder(data, edges, omega);
            break;
        default:
            break;
        }
    }

    const uint32_t totalOrder = band ? 2 * order : order;
    const uint32_t sections = band ? order : sectionCount;
    CFtrArray<double> numerator = MultiplySections(data, data.m_sectionNumerators, totalOrder, 2, sections);
    CFtrArray<double> denominator = MultiplySections(data, data.m_sectionDenominators, totalOrder, 2, sections);
    double gainProduct = 1.0;
    for (double gain : data.m_sectionGains)
        gainProduct = gainProduct * gain;
    for (double& coefficient : numerator)
        coefficient = coefficient * gainProduct;
    data.m_numerator.Move(numerator);
    data.m_denominator.Move(denominator);

    // The parts arrays were sized for the order; an order of 0 has none.
    for (size_t i = 0; i < data.m_zeros.Length() && i < rootCount; ++i)
    {
        data.m_zeroRe[i] = data.m_zeros[i].re;
        data.m_zeroIm[i] = data.m_zeros[i].im;
        data.m_poleRe[i] = data.m_poles[i].re;
        data.m_poleIm[i] = data.m_poles[i].im;
    }
    LayoutSections(data);
    return IsStable(CFtrArray<FtrComplex>(data.m_poles));
}
