// IIR designed filter: a Butterworth, Chebyshev type I or Bessel low pass, high pass,
// band pass or band stop, designed as second-order sections on every configuration and run
// on the section cascade over 1 to 100 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrClass.h"
#include "HcFtrClassParameters.h"
#include "HcFtrDesignData.h"
#include "HcFtrEngineOwner.h"
#include "HcFtrSosCascade.h"

namespace HcFilterHcCom
{

struct HcFtrIIRSpecConfig
{
    uint32_t nDesign;          // 1 Butterworth, 2 Chebyshev type I, 3 Bessel
    uint32_t nFilterType;      // 1 low pass, 2 high pass, 3 band pass, 4 band stop
    uint32_t reserved0;
    uint32_t nOrder;           // 1..20; 1..10 for the band types
    double fCutoffFrequency;   // Hz; the lower band edge for the band types
    double fBandwidth;         // Hz; band types only
    double fRipple;            // dB; Chebyshev only
    double fQuality;           // kept for the parameter, never used
    double fSampleRate;        // Hz
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;   // in the forms of the section cascade
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(HcFtrIIRSpecConfig) == HcLayout(88, 80), "record layout");
static_assert(offsetof(HcFtrIIRSpecConfig, nOrder) == 12, "record layout");
static_assert(offsetof(HcFtrIIRSpecConfig, fCutoffFrequency) == 16, "record layout");
static_assert(offsetof(HcFtrIIRSpecConfig, fSampleRate) == 48, "record layout");
static_assert(offsetof(HcFtrIIRSpecConfig, nSamples) == 60, "record layout");
static_assert(offsetof(HcFtrIIRSpecConfig, pInitialValues) == HcLayout(72, 68), "record layout");

struct IHcFtrIIRSpec : IHcFtrFilter<HcFtrIIRSpecConfig>
{
};

// The second class interface: nothing behind it yet, every operation answers E_NOTIMPL.
struct IHcFtrIIRSpecEx : IHcUnknown
{
    virtual HRESULT Reserved0(void* arguments) = 0;   // 3
    virtual HRESULT Reserved1(void* arguments) = 0;   // 4
    virtual HRESULT Reserved2(void* arguments) = 0;   // 5
    virtual HRESULT Reserved3(void* arguments) = 0;   // 6
};

// Both class interfaces, the second table directly behind the filter interface's. The
// filter interface is the first base, so a pointer to this is one to IHcFtrIIRSpec.
struct IHcFtrIIRSpecTables : IHcFtrIIRSpec, IHcFtrIIRSpecEx
{
};

constexpr HcGuid CLSID_HcFtrIIRSpec = HcFilterClassId(0x05320103);
constexpr HcGuid IID_IHcFtrIIRSpec = {0xD804770A, 0x45B8, 0x4980, {0x90, 0x04, 0xB9, 0xB8, 0x17, 0xD4, 0x00, 0x72}};
constexpr HcGuid IID_IHcFtrIIRSpecEx = {0x67E7200B, 0x23AE, 0x46D2, {0x85, 0x7E, 0x3C, 0x3E, 0xE9, 0x21, 0xE5, 0x1B}};

class CHcFtrIIRSpecAlgo : public CHcFtrEngineOwnerAlgo<HcFtrIIRSpecConfig, CHcFtrSosCascade>
{
public:
    // The checks of a configuration, in its order, without designing; changes nothing.
    static HRESULT CheckParameters(uint32_t nDesign, uint32_t nFilterType, uint32_t nOrder, double fSampleRate,
                                   double fCutoffFrequency, double fBandwidth, double fRipple, uint32_t nSamples,
                                   uint32_t nChannels);

    // Checks, designs and configures the cascade with the design's rows. Raises
    // HC_EXC_OUT_OF_MEMORY when the design or the cascade cannot grow.
    HRESULT Configure(const HcFtrIIRSpecConfig* config);

    // Biquads of the latest design that ran, a refused unstable one included; 0 before any.
    uint32_t BiquadCount() const { return static_cast<uint32_t>(m_design.m_rows6.Length() / 6); }
    const CHcFtrDesignData& Design() const { return m_design; }
    const CHcFtrSosCascade& Cascade() const { return m_engine; }

private:
    // Destroyed before the cascade.
    CHcFtrDesignData m_design;
};

// The bandwidth of a filter-type write brought below the Nyquist limit by divisions by 10:
// false when fc + bw stays at or above fs / 2 (fc itself there, fs not positive, bw
// infinite), in which case bw is left as it was.
bool HcFtrReduceBandwidth(double fCutoffFrequency, double fSampleRate, double& fBandwidth);

struct HcFtrIIRSpecDescription
{
    using Record = HcFtrIIRSpecConfig;
    using Algorithm = CHcFtrIIRSpecAlgo;
    using Interface = IHcFtrIIRSpecTables;

    static constexpr uint32_t FactoryIndex = 2;
    static constexpr HcGuid ClassId = CLSID_HcFtrIIRSpec;
    static constexpr HcGuid InterfaceId = IID_IHcFtrIIRSpec;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrIIRSpec");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrIIRSpec");

    // A first-order Butterworth low pass at 100 Hz, sampled at 1 kHz.
    static constexpr Record Defaults = {1, 1, 0, 1, 100.0, 100.0, 0.1, 0.0, 1000.0, 0, 1, 1, nullptr, 0};
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA(Record, nDesign, Design),
        HC_FTR_PARA_RETRY(Record, nFilterType, FilterType),
        HC_FTR_PARA_RETRY(Record, nOrder, FilterOrder),
        HC_FTR_PARA(Record, fCutoffFrequency, Frequency),
        HC_FTR_PARA(Record, fBandwidth, Bandwidth),
        HC_FTR_PARA(Record, fRipple, Ripple),
        HC_FTR_PARA(Record, fQuality, Quality),   // stored only
        HC_FTR_PARA(Record, fSampleRate, SampleRate),
    };

    // Through the parameters only four history values per biquad of the latest design.
    static bool AcceptsInitialValueCount(const Algorithm& algorithm, uint32_t count)
    {
        return static_cast<uint64_t>(count) == 4ull * algorithm.BiquadCount();
    }
    static HRESULT CheckParameters(const Record& r)
    {
        return Algorithm::CheckParameters(r.nDesign, r.nFilterType, r.nOrder, r.fSampleRate, r.fCutoffFrequency,
                                          r.fBandwidth, r.fRipple, r.nSamples, r.nChannels);
    }
};

class CHcFtrIIRSpec final : public CHcFtrClass<CHcFtrIIRSpec, HcFtrIIRSpecDescription>
{
public:
    HRESULT Reserved0(void*) override { return E_NOTIMPL; }
    HRESULT Reserved1(void*) override { return E_NOTIMPL; }
    HRESULT Reserved2(void*) override { return E_NOTIMPL; }
    HRESULT Reserved3(void*) override { return E_NOTIMPL; }

protected:
    void* ClassInterface(const HcGuid& iid) override;
    HRESULT WriteClassPara(uint32_t pid, void* field, const void* data) override;
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrIIRSpec, HcFilterHcCom::HcFtrIIRSpecDescription);
