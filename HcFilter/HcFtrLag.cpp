#include "HcFtrLag.h"

#include <cmath>

namespace HcFilterHcCom
{
namespace
{
constexpr double kHalfPi = 1.5707963267948966;
// Beyond this the step-down below would need more room; no lag comes near it.
constexpr uint32_t kMaxOrder = 16;
constexpr double kDcGainTolerance = 1e-6;

bool IsPositiveFinite(double value) { return value > 0.0 && std::isfinite(value); }

// Schur-Cohn step-down of a0 + a1 z^-1 + ... + aN z^-N: every root lies strictly inside the
// unit circle exactly when every reflection coefficient has a magnitude below 1. A NaN
// refuses (the comparison is false for it).
bool PolesInsideUnitCircle(const double* denominator, uint32_t na)
{
    if (na > kMaxOrder)
        return false;
    double a[kMaxOrder + 1];
    for (uint32_t i = 0; i <= na; ++i)
        a[i] = denominator[i] / denominator[0];
    for (uint32_t m = na; m >= 1; --m)
    {
        const double k = a[m];
        if (!(std::fabs(k) < 1.0))
            return false;
        const double scale = 1.0 - k * k;
        double next[kMaxOrder + 1];
        for (uint32_t i = 0; i < m; ++i)
            next[i] = (a[i] - k * a[m - i]) / scale;
        for (uint32_t i = 0; i < m; ++i)
            a[i] = next[i];
    }
    return true;
}
}  // namespace

bool HcFtrLagTangent(double sampleRate, double timeConstant, double& t)
{
    double argument = 1.0 / (2.0 * sampleRate * timeConstant);
    t = std::tan(argument);
    // Past pi/2 the tangent comes round to positive values again.
    return argument < kHalfPi && t > 0.0 && std::isfinite(t);
}

HcFtrFirstOrderLag HcFtrFirstOrderLagOf(double t, double gain)
{
    // K (1 + z^-1) / ((1 + 1/t) + (1 - 1/t) z^-1), divided by 1 + 1/t: the DC gain is K.
    return HcFtrFirstOrderLag{gain / (1.0 / t + 1.0), (t - 1.0) / (t + 1.0)};
}

HRESULT HcFtrCheckSampleRate(double sampleRate) { return IsPositiveFinite(sampleRate) ? S_OK : FTR_E_SAMPLE_RATE; }

HRESULT HcFtrCheckGain(double gain) { return IsPositiveFinite(gain) ? S_OK : FTR_E_GAIN; }

bool HcFtrLagRepresented(const double* numerator, uint32_t nb, const double* denominator, uint32_t na, double gain,
                         uint32_t stages)
{
    if (!PolesInsideUnitCircle(denominator, na))
        return false;
    // Summed in index order, as the IIR core takes its DC gain.
    double numeratorSum = 0.0;
    for (uint32_t k = 0; k <= nb; ++k)
        numeratorSum += numerator[k];
    double denominatorSum = 0.0;
    for (uint32_t k = 0; k <= na; ++k)
        denominatorSum += denominator[k];
    const double section = numeratorSum / denominatorSum;
    double realised = 1.0;
    for (uint32_t i = 0; i < stages; ++i)
        realised *= section;
    return std::isfinite(realised) && std::fabs(realised - gain) <= kDcGainTolerance * std::fabs(gain);
}

HRESULT HcFtrCheckLagCoefficients(const double* numerator, uint32_t nb, const double* denominator, uint32_t na,
                                  double gain, HRESULT timeConstantCode, uint32_t stages)
{
    if (HcFailed(HcFtrCheckGain(gain)))
        return S_OK;
    return HcFtrLagRepresented(numerator, nb, denominator, na, gain, stages) ? S_OK : timeConstantCode;
}

HRESULT HcFtrCheckLagTimeConstants(double sampleRate, const double* timeConstants, const HRESULT* codes,
                                   uint32_t count, double* tangents)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // A negative time constant can have a positive tangent.
        if (timeConstants[i] <= 0.0 || !HcFtrLagTangent(sampleRate, timeConstants[i], tangents[i]))
            return codes[i];
        const HcFtrFirstOrderLag lag = HcFtrFirstOrderLagOf(tangents[i], 1.0);
        const double numerator[2] = {lag.b, lag.b};
        const double denominator[2] = {1.0, lag.a1};
        HRESULT result = HcFtrCheckLagCoefficients(numerator, 1, denominator, 1, 1.0, codes[i]);
        if (HcFailed(result))
            return result;
    }
    return S_OK;
}

HRESULT HcFtrCheckMultipliedLags(const double* numerator, const double* denominator, uint32_t count, double gain,
                                 const double* tangents, const HRESULT* codes)
{
    // The pole (1 - t) / (1 + t) lies nearest the circle where |1 - t| / (1 + t) is largest.
    uint32_t edge = 0;
    double nearest = -1.0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const double pole = std::fabs(HcFtrFirstOrderLagOf(tangents[i], 1.0).a1);
        if (pole > nearest)
        {
            nearest = pole;
            edge = i;
        }
    }
    HRESULT result = HcFtrCheckLagCoefficients(numerator, count, denominator, count, gain, codes[edge]);
    return HcFailed(result) ? result : HcFtrCheckGain(gain);
}

}  // namespace HcFilterHcCom
