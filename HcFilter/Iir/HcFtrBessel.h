// Bessel filter design from order and corner: the roots of the reverse Bessel polynomial as
// the analog prototype, moved to the filter type, mapped by the bilinear transform and
// grouped two by two into second-order sections. The prototype keeps its group delay of 1 s
// at DC, so the low pass delays by 1 / wc at DC and fc is not its -3 dB point.
#pragma once

#include <cstdint>

#include "FtrArray.h"
#include "HcFtrDesignData.h"

// k! in double precision, recursively.
double Factorial(uint32_t k);

// The n + 1 coefficients of the reverse Bessel polynomial of order n, highest power first:
// element i = (n + i)! / (2^i i! (n - i)!). Raises HC_EXC_OUT_OF_MEMORY.
CFtrArray<double> BesselCoefficients(uint32_t order);

// Order n (1..20 for low and high pass, 1..10 for band pass and band stop, checked by the
// caller) at the cut-off fc, or between fc and fc + bw for the band types, sampling frequency
// fs. Writes the design data in the frame of every designed filter. False when a pole
// is not inside the unit circle, a NaN one included. Raises HC_EXC_OUT_OF_MEMORY.
bool DesignBessel(CHcFtrDesignData& data, uint32_t order, double fc, double fs, uint32_t filterType, double bw);
