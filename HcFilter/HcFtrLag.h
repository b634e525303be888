// What the lag classes (PT1, PT2, PT3, PTn) share: first-order lags discretised by the
// bilinear transform prewarped at their corner frequency 1/(2 pi T), with the tangent
// t = tan(1 / (2 fs T)), and the refusals of a rate, gain or time constant that cannot give a
// filter that represents the lag.
#pragma once

#include <cstdint>

#include "HcBase.h"

namespace HcFilterHcCom
{

// The tangent of a lag; false when it cannot give a stable filter: at T <= 1/(pi fs) the
// argument reaches pi/2 and the tangent is no longer positive and finite (nor is it for a
// NaN or infinite time constant or rate).
bool HcFtrLagTangent(double sampleRate, double timeConstant, double& t);

// The normalised coefficients of the first-order lag gain / (1 + sT) with tangent t:
// numerator {b, b}, denominator {1, a1}.
struct HcFtrFirstOrderLag
{
    double b;
    double a1;
};
HcFtrFirstOrderLag HcFtrFirstOrderLagOf(double t, double gain);

// A rate or a gain that is not a positive finite number (a NaN included) is refused with its
// own code, where the lag's check of that value stands.
HRESULT HcFtrCheckSampleRate(double sampleRate);
HRESULT HcFtrCheckGain(double gain);

// Whether the rounded coefficients of a lag still represent it: every pole strictly inside
// the unit circle, and the DC gain they realise, sum(b) / sum(a) taken to the power stages
// (a chain of that many equal sections), finite and within 1e-6 relative of the gain.
// Denominator a[0] must not be 0; na and nb are the orders (one less than the lengths).
bool HcFtrLagRepresented(const double* numerator, uint32_t nb, const double* denominator, uint32_t na, double gain,
                         uint32_t stages = 1);

// The lag's refusal of coefficients that no longer represent it, with the code of its time
// constant: at the place of the time constant's check, so before the gain's. Coefficients
// for a gain the gain's check refuses are left to that check.
HRESULT HcFtrCheckLagCoefficients(const double* numerator, uint32_t nb, const double* denominator, uint32_t na,
                                  double gain, HRESULT timeConstantCode, uint32_t stages = 1);

// Each of the lags' time constants in turn, at the place of its check: its tangent (into
// tangents[i]), then the lag's own rounded coefficients, either refused with codes[i].
HRESULT HcFtrCheckLagTimeConstants(double sampleRate, const double* timeConstants, const HRESULT* codes,
                                   uint32_t count, double* tangents);

// After the time constants of lags multiplied out into one filter of their number's order:
// the multiplied-out coefficients refused with the code of the lag whose pole lies nearest the
// unit circle (the first of equals), which such a filter loses first; then the gain's check.
HRESULT HcFtrCheckMultipliedLags(const double* numerator, const double* denominator, uint32_t count, double gain,
                                 const double* tangents, const HRESULT* codes);

}  // namespace HcFilterHcCom
