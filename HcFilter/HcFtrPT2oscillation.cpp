#include "HcFilter/HcFtrPT2oscillation.h"

namespace HcFilterHcCom
{

HRESULT CHcFtrPT2oscillationAlgo::CheckParameters(double fSampleRate, double fGain, double fTimeConstant,
                                                  double fDamping, uint32_t nChannels, uint32_t nSamples)
{
    if (!HcFtrValidRate(fSampleRate))
        return FTR_E_SAMPLE_RATE;
    if (fTimeConstant <= 0.0 || IsInfinite(fTimeConstant))
        return FTR_E_TIME_CONSTANT;
    if (fDamping <= 0.0 || IsInfinite(fDamping))
        return FTR_E_DAMPING;
    if (!HcFtrValidGain(fGain))
        return FTR_E_GAIN;
    return FtrCheckBlockShape(nChannels, nSamples);
}

bool CHcFtrPT2oscillationAlgo::Design(CHcFtrDesignData& data, double K, double fn, double D, double fs)
{
    HcFtrBeginDesign(data, 2);
    const double k = std::tan((fn * kFtrPi) / fs);
    const double f = 1.0 / (k * k);
    const double e = (D + D) / k;
    const double g = (e + 1.0) + f;
    const double b0 = K / g;
    const double b[3] = {b0, b0 + b0, b0};
    const double a[3] = {1.0, 2.0 * (1.0 - f) / g, ((1.0 - e) + f) / g};
    // Both zeros come out at exactly -1.
    return HcFtrFinishSecondOrderDesign(data, b, a);
}

HRESULT CHcFtrPT2oscillationAlgo::Configure(const HcFtrPT2oscillationConfig* config)
{
    if (!BeginConfiguration(config))
        return m_lastCode;
    // Plain comparisons for T and D: a NaN passes them and the design refuses it.
    if (!HcFtrValidRate(m_config.fSampleRate))
        return Fail(FTR_E_SAMPLE_RATE);
    if (m_config.fTimeConstant <= 0.0)
        return Fail(FTR_E_TIME_CONSTANT);
    if (m_config.fDamping <= 0.0)
        return Fail(FTR_E_DAMPING);
    if (!HcFtrValidGain(m_config.fGain))
        return Fail(FTR_E_GAIN);
    HRESULT result = FtrCheckBlockShape(m_config.nChannels, m_config.nSamples);
    if (HcFailed(result))
        return Fail(result);

    const double fn = HcFtrCornerFrequency(m_config.fTimeConstant);
    if (!Design(m_design, m_config.fGain, fn, m_config.fDamping, m_config.fSampleRate))
        return Fail(FTR_E_DESIGN_FAILED);
    return ConfigureCore();
}

}  // namespace HcFilterHcCom
