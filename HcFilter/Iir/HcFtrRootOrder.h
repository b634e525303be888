// Orderings of root lists: the ascending sort, the arrangement into conjugate pairs, and the
// split of a section quartic's four roots into two conjugate pairs. The designs form a
// section from two neighbouring roots, so these orders decide which roots share a section.
#pragma once

#include <cstddef>

#include "FtrArray.h"
#include "HcFtrComplex.h"

// Ascending in place; complex numbers by real part, then imaginary part. Comparisons are
// plain floating-point ones, so a NaN is never moved past an element by a "greater" test.
// From 16 elements on it takes QuickSortRange, which allocates its stack (and may raise
// HC_EXC_OUT_OF_MEMORY).
void SortAscending(double* first, double* last);
void SortAscending(FtrComplex* first, FtrComplex* last);

// Iterative quicksort of first..last (both inclusive); countMinusOne = last - first.
void QuickSortRange(double* first, double* last, size_t countMinusOne);
void QuickSortRange(FtrComplex* first, FtrComplex* last, size_t countMinusOne);

// Conjugate pairs in the order found (positive imaginary part first), then the unpaired
// roots in input order, then the zero roots as (0, 0). The input is taken over and given
// back; output may be the array the input was copied from.
CFtrArray<FtrComplex>& PairConjugates(CFtrArray<FtrComplex>& output, CFtrArray<FtrComplex> input);

// Arranges four roots as two conjugate pairs, the pair nearer the unit circle first. False,
// with the roots copied unchanged, when no grouping pairs up within the widest tolerance.
bool MatchConjugatePairs(const FtrComplex* roots, FtrComplex* arranged);
