// From a designed zero-pole-gain set to the coefficient layout the section cascade runs:
// bilinear transform, grouping of paired roots into second-order factors, products of
// section polynomials and the two row layouts.
#pragma once

#include <cstdint>

#include "FtrArray.h"
#include "HcFtrComplex.h"
#include "HcFtrDesignData.h"

// Root tags of RootsToSections.
constexpr const char* FTR_ROOTS_ZEROS = "z";
constexpr const char* FTR_ROOTS_POLES = "p";

// s-plane zeros, poles and gain of the design data to the z-plane, k = 2 fs; zeros at -1 are
// added up to the pole count.
void BilinearTransform(CHcFtrDesignData& data, double fs);

// Takes the roots two at a time (a last single one alone) into section polynomials: section
// numerators and gains share gain^(1/N) for tag "z", section denominators for tag "p". Only
// real parts enter, so pairs must be conjugate (PairConjugates first). Answers gain x the
// product of the root factors, highest power of z first. At most 100 roots.
CFtrArray<double> RootsToSections(CHcFtrDesignData& data, CFtrArray<FtrComplex> roots, const char* tag, double gain);

// Product of sectionCount section polynomials (sectionDegree + 1 coefficients each), in
// ascending powers of z^-1; the trailing zero of a last first-order section is dropped.
CFtrArray<double> MultiplySections(const CHcFtrDesignData& data, const CFtrArray<double>& sections,
                                   uint32_t totalOrder, uint32_t sectionDegree, uint32_t sectionCount);

// Fills the 7-value and 6-value rows, as many as the row arrays were sized for.
void LayoutSections(CHcFtrDesignData& data);

// A non-finite argument compares with ==; otherwise within the absolute tolerance, or within
// the relative tolerance of the mean.
bool NearlyEqual(double a, double b, double relative, double absolute);
