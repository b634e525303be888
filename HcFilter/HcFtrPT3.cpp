#include "HcFtrPT3.h"

namespace HcFilterHcCom
{
void CHcFtrPT3Algo::Multiply(const double t[3], double gain, Coefficients& coefficients)
{
    // K (1 + z^-1)^3 / ((p1 + q1 z^-1)(p2 + q2 z^-1)(p3 + q3 z^-1)) with p = 1/t + 1,
    // q = 1 - 1/t, divided by I = p1 p2 p3; grouped as evaluated.
    double p[3];
    double q[3];
    for (int i = 0; i < 3; ++i)
    {
        p[i] = 1.0 / t[i] + 1.0;
        q[i] = 1.0 - 1.0 / t[i];
    }
    const double h = q[1] * p[0] + p[1] * q[0];
    const double i = (p[1] * p[0]) * p[2];
    const double b = gain / i;
    coefficients.denominator[0] = 1.0;
    coefficients.denominator[1] = (h * p[2] + (p[1] * p[0]) * q[2]) / i;
    coefficients.denominator[2] = ((q[1] * q[0]) * p[2] + h * q[2]) / i;
    coefficients.denominator[3] = ((q[1] * q[0]) * q[2]) / i;
    coefficients.numerator[0] = coefficients.numerator[3] = b;
    coefficients.numerator[1] = coefficients.numerator[2] = 3.0 * b;
}

}  // namespace HcFilterHcCom
