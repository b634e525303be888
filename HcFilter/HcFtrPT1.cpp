#include "HcFtrPT1.h"

#include "HcFtrLag.h"

namespace HcFilterHcCom
{
HRESULT CHcFtrPT1Algo::CheckParameters(double fSampleRate, double fTimeConstant, double fGain, uint32_t nChannels,
                                       uint32_t nSamples)
{
    Coefficients unused;
    return Design(fSampleRate, fTimeConstant, fGain, nChannels, nSamples, unused);
}

HRESULT CHcFtrPT1Algo::Design(double fSampleRate, double fTimeConstant, double fGain, uint32_t nChannels,
                              uint32_t nSamples, Coefficients& coefficients)
{
    HRESULT result = HcFtrCheckSampleRate(fSampleRate);
    if (HcFailed(result))
        return result;
    // A NaN passes the plain comparison, but not the tangent test.
    double t;
    if (fTimeConstant <= 0.0 || !HcFtrLagTangent(fSampleRate, fTimeConstant, t))
        return FTR_E_TIME_CONSTANT;
    const HcFtrFirstOrderLag lag = HcFtrFirstOrderLagOf(t, fGain);
    coefficients.denominator[0] = 1.0;
    coefficients.denominator[1] = lag.a1;
    coefficients.numerator[0] = coefficients.numerator[1] = lag.b;
    // So long a time constant that the rounded pole no longer lies inside the unit circle, or
    // the DC gain has drifted from K.
    result = HcFtrCheckLagCoefficients(coefficients.numerator, 1, coefficients.denominator, 1, fGain,
                                       FTR_E_TIME_CONSTANT);
    if (HcFailed(result))
        return result;
    result = HcFtrCheckGain(fGain);
    if (HcFailed(result))
        return result;
    return FtrCheckBlockShape(nChannels, nSamples);
}

HRESULT CHcFtrPT1Algo::Configure(const HcFtrPT1Config* config)
{
    Coefficients coefficients;
    HRESULT result = BeginConfigure(config, [&] {
        return Design(m_config.fSampleRate, m_config.fTimeConstant, m_config.fGain, m_config.nChannels,
                      m_config.nSamples, coefficients);
    });
    return HcFailed(result) ? result : ConfigureCore(coefficients);
}

}  // namespace HcFilterHcCom
