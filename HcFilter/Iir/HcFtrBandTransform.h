// Moves an analog low-pass prototype (zeros, poles and gain in the s-plane) to a low pass,
// high pass, band pass or band stop at given angular frequencies, before the bilinear
// transform.
#pragma once

#include <cstdint>

#include "HcFtrComplex.h"
#include "HcFtrDesignData.h"

// Filter type 1 or 2 at the cut-off a, 3 or 4 between the band edges a and b (rad/s; b is
// ignored by 1 and 2). The zeros, poles and gain of the design data are replaced; any other
// filter type leaves them unchanged. The prototype has at least as many poles as zeros and
// none at s = 0. Raises HC_EXC_OUT_OF_MEMORY while a list grows.
void TransformPrototype(CHcFtrDesignData& data, uint32_t filterType, double a, double b);

// The two band roots of a root r already scaled to the band (r = p B/2 for a band pass,
// (B/2)/p for a band stop): r + sqrt(r^2 - w0^2) and r - sqrt(r^2 - w0^2), with the
// principal square root of (r.re^2 - r.im^2 - w0^2) + j 2 r.re r.im.
void SplitBandRoot(const FtrComplex& root, double centreSquared, FtrComplex& plus, FtrComplex& minus);
