/*
 * Turns gain, time constant, damping and sample rate into second-order low-pass coefficients for
 * the IIR core. Configure checks the record, converts the time constant to a frequency, designs
 * into m_design and then calls ConfigureCore. CheckParameters judges a set of values without
 * designing anything.
 */
#include "HcFtrPT2oscillation.h"

namespace HcFilterHcCom
{

HRESULT CHcFtrPT2oscillationAlgo::CheckParameters(double fSampleRate, double fGain, double fTimeConstant,
                                                  double fDamping, uint32_t nChannels, uint32_t nSamples)
{
    // The first failing test decides the code returned, so the order counts: rate, time constant,
    // damping, gain, block shape.
    HRESULT result = HcFtrCheckSampleRate(fSampleRate);
    if (HcFailed(result))
        return result;
    if (fTimeConstant <= 0.0 || IsInfinite(fTimeConstant))
        return FTR_E_TIME_CONSTANT;
    if (fDamping <= 0.0 || IsInfinite(fDamping))
        return FTR_E_DAMPING;
    result = HcFtrCheckGain(fGain);
    if (HcFailed(result))
        return result;
    return FtrCheckBlockShape(nChannels, nSamples);
}

bool CHcFtrPT2oscillationAlgo::Design(CHcFtrDesignData& data, double K, double fn, double D, double fs)
{
    HcFtrBeginDesign(data, 2);
    // Bilinear transform with numerator and denominator divided by k^2, which leaves g as the
    // divisor. For fn = fs/4, D = 0.5 and K = 1, k = f = e = 1 and g = 3, giving b = {1/3, 2/3,
    // 1/3} and a = {1, 0, 1/3} up to rounding, a DC gain of 1.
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
    // Plain comparisons for T and D: a NaN passes them and the design refuses it.
    HRESULT result = BeginConfigure(config, [this] {
        HRESULT check = HcFtrCheckSampleRate(m_config.fSampleRate);
        if (HcFailed(check))
            return check;
        if (m_config.fTimeConstant <= 0.0)
            return FTR_E_TIME_CONSTANT;
        if (m_config.fDamping <= 0.0)
            return FTR_E_DAMPING;
        check = HcFtrCheckGain(m_config.fGain);
        if (HcFailed(check))
            return check;
        return FtrCheckBlockShape(m_config.nChannels, m_config.nSamples);
    });
    if (HcFailed(result))
        return result;

    const double fn = HcFtrCornerFrequency(m_config.fTimeConstant);
    if (!Design(m_design, m_config.fGain, fn, m_config.fDamping, m_config.fSampleRate))
        return Fail(FTR_E_DESIGN_FAILED);
    return ConfigureCore();
}

}  // namespace HcFilterHcCom
