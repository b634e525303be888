/*
 * Turns a rate and a cut-off into normalised taps and decides what each parameter write does to
 * the stored record. Configure checks its record copy, computes a window length of 0, builds the
 * taps into the design data and ends in ConfigureCore. Outside INIT, a parameter write is first
 * checked, then stored in the object, and only then configured through Reconfigure, so a refusal
 * by the algorithm comes after the new value is in place.
 */
#include "HcFtrGaussian.h"

namespace HcFilterHcCom
{
namespace
{
// With this factor in sigma, the ideal bell's response at the cut-off is exp(-ln 2 / 2), about
// 0.707 or -3 dB.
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
    // At 1000 Hz and a cut-off of 100 Hz sigma is about 1.325, the length 11.6, and truncation
    // gives 11 taps.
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
    // An even n puts the centre between two taps, 1.5 for n = 4, which keeps the bell symmetric.
    // The 64-bit step keeps n - 1 from overflowing.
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
        // Taps that sum to 1 pass a constant input unchanged.
        for (double& tap : taps)
            tap /= sum;
    }
    return taps;
}

// The window length is tested before the rate and the cut-off, so a record wrong in both gets
// FTR_E_WINDOW_LENGTH here but the rate or cut-off code from Configure.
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
        // Both records take the length. The caller's no longer holds 0, so configuring it again
        // with another cut-off keeps this length unless 0 is written back.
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
        // Only a lack of memory becomes a result code. Append can fail after the taps have moved
        // in, so the half-filled design is cleared.
        if (exception.code != HC_EXC_OUT_OF_MEMORY)
            throw;
        m_design.Clear();
        return Fail(FTR_E_ARRAY_GROWTH);
    }

    return ConfigureCore();
}

bool CHcFtrGaussian::FindClassPara(uint32_t pid, void*& field, uint64_t& size)
{
    if (pid != PID_AutoWindowLength)
        return CHcFtrClass::FindClassPara(pid, field, size);
    return HcFtrObjectField(m_bAutoWindowLength, field, size);
}

HRESULT CHcFtrGaussian::WriteClassPara(uint32_t pid, void* field, const void* data)
{
    if (pid == PID_AutoWindowLength)
    {
        uint8_t value;
        std::memcpy(&value, data, sizeof value);
        // Raw values are compared: going from 1 to 2 counts as a change and reconfigures, though
        // both mean on.
        if (value == m_bAutoWindowLength)
            return S_OK;
        // In every state, INIT included.
        HRESULT result = HcFtrGaussianDescription::CheckParameters(m_storedRecord);
        if (HcFailed(result))
            return result;
        m_bAutoWindowLength = value;
        if (value != 0)
            RecomputeWindowLength();
        return Reconfigure();
    }

    const bool isWindowLength = pid == PID_WindowLength;
    const HcFtrParaType type = isWindowLength ? HcFtrParaType::I32 : HcFtrParaType::Double;
    const uint32_t size = HcFtrParaSize(type);
    if (HcFtrParaEquals(type, field, data))
        return S_OK;
    // Tested at the next configuration.
    if (m_nState == OBJSTATE_INIT)
    {
        std::memcpy(field, data, size);
        return S_OK;
    }
    if (isWindowLength && m_bAutoWindowLength != 0)
        return S_OK;
    // The field's byte offset in the stored record finds the same field in the copy, so a refused
    // value never reaches the stored record. This needs a field inside that record, which the
    // automatic flag is not.
    Record candidate = m_storedRecord;
    std::memcpy(reinterpret_cast<uint8_t*>(&candidate) + (static_cast<uint8_t*>(field) -
                                                          reinterpret_cast<uint8_t*>(&m_storedRecord)),
                data, size);
    HRESULT result = HcFtrGaussianDescription::CheckParameters(candidate);
    if (HcFailed(result))
        return result;
    std::memcpy(field, data, size);
    // The new rate or cut-off must be stored first, because the length is computed from the stored
    // record.
    if (!isWindowLength && m_bAutoWindowLength != 0)
        RecomputeWindowLength();
    return Reconfigure();
}

void CHcFtrGaussian::RecomputeWindowLength()
{
    int32_t n = 0;
    // A 0 makes Configure repeat the computation, which fails for the same values and ends in
    // FTR_E_WINDOW_LENGTH.
    if (!GaussianWindowLength(m_storedRecord.fSampleRate, m_storedRecord.fCutoffFrequency, n))
        n = 0;
    m_storedRecord.nWindowLength = n;
}

HRESULT CHcFtrGaussian::Reconfigure()
{
    HRESULT result = m_algorithm.Configure(&m_storedRecord);
    if (HcSucceeded(result))
        return result;
    // A new window length can make the stored past inputs the wrong count: 10 values fit 11 taps,
    // but not the 22 that a 50 Hz cut-off at 1000 Hz gives.
    return ReconfigureWithOneInitialValue();
}

}  // namespace HcFilterHcCom
