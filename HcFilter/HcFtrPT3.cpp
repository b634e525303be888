#include "HcFilter/HcFtrPT3.h"

namespace HcFilterHcCom
{
HRESULT CHcFtrPT3Algo::Check(const HcFtrPT3Config& record, const HRESULT codes[3], double t[3])
{
    const double timeConstants[3] = {record.fTimeConstant, record.fTimeConstant2, record.fTimeConstant3};
    HRESULT result = HcFtrCheckLagParameters(record.fSampleRate, timeConstants, codes, 3, record.fGain, t);
    return HcFailed(result) ? result : FtrCheckBlockShape(record.nChannels, record.nSamples);
}

HRESULT CHcFtrPT3Algo::CheckParameters(const HcFtrPT3Config& record)
{
    static const HRESULT codes[3] = {FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT};
    double t[3];
    return Check(record, codes, t);
}

HRESULT CHcFtrPT3Algo::Configure(const HcFtrPT3Config* config)
{
    ClearHead();
    if (config == nullptr)
    {
        m_lastCode = FTR_E_NO_CONFIG;
        return m_lastCode;
    }
    m_config = *config;
    static const HRESULT codes[3] = {FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT3};
    double t[3];
    HRESULT result = Check(m_config, codes, t);
    if (HcFailed(result))
        return Fail(result);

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
    const double gain = m_config.fGain / i;
    m_denominator[0] = 1.0;
    m_denominator[1] = (h * p[2] + (p[1] * p[0]) * q[2]) / i;
    m_denominator[2] = ((q[1] * q[0]) * p[2] + h * q[2]) / i;
    m_denominator[3] = ((q[1] * q[0]) * q[2]) / i;
    m_numerator[0] = m_numerator[3] = gain;
    m_numerator[1] = m_numerator[2] = 3.0 * gain;
    return ConfigureCore();
}

}  // namespace HcFilterHcCom
