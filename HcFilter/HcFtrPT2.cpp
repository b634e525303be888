#include "HcFtrPT2.h"

namespace HcFilterHcCom
{
void CHcFtrPT2Algo::Multiply(const double t[2], double gain, Coefficients& coefficients)
{
    // K (1 + z^-1)^2 / ((p1 + q1 z^-1)(p2 + q2 z^-1)) with p = 1 + 1/t, q = 1 - 1/t, divided
    // by r = p1 p2; grouped as evaluated.
    const double t1 = t[0];
    const double t2 = t[1];
    const double r = (1.0 / t1) / t2 + ((1.0 / t1 + 1.0) + 1.0 / t2);
    coefficients.denominator[0] = 1.0;
    coefficients.denominator[1] = (2.0 - 2.0 / (t2 * t1)) / r;
    coefficients.denominator[2] = ((1.0 / t1) / t2 + ((1.0 - 1.0 / t1) - 1.0 / t2)) / r;
    coefficients.numerator[0] = coefficients.numerator[2] = gain / r;
    coefficients.numerator[1] = gain / r + gain / r;
}

}  // namespace HcFilterHcCom
