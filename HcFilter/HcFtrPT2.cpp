#include "HcFilter/HcFtrPT2.h"

namespace HcFilterHcCom
{
HRESULT CHcFtrPT2Algo::Check(const HcFtrPT2Config& record, HRESULT secondCode, double t[2])
{
    const double timeConstants[2] = {record.fTimeConstant, record.fTimeConstant2};
    const HRESULT codes[2] = {FTR_E_TIME_CONSTANT, secondCode};
    HRESULT result = HcFtrCheckLagParameters(record.fSampleRate, timeConstants, codes, 2, record.fGain, t);
    return HcFailed(result) ? result : FtrCheckBlockShape(record.nChannels, record.nSamples);
}

HRESULT CHcFtrPT2Algo::CheckParameters(const HcFtrPT2Config& record)
{
    double t[2];
    return Check(record, FTR_E_TIME_CONSTANT, t);
}

HRESULT CHcFtrPT2Algo::Configure(const HcFtrPT2Config* config)
{
    ClearHead();
    if (config == nullptr)
    {
        m_lastCode = FTR_E_NO_CONFIG;
        return m_lastCode;
    }
    m_config = *config;
    double t[2];
    HRESULT result = Check(m_config, FTR_E_TIME_CONSTANT2, t);
    if (HcFailed(result))
        return Fail(result);

    // K (1 + z^-1)^2 / ((p1 + q1 z^-1)(p2 + q2 z^-1)) with p = 1 + 1/t, q = 1 - 1/t, divided
    // by r = p1 p2; grouped as evaluated.
    const double t1 = t[0];
    const double t2 = t[1];
    const double gain = m_config.fGain;
    const double r = (1.0 / t1) / t2 + ((1.0 / t1 + 1.0) + 1.0 / t2);
    m_denominator[0] = 1.0;
    m_denominator[1] = (2.0 - 2.0 / (t2 * t1)) / r;
    m_denominator[2] = ((1.0 / t1) / t2 + ((1.0 - 1.0 / t1) - 1.0 / t2)) / r;
    m_numerator[0] = m_numerator[2] = gain / r;
    m_numerator[1] = gain / r + gain / r;
    return ConfigureCore();
}

}  // namespace HcFilterHcCom
