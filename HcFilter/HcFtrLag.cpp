#include "HcFilter/HcFtrLag.h"

#include <cmath>

namespace HcFilterHcCom
{
namespace
{
constexpr double kHalfPi = 1.5707963267948966;
}

bool HcFtrLagTangent(double sampleRate, double timeConstant, double& t)
{
    double argument = 1.0 / (2.0 * sampleRate * timeConstant);
    t = std::tan(argument);
    // Past pi/2 the tangent comes round to positive values again.
    return argument < kHalfPi && t > 0.0 && std::isfinite(t);
}

HRESULT HcFtrCheckLagParameters(double sampleRate, const double* timeConstants, const HRESULT* codes, uint32_t count,
                                double gain, double* tangents)
{
    if (!HcFtrPositiveFinite(sampleRate))
        return FTR_E_SAMPLE_RATE;
    for (uint32_t i = 0; i < count; ++i)
    {
        // A negative time constant can have a positive tangent.
        if (timeConstants[i] <= 0.0 || !HcFtrLagTangent(sampleRate, timeConstants[i], tangents[i]))
            return codes[i];
    }
    if (!HcFtrPositiveFinite(gain))
        return FTR_E_GAIN;
    return S_OK;
}

}  // namespace HcFilterHcCom
