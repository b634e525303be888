// Filter designs from order, corner and ripple: the frame every such design shares (section structure
// and row sizes) and the closed-form Butterworth and Chebyshev type I design, one analog
// prototype section at a time, prewarped and mapped by the bilinear transform.
#pragma once

#include <cstdint>

#include "HcFtrDesignData.h"

// Design codes.
constexpr uint32_t FTR_DESIGN_BUTTERWORTH = 1;
constexpr uint32_t FTR_DESIGN_CHEBYSHEV = 2;
constexpr uint32_t FTR_DESIGN_BESSEL = 3;

// Filter types.
constexpr uint32_t FTR_FILTER_LOW_PASS = 1;
constexpr uint32_t FTR_FILTER_HIGH_PASS = 2;
constexpr uint32_t FTR_FILTER_BAND_PASS = 3;
constexpr uint32_t FTR_FILTER_BAND_STOP = 4;

inline bool IsBandFilterType(uint32_t filterType)
{
    return filterType == FTR_FILTER_BAND_PASS || filterType == FTR_FILTER_BAND_STOP;
}

// Clears the design data, writes the section structure of an order-n design (pair count,
// odd flag, section count, degree per prototype section) and sizes the 7-value and 6-value
// rows, zero-filled, for the biquads the design will produce: the section count for low and
// high pass, n for band pass and band stop. Answers that number of biquads.
uint32_t BeginDesignFrame(CHcFtrDesignData& data, uint32_t order, uint32_t filterType);

// Butterworth (design 1) or Chebyshev type I (design 2) of order n at cut-off fc (the lower
// band edge for band types, the upper one fc + bw), sampling frequency fs, pass-band ripple
// in dB for Chebyshev. Writes the sections, rows, roots and overall polynomials. False when
// a designed pole is not inside the unit circle, a NaN one included. Arguments are not
// checked here; the configuring filter has done that. Raises HC_EXC_OUT_OF_MEMORY.
bool DesignButterworthChebyshev(CHcFtrDesignData& data, uint32_t design, uint32_t order, double fc, double fs,
                                uint32_t filterType, double bw, double ripple);
