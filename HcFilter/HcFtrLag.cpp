#include "HcFtrLag.h"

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

}  // namespace HcFilterHcCom
