// Closed-form roots of polynomials of degree at most four, with Newton polishing. They finish
// the general root finder, solve its shift quadratics and split the band sections' quartics.
// Instances exist for the containers in use: SolveLowDegree 2, 4, 100; SolveCubic 3, 4, 100;
// SolveQuartic 4, 100; PolishRoot 2, 3, 4, 100.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrComplex.h"
#include "HcFtrPolynomial.h"

// Status of SolveLowDegree when more than four roots remain after the zero roots.
constexpr int32_t FTR_LOW_DEGREE_TOO_MANY_ROOTS = 258;

// Strips the zero roots (coefficients with |c| <= tolerance count as zero, a NaN does not)
// and solves what is left. Without sorting the j zero roots come last; with sorting one
// (0, 0) stands for them, the roots are sorted ascending and exact duplicates are dropped.
// roots must hold every root written: the degree's count, at most four besides the zero
// roots. Status 258 writes neither roots nor count.
template <size_t N>
void SolveLowDegree(const CFtrPolynomial<N>& polynomial, int32_t& status, FtrComplex* roots, uint32_t& count,
                    const double& tolerance, bool sort);

// Roots of c_3 z^3 + ... + c_0 with c_k = polynomial[j + k]; answers the number written
// (3, or fewer in the branch for a vanishing leading coefficient).
template <size_t N>
uint32_t SolveCubic(const CFtrPolynomial<N>& polynomial, FtrComplex* roots, uint32_t j);

// The four roots of c_4 z^4 + ... + c_0 with c_k = polynomial[j + k]; answers 4.
template <size_t N>
uint32_t SolveQuartic(const CFtrPolynomial<N>& polynomial, FtrComplex* roots, uint32_t j);

// Newton steps on the whole polynomial for a root of the given multiplicity, at most
// stepCap of them, each taken only when it makes the value smaller.
template <size_t N>
void PolishRoot(const CFtrPolynomial<N>& polynomial, double& root, uint32_t multiplicity, uint32_t stepCap);
template <size_t N>
void PolishRoot(const CFtrPolynomial<N>& polynomial, FtrComplex& root, uint32_t multiplicity, uint32_t stepCap);
