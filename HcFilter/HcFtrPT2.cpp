#include "HcFtrPT2.h"

#include "HcFtrLag.h"

namespace HcFilterHcCom
{
HRESULT CHcFtrPT2Algo::Design(const HcFtrPT2Config& record, const HRESULT codes[2], Coefficients& coefficients)
{
    HRESULT result = HcFtrCheckSampleRate(record.fSampleRate);
    if (HcFailed(result))
        return result;
    const double timeConstants[2] = {record.fTimeConstant, record.fTimeConstant2};
    double t[2];
    result = HcFtrCheckLagTimeConstants(record.fSampleRate, timeConstants, codes, 2, t);
    if (HcFailed(result))
        return result;

    // K (1 + z^-1)^2 / ((p1 + q1 z^-1)(p2 + q2 z^-1)) with p = 1 + 1/t, q = 1 - 1/t, divided
    // by r = p1 p2; grouped as evaluated.
    const double t1 = t[0];
    const double t2 = t[1];
    const double gain = record.fGain;
    const double r = (1.0 / t1) / t2 + ((1.0 / t1 + 1.0) + 1.0 / t2);
    coefficients.denominator[0] = 1.0;
    coefficients.denominator[1] = (2.0 - 2.0 / (t2 * t1)) / r;
    coefficients.denominator[2] = ((1.0 / t1) / t2 + ((1.0 - 1.0 / t1) - 1.0 / t2)) / r;
    coefficients.numerator[0] = coefficients.numerator[2] = gain / r;
    coefficients.numerator[1] = gain / r + gain / r;
    result = HcFtrCheckMultipliedLags(coefficients.numerator, coefficients.denominator, 2, gain, t, codes);
    if (HcFailed(result))
        return result;
    return FtrCheckBlockShape(record.nChannels, record.nSamples);
}

HRESULT CHcFtrPT2Algo::CheckParameters(const HcFtrPT2Config& record)
{
    static const HRESULT codes[2] = {FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT};
    Coefficients unused;
    return Design(record, codes, unused);
}

HRESULT CHcFtrPT2Algo::Configure(const HcFtrPT2Config* config)
{
    static const HRESULT codes[2] = {FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT2};
    Coefficients coefficients;
    HRESULT result = BeginConfigure(config, [&] { return Design(m_config, codes, coefficients); });
    return HcFailed(result) ? result : ConfigureCore(coefficients);
}

}  // namespace HcFilterHcCom
