// Small helpers shared by the root finder's stages and its variable-shift iterations.
#pragma once

#include <cmath>

#include "HcFtrComplex.h"
#include "HcFtrPolynomial.h"

namespace FtrRootFinderDetail
{
inline double Modulus(const FtrComplex& z) { return std::hypot(z.re, z.im); }

// z^2 + u z + v, written [v, u, 1].
inline CFtrPolynomial<2> ShiftQuadratic(double u, double v)
{
    CFtrPolynomial<2> sigma;
    sigma[0] = v;
    sigma[1] = u;
    sigma[2] = 1.0;
    return sigma;
}

// target = a - scale b, exactly as a.Subtract(b.Scaled(scale)) forms it but without the two
// copies, which would sit in every frame of the nested iterations.
inline void SubtractScaled(CFtrPolynomial<100>& target, const CFtrPolynomial<100>& a, const CFtrPolynomial<100>& b,
                           double scale)
{
    target = b;
    target.Scale(scale);
    const uint32_t top = target.Degree();
    for (uint32_t k = 0; k <= 100; ++k)
        target[k] = k <= top ? a[k] - target[k] : a[k];
}

// p / (z - x) into quotient; answers the remainder p(x).
inline double DivideByRoot(const CFtrPolynomial<100>& p, double x, CFtrPolynomial<100>& quotient)
{
    CFtrPolynomial<1> factor;
    factor[0] = -x;
    factor[1] = 1.0;
    CFtrPolynomial<0> remainder;
    (void)p.Divide(factor, quotient, remainder);
    return remainder[0];
}
}  // namespace FtrRootFinderDetail
