#include "HcFtrIIRSpec.h"

#include <cmath>
#include <cstring>

#include "HcFtrBessel.h"
#include "HcFtrIIRDesign.h"
#include "HcFtrLag.h"

namespace HcFilterHcCom
{
namespace
{
constexpr uint32_t kMaxOrder = 20;
constexpr uint32_t kMaxBandOrder = 10;
// Every bandwidth that a division can bring below the limit gets there within about 640
// divisions (down to 0 from the largest double); the cap only bounds the loop.
constexpr int kMaxBandwidthDivisions = 1000;
}  // namespace

HRESULT CHcFtrIIRSpecAlgo::CheckParameters(uint32_t nDesign, uint32_t nFilterType, uint32_t nOrder,
                                           double fSampleRate, double fCutoffFrequency, double fBandwidth,
                                           double fRipple, uint32_t nSamples, uint32_t nChannels)
{
    if (nDesign < FTR_DESIGN_BUTTERWORTH || nDesign > FTR_DESIGN_BESSEL)
        return FTR_E_DESIGN;
    if (nFilterType < FTR_FILTER_LOW_PASS || nFilterType > FTR_FILTER_BAND_STOP)
        return FTR_E_FILTER_TYPE;
    HRESULT shape = FtrCheckBlockShape(nChannels, nSamples);
    if (HcFailed(shape))
        return shape;
    // Plain comparisons, which a NaN passes, except for the rate: no NaN or infinite one.
    HRESULT rate = HcFtrCheckSampleRate(fSampleRate);
    if (HcFailed(rate))
        return rate;
    const double nyquist = fSampleRate * 0.5;
    if (fCutoffFrequency <= 0.0 || fCutoffFrequency >= nyquist)
        return FTR_E_CUTOFF;
    if (IsBandFilterType(nFilterType))
    {
        if (nOrder < 1 || nOrder > kMaxBandOrder)
            return FTR_E_ORDER;
        if (fBandwidth <= 0.0 || fBandwidth >= nyquist - fCutoffFrequency)
            return FTR_E_BANDWIDTH;
    }
    else if (nOrder < 1 || nOrder > kMaxOrder)
    {
        return FTR_E_ORDER;
    }
    if (nDesign == FTR_DESIGN_CHEBYSHEV && fRipple <= 0.0)
        return FTR_E_RIPPLE;
    return S_OK;
}

HRESULT CHcFtrIIRSpecAlgo::Configure(const HcFtrIIRSpecConfig* config)
{
    HRESULT result = BeginConfigure(config, [this] {
        const HcFtrIIRSpecConfig& c = m_config;
        return CheckParameters(c.nDesign, c.nFilterType, c.nOrder, c.fSampleRate, c.fCutoffFrequency, c.fBandwidth,
                               c.fRipple, c.nSamples, c.nChannels);
    });
    if (HcFailed(result))
        return result;
    const HcFtrIIRSpecConfig& c = m_config;

    // The design stays in the design data even when it is refused as unstable; the cascade
    // then runs on with the last accepted one.
    const bool stable = c.nDesign == FTR_DESIGN_BESSEL
                            ? DesignBessel(m_design, c.nOrder, c.fCutoffFrequency, c.fSampleRate, c.nFilterType,
                                           c.fBandwidth)
                            : DesignButterworthChebyshev(m_design, c.nDesign, c.nOrder, c.fCutoffFrequency,
                                                         c.fSampleRate, c.nFilterType, c.fBandwidth, c.fRipple);
    if (!stable)
        return Fail(FTR_E_DESIGN_FAILED);

    HcFtrIIRSosConfig sos{};
    sos.pSos = m_design.m_rows6.Data();
    sos.nSosBytes = HcFtrByteCount(m_design.m_rows6.Length());
    return ConfigureEngine(sos);
}

bool HcFtrReduceBandwidth(double fCutoffFrequency, double fSampleRate, double& fBandwidth)
{
    const double nyquist = fSampleRate * 0.5;
    // Also where a NaN takes part: the comparison is false.
    if (!(fCutoffFrequency + fBandwidth >= nyquist))
        return true;
    // Dividing the bandwidth can at best bring the sum down to the cut-off.
    if (fCutoffFrequency >= nyquist || std::isinf(fBandwidth))
        return false;
    double reduced = fBandwidth;
    for (int i = 0; i < kMaxBandwidthDivisions && fCutoffFrequency + reduced >= nyquist; ++i)
        reduced /= 10.0;
    if (fCutoffFrequency + reduced >= nyquist)
        return false;
    fBandwidth = reduced;
    return true;
}

void* CHcFtrIIRSpec::ClassInterface(const HcGuid& iid)
{
    if (iid == IID_IHcFtrIIRSpecEx)
        return static_cast<IHcFtrIIRSpecEx*>(this);
    return CHcFtrClass::ClassInterface(iid);
}

// Departures from the template's pattern, which the rest follows: in INIT the order, the
// frequencies and the rate are only stored; the bandwidth of a low or high pass and the
// ripple of a design without one are ignored; the quality is only stored; a new filter type
// first brings the bandwidth below the Nyquist limit.
HRESULT CHcFtrIIRSpec::WriteClassPara(uint32_t pid, void* field, const void* data)
{
    const HcFtrParaInfo* para = FindParaEntry(pid);
    if (para == nullptr)
        return HC_E_NRP_INVALID_OFFSET;
    const bool equal = HcFtrParaEquals(para->type, field, data);
    const size_t size = HcFtrParaSize(para->type);
    switch (pid)
    {
    case PID_FilterType:
    {
        if (equal)
            return S_OK;
        double bandwidth = m_storedRecord.fBandwidth;
        if (!HcFtrReduceBandwidth(m_storedRecord.fCutoffFrequency, m_storedRecord.fSampleRate, bandwidth))
            return FTR_E_BANDWIDTH;
        // Kept whatever the check of the new type answers.
        m_storedRecord.fBandwidth = bandwidth;
        break;
    }
    case PID_FilterOrder:
    case PID_Frequency:
    case PID_SampleRate:
    case PID_Bandwidth:
        if (equal)
            return S_OK;
        if (m_nState == OBJSTATE_INIT)
        {
            std::memcpy(field, data, size);
            return S_OK;
        }
        if (pid == PID_Bandwidth && !IsBandFilterType(m_storedRecord.nFilterType))
            return S_OK;
        break;
    case PID_Ripple:
        if (m_storedRecord.nDesign != FTR_DESIGN_CHEBYSHEV)
            return S_OK;
        break;
    case PID_Quality:
        // Kept for reading back, never used.
        return StoreClassPara(pid, data);
    default:
        break;
    }
    return CHcFtrClass::WriteClassPara(pid, field, data);
}

}  // namespace HcFilterHcCom
