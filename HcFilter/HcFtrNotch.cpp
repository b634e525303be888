/*
 * Turns a notch frequency, a quality and a sample rate into second-order coefficients for the IIR
 * core. Configure checks the record, designs into m_design and only then calls ConfigureCore; a
 * failed check or design returns before that.
 */
#include "HcFtrNotch.h"

namespace HcFilterHcCom
{

HRESULT CHcFtrNotchAlgo::CheckParameters(double fFrequency, double fQuality, double fSampleRate, uint32_t nChannels,
                                         uint32_t nSamples)
{
    // Plain comparisons: a NaN frequency or quality passes them and the design refuses it.
    HRESULT result = HcFtrCheckSampleRate(fSampleRate);
    if (HcFailed(result))
        return result;
    // At a rate of 1000 Hz, 500 Hz itself is refused: the tangent in Design has its pole there.
    if (fFrequency <= 0.0 || fFrequency >= fSampleRate * 0.5)
        return FTR_E_NOTCH_FREQUENCY;
    if (fQuality <= 0.0)
        return FTR_E_QUALITY;
    return FtrCheckBlockShape(nChannels, nSamples);
}

bool CHcFtrNotchAlgo::Design(CHcFtrDesignData& data, double f0, double Q, double fs)
{
    HcFtrBeginDesign(data, 2);
    const double d = 1.0 / Q;
    // Puts s = (1 - z^-1) / (1 + z^-1) and w0 = k into the transfer function and divides by h. For
    // f0 = fs/4 and Q = 1, k = 1 and h = 5, giving b = {0.4, 0, 0.4} and a = {1, 0.4, 0.2} up to
    // rounding.
    const double k = std::tan((f0 * kFtrPi) / fs);
    const double f = k * k;
    const double g = k * d;
    const double h = (g + 1.0) * (g + 1.0) + f;
    const double b0 = (f + 1.0) / h;
    const double b[3] = {b0, (1.0 - f) * -2.0 / h, b0};
    const double a[3] = {1.0, (1.0 - d * d * k * k - f) * -2.0 / h, ((1.0 - g) * (1.0 - g) + f) / h};
    return HcFtrFinishSecondOrderDesign(data, b, a);
}

HRESULT CHcFtrNotchAlgo::Configure(const HcFtrNotchConfig* config)
{
    HRESULT result = BeginConfigure(config, [this] {
        return CheckParameters(m_config.fFrequency, m_config.fQuality, m_config.fSampleRate, m_config.nChannels,
                               m_config.nSamples);
    });
    if (HcFailed(result))
        return result;
    if (!Design(m_design, m_config.fFrequency, m_config.fQuality, m_config.fSampleRate))
        return Fail(FTR_E_DESIGN_FAILED);
    return ConfigureCore();
}

}  // namespace HcFilterHcCom
