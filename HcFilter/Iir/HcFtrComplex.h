// Double-precision complex numbers of the design numerics. Division and square root are our
// own so that their answers at zeros, infinities and NaN are the same on every host.
#pragma once

#include <cstddef>

struct FtrComplex
{
    double re;
    double im;
};
static_assert(sizeof(FtrComplex) == 16, "complex arrays are 16 bytes per element, real part first");

// The default quiet NaN (sign clear, only the top mantissa bit set). x86 arithmetic gives a
// NaN with the sign set, so the constant is stored, never computed.
double FtrQuietNaN();

// Component formulas; the operands stay in this order so that zero signs come out alike.
inline FtrComplex operator+(const FtrComplex& a, const FtrComplex& b) { return {a.re + b.re, a.im + b.im}; }
inline FtrComplex operator-(const FtrComplex& a, const FtrComplex& b) { return {a.re - b.re, a.im - b.im}; }
inline FtrComplex operator-(const FtrComplex& a) { return {-a.re, -a.im}; }
inline FtrComplex operator*(const FtrComplex& a, const FtrComplex& b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// a = a / b by Smith's method. A zero or NaN divisor gives the default NaN in both parts.
void ComplexDivide(FtrComplex& a, const FtrComplex& b);

// Principal square root. Finite arguments always take the polar route, so sqrt(-4 + 0j)
// has a real part of about 1.22e-16, not zero.
FtrComplex ComplexSqrt(const FtrComplex& z);

// Writes count copies of value from dst on; answers the position after the last one.
FtrComplex* FillN(FtrComplex* dst, size_t count, const FtrComplex& value);
