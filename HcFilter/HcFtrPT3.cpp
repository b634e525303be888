#include "HcFtrPT3.h"

#include "HcFtrLag.h"

namespace HcFilterHcCom
{
HRESULT CHcFtrPT3Algo::Design(const HcFtrPT3Config& record, const HRESULT codes[3], Coefficients& coefficients)
{
    HRESULT result = HcFtrCheckSampleRate(record.fSampleRate);
    if (HcFailed(result))
        return result;
    const double timeConstants[3] = {record.fTimeConstant, record.fTimeConstant2, record.fTimeConstant3};
    double t[3];
    result = HcFtrCheckLagTimeConstants(record.fSampleRate, timeConstants, codes, 3, t);
    if (HcFailed(result))
        return result;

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
    const double gain = record.fGain / i;
    coefficients.denominator[0] = 1.0;
    coefficients.denominator[1] = (h * p[2] + (p[1] * p[0]) * q[2]) / i;
    coefficients.denominator[2] = ((q[1] * q[0]) * p[2] + h * q[2]) / i;
    coefficients.denominator[3] = ((q[1] * q[0]) * q[2]) / i;
    coefficients.numerator[0] = coefficients.numerator[3] = gain;
    coefficients.numerator[1] = coefficients.numerator[2] = 3.0 * gain;
    result = HcFtrCheckMultipliedLags(coefficients.numerator, coefficients.denominator, 3, record.fGain, t, codes);
    if (HcFailed(result))
        return result;
    return FtrCheckBlockShape(record.nChannels, record.nSamples);
}

HRESULT CHcFtrPT3Algo::CheckParameters(const HcFtrPT3Config& record)
{
    static const HRESULT codes[3] = {FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT};
    Coefficients unused;
    return Design(record, codes, unused);
}

HRESULT CHcFtrPT3Algo::Configure(const HcFtrPT3Config* config)
{
    static const HRESULT codes[3] = {FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT3};
    Coefficients coefficients;
    HRESULT result = BeginConfigure(config, [&] { return Design(m_config, codes, coefficients); });
    return HcFailed(result) ? result : ConfigureCore(coefficients);
}

}  // namespace HcFilterHcCom
