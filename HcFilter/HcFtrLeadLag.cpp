#include "HcFtrLeadLag.h"

namespace HcFilterHcCom
{

HRESULT CHcFtrLeadLagAlgo::CheckParameters(double fSampleRate, double fTimeConstant, double fTimeConstant2,
                                           uint32_t nChannels, uint32_t nSamples)
{
    HRESULT result = HcFtrCheckSampleRate(fSampleRate);
    if (HcFailed(result))
        return result;
    if (fTimeConstant <= 0.0 || IsInfinite(fTimeConstant))
        return FTR_E_TIME_CONSTANT;
    if (fTimeConstant2 <= 0.0 || IsInfinite(fTimeConstant2))
        return FTR_E_TIME_CONSTANT;
    return FtrCheckBlockShape(nChannels, nSamples);
}

bool CHcFtrLeadLagAlgo::Design(CHcFtrDesignData& data, double f1, double f2, double fs)
{
    HcFtrBeginDesign(data, 1);
    const double t2 = std::tan((f2 * kFtrPi) / fs);
    const double g = 1.0 / t2 + 1.0;
    const double t1 = std::tan((f1 * kFtrPi) / fs);
    const double b[2] = {(1.0 / t1 + 1.0) / g, (1.0 - 1.0 / t1) / g};
    const double a[2] = {1.0, (1.0 - 1.0 / t2) / g};
    const FtrComplex zero{-b[1] / b[0], 0.0};
    const FtrComplex pole{-a[1], 0.0};
    HcFtrFinishDesign(data, 1, &zero, &pole, b, a);
    // Only the pole decides stability; a zero that is not a number means coefficients that are
    // not either (a NaN or infinite lead time constant).
    return IsStable(data.m_poles.Data(), data.m_poles.Length()) && !std::isnan(zero.re);
}

HRESULT CHcFtrLeadLagAlgo::Configure(const HcFtrLeadLagConfig* config)
{
    // Plain comparisons for the time constants: a NaN passes them and the design refuses it.
    HRESULT result = BeginConfigure(config, [this] {
        HRESULT check = HcFtrCheckSampleRate(m_config.fSampleRate);
        if (HcFailed(check))
            return check;
        if (m_config.fTimeConstant <= 0.0)
            return FTR_E_TIME_CONSTANT;
        if (m_config.fTimeConstant2 <= 0.0)
            return FTR_E_TIME_CONSTANT2;
        return FtrCheckBlockShape(m_config.nChannels, m_config.nSamples);
    });
    if (HcFailed(result))
        return result;

    const double f1 = HcFtrCornerFrequency(m_config.fTimeConstant);
    const double f2 = HcFtrCornerFrequency(m_config.fTimeConstant2);
    if (!Design(m_design, f1, f2, m_config.fSampleRate))
        return Fail(FTR_E_DESIGN_FAILED);
    return ConfigureCore();
}

}  // namespace HcFilterHcCom
