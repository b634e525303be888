/*
 * Divides complex numbers and takes their square roots with fixed answers for zero, infinite and
 * NaN operands. Those cases are sorted out before the ordinary formulas run, in an order that
 * matters where an operand fits several of them, and undefined results use the stored NaN.
 */
#include "HcFtrComplex.h"

#include <cmath>
#include <cstdint>
#include <cstring>

double FtrQuietNaN()
{
    static const uint64_t kBits = 0x7FF8000000000000ull;
    double value;
    std::memcpy(&value, &kBits, sizeof(value));
    return value;
}

void ComplexDivide(FtrComplex& a, const FtrComplex& b)
{
    // Read everything first: a and b may be the same number.
    const double ar = a.re;
    const double ai = a.im;
    const double br = b.re;
    const double bi = b.im;
    if (std::isnan(br) || std::isnan(bi))
    {
        a.re = a.im = FtrQuietNaN();
        return;
    }
    // Dividing by the larger part keeps the ratio within -1 and 1 and avoids squaring the divisor,
    // which could overflow.
    if (std::fabs(br) > std::fabs(bi))
    {
        const double r = bi / br;
        const double den = br + r * bi;
        if (std::isnan(den) || den == 0.0)
        {
            a.re = a.im = FtrQuietNaN();
            return;
        }
        a.re = (ar + ai * r) / den;
        a.im = (ai - ar * r) / den;
        return;
    }
    // The imaginary part is at least as large here, so zero means the whole divisor is zero.
    if (bi == 0.0)
    {
        a.re = a.im = FtrQuietNaN();
        return;
    }
    // For (1 + 2j) / (3 + 4j), r is 0.75 and den 6.25, which gives 0.44 + 0.08j.
    const double r = br / bi;
    const double den = bi + r * br;
    if (std::isnan(den) || den == 0.0)
    {
        a.re = a.im = FtrQuietNaN();
        return;
    }
    a.re = (ar * r + ai) / den;
    a.im = (ai * r - ar) / den;
}

FtrComplex ComplexSqrt(const FtrComplex& z)
{
    const double x = z.re;
    const double y = z.im;
    const double inf = HUGE_VAL;
    // Tested first because an infinite imaginary part decides the answer even when the real part
    // is NaN.
    if (std::isinf(y))
        return {inf, y};
    if (x == inf)
    {
        if (std::isnan(y))
            return {inf, FtrQuietNaN()};
        return {inf, std::copysign(0.0, y)};
    }
    if (x == -inf)
    {
        if (std::isnan(y))
            return {FtrQuietNaN(), inf};
        return {0.0, y < 0.0 ? -inf : inf};
    }
    if (std::isnan(x) || std::isnan(y))
        return {FtrQuietNaN(), FtrQuietNaN()};
    // Half of an angle within -pi and pi keeps the cosine from going negative, which selects the
    // principal root.
    const double theta = std::atan2(y, x) * 0.5;
    const double m = std::sqrt(std::hypot(x, y));
    return {m * std::cos(theta), m * std::sin(theta)};
}

FtrComplex* FillN(FtrComplex* dst, size_t count, const FtrComplex& value)
{
    for (size_t i = 0; i < count; ++i)
        dst[i] = value;
    return dst + count;
}
