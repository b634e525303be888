// The frequency response a designed filter must have, worked out without the design
// code: the analog prototype in closed form (Butterworth and Chebyshev type I poles, the
// reverse Bessel polynomial), moved to the filter type and read at the analog frequency that
// the prewarped bilinear transform maps f to. Long double throughout.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>

namespace FtrAnalogReference
{
using Complex = std::complex<long double>;
const long double kPiL = 3.141592653589793238462643383279502884L;

enum Design : uint32_t
{
    Butterworth = 1,
    Chebyshev = 2,
    Bessel = 3,
};
enum FilterType : uint32_t
{
    LowPass = 1,
    HighPass = 2,
    BandPass = 3,
    BandStop = 4,
};

// Normalised Butterworth: poles exp(j pi (2k + n - 1) / (2n)), k = 1..n, unit gain at DC.
inline Complex ButterworthPrototype(uint32_t n, Complex s)
{
    Complex h = 1.0L;
    for (uint32_t k = 1; k <= n; ++k)
    {
        const Complex p = std::polar(1.0L, kPiL * (2.0L * k + n - 1) / (2.0L * n));
        h *= -p / (s - p);
    }
    return h;
}

// Chebyshev type I with ripple r dB and pass-band edge 1: poles
// -sinh(a) sin(t_k) + j cosh(a) cos(t_k), a = asinh(1/eps)/n, t_k = (2k - 1) pi / (2n); the
// pass band's maxima are 1, so an even order starts at 1/sqrt(1 + eps^2) at DC.
inline Complex ChebyshevPrototype(uint32_t n, long double ripple, Complex s)
{
    const long double eps = std::sqrt(std::pow(10.0L, ripple / 10.0L) - 1.0L);
    const long double a = std::asinh(1.0L / eps) / n;
    Complex h = n % 2 == 0 ? 1.0L / std::sqrt(1.0L + eps * eps) : 1.0L;
    for (uint32_t k = 1; k <= n; ++k)
    {
        const long double t = kPiL * (2.0L * k - 1) / (2.0L * n);
        const Complex p(-std::sinh(a) * std::sin(t), std::cosh(a) * std::cos(t));
        h *= -p / (s - p);
    }
    return h;
}

// theta_n(0) / theta_n(s), theta_n(s) = sum a_k s^k with a_k = (2n - k)! / (2^(n-k) k! (n-k)!):
// group delay 1 at DC.
inline Complex BesselPrototype(uint32_t n, Complex s)
{
    auto factorial = [](uint32_t k) {
        long double f = 1.0L;
        for (uint32_t i = 2; i <= k; ++i)
            f *= i;
        return f;
    };
    Complex theta = 0.0L;
    long double theta0 = 0.0L;
    for (uint32_t k = n + 1; k-- > 0;)
    {
        const long double a = factorial(2 * n - k) / (std::pow(2.0L, n - k) * factorial(k) * factorial(n - k));
        theta = theta * s + a;
        if (k == 0)
            theta0 = a;
    }
    return theta0 / theta;
}

struct DesignTarget
{
    uint32_t design;
    uint32_t filterType;
    uint32_t order;
    long double fc;   // the lower band edge for the band types
    long double bw;
    long double ripple;
    long double fs;
};

// The digital response at f: s = j 2 tan(pi f / fs) (the bilinear transform with the
// sampling period as unit), and the edges prewarped the same way.
inline Complex Response(const DesignTarget& wanted, long double f)
{
    const Complex s(0.0L, 2.0L * std::tan(kPiL * f / wanted.fs));
    const long double v = 2.0L * std::tan(kPiL * wanted.fc / wanted.fs);
    const long double u = 2.0L * std::tan(kPiL * (wanted.fc + wanted.bw) / wanted.fs);
    Complex p;
    switch (wanted.filterType)
    {
    case LowPass:
        p = s / v;
        break;
    case HighPass:
        p = v / s;
        break;
    case BandPass:
        p = (s * s + u * v) / ((u - v) * s);
        break;
    default:
        p = (u - v) * s / (s * s + u * v);
        break;
    }
    switch (wanted.design)
    {
    case Butterworth:
        return ButterworthPrototype(wanted.order, p);
    case Chebyshev:
        return ChebyshevPrototype(wanted.order, wanted.ripple, p);
    default:
        return BesselPrototype(wanted.order, p);
    }
}
}  // namespace FtrAnalogReference
