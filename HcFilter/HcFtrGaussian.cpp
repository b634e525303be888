#include "HcFtrGaussian.h"

namespace HcFilterHcCom
{
namespace
{
constexpr double kSqrtLn2 = 0.8325546111576978;

// A NaN cut-off passes these comparisons.
HRESULT CheckRateAndCutoff(double fSampleRate, double fCutoffFrequency)
{
    HRESULT result = HcFtrCheckSampleRate(fSampleRate);
    if (HcFailed(result))
        return result;
    if (fCutoffFrequency <= 0.0 || fCutoffFrequency >= fSampleRate * 0.5)
        return FTR_E_CUTOFF;
    return S_OK;
}
}  // namespace

double GaussianSigma(double fSampleRate, double fCutoffFrequency)
{
    return (fSampleRate * kSqrtLn2) / (fCutoffFrequency * kFtrTwoPi);
}

bool GaussianWindowLength(double fSampleRate, double fCutoffFrequency, int32_t& n)
{
    const double length = GaussianSigma(fSampleRate, fCutoffFrequency) * 8.0 + 1.0;
    // Converted only when it fits: a NaN or a length past the limit stays out of the integer.
    if (!(length >= 1.0 && length < static_cast<double>(FTR_GAUSSIAN_MAX_WINDOW) + 1.0))
        return false;
    n = static_cast<int32_t>(length);
    return true;
}

CFtrArray<double> GaussianWindow(int32_t n, double sigma)
{
    CFtrArray<double> taps(n > 0 ? static_cast<size_t>(n) : 0, 0.0);
    const double d = (sigma + sigma) * sigma;
    const double m = static_cast<double>(static_cast<int64_t>(n) - 1) * 0.5;
    double sum = 0.0;
    for (size_t i = 0; i < taps.Length(); ++i)
    {
        const double x = static_cast<double>(i) - m;
        taps[i] = std::exp((-x * x) / d);
        sum += taps[i];
    }
    if (sum != 0.0)
    {
        for (double& tap : taps)
            tap /= sum;
    }
    return taps;
}

HRESULT CHcFtrGaussianAlgo::CheckParameters(double fSampleRate, double fCutoffFrequency, int32_t nWindowLength,
                                            uint32_t nSamples, uint32_t nChannels)
{
    HRESULT result = FtrCheckBlockShape(nChannels, nSamples);
    if (HcFailed(result))
        return result;
    if (nWindowLength <= 0 || nWindowLength > FTR_GAUSSIAN_MAX_WINDOW)
        return FTR_E_WINDOW_LENGTH;
    return CheckRateAndCutoff(fSampleRate, fCutoffFrequency);
}

HRESULT CHcFtrGaussianAlgo::Configure(HcFtrGaussianConfig* config)
{
    // The window length is tested only after the rate and the cut-off, and 0 is computed.
    HRESULT result = BeginConfigure(config, [this] {
        HRESULT check = FtrCheckBlockShape(m_config.nChannels, m_config.nSamples);
        if (HcSucceeded(check))
            check = CheckRateAndCutoff(m_config.fSampleRate, m_config.fCutoffFrequency);
        if (HcSucceeded(check) && (m_config.nWindowLength < 0 || m_config.nWindowLength > FTR_GAUSSIAN_MAX_WINDOW))
            check = FTR_E_WINDOW_LENGTH;
        return check;
    });
    if (HcFailed(result))
        return result;
    const double fc = m_config.fCutoffFrequency;
    if (m_config.nWindowLength == 0)
    {
        int32_t n = 0;
        if (!GaussianWindowLength(m_config.fSampleRate, fc, n))
            return Fail(FTR_E_WINDOW_LENGTH);
        m_config.nWindowLength = n;
        config->nWindowLength = n;
    }

    m_design.Clear();
    const double sigma = GaussianSigma(m_config.fSampleRate, fc);
    try
    {
        CFtrArray<double> taps = GaussianWindow(m_config.nWindowLength, sigma);
        m_design.m_numerator.Move(taps);
        m_design.m_denominator.Append(1.0);
    }
    catch (const HcRuntimeException& exception)
    {
        if (exception.code != HC_EXC_OUT_OF_MEMORY)
            throw;
        m_design.Clear();
        return Fail(FTR_E_ARRAY_GROWTH);
    }

    return ConfigureCore();
}

}  // namespace HcFilterHcCom
