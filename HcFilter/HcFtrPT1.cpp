#include "HcFtrPT1.h"

#include "HcFtrLag.h"

namespace HcFilterHcCom
{
HRESULT CHcFtrPT1Algo::CheckParameters(double fSampleRate, double fTimeConstant, double fGain, uint32_t nChannels,
                                       uint32_t nSamples)
{
    // Plain comparisons: a NaN passes them, but not the tangent test.
    if (fSampleRate <= 0.0)
        return FTR_E_SAMPLE_RATE;
    double t;
    if (fTimeConstant <= 0.0 || !HcFtrLagTangent(fSampleRate, fTimeConstant, t))
        return FTR_E_TIME_CONSTANT;
    if (fGain <= 0.0)
        return FTR_E_GAIN;
    return FtrCheckBlockShape(nChannels, nSamples);
}

HRESULT CHcFtrPT1Algo::Configure(const HcFtrPT1Config* config)
{
    HRESULT result = BeginConfigure(config, [this] {
        return CheckParameters(m_config.fSampleRate, m_config.fTimeConstant, m_config.fGain, m_config.nChannels,
                               m_config.nSamples);
    });
    if (HcFailed(result))
        return result;

    // K (1 + z^-1) / ((1 + 1/t) + (1 - 1/t) z^-1), normalised: the DC gain is K.
    double t;
    HcFtrLagTangent(m_config.fSampleRate, m_config.fTimeConstant, t);
    m_denominator[0] = 1.0;
    m_denominator[1] = (t - 1.0) / (t + 1.0);
    m_numerator[0] = m_numerator[1] = m_config.fGain / (1.0 / t + 1.0);

    HcFtrIIRCoeffConfig core{};
    core.pDenominator = m_denominator;
    core.nDenominatorBytes = sizeof m_denominator;
    core.pNumerator = m_numerator;
    core.nNumeratorBytes = sizeof m_numerator;
    core.bReinit = 1;
    core.nSamples = m_config.nSamples;
    core.nChannels = m_config.nChannels;
    core.pInitialValues = m_config.pInitialValues;
    core.nInitialValuesBytes = m_config.nInitialValuesBytes;
    result = m_core.Configure(&core);
    if (HcSucceeded(result))
        m_bReady = 1;
    m_lastCode = result;
    return result;
}

}  // namespace HcFilterHcCom
