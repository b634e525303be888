// Notch: (s^2 + w0^2) / ((s + w0/Q)^2 + w0^2) with w0 = 2 pi f0 at the rate fs, prewarped at
// f0: gain 0 at f0, 1/(1 + 1/Q^2) at DC and 1 at fs/2, on the IIR core over 1 to 100 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrClassParameters.h"
#include "HcFtrDesignAlgo.h"

namespace HcFilterHcCom
{

struct HcFtrNotchConfig
{
    double fFrequency;    // f0 in Hz, 0 < f0 < fs/2
    double fQuality;      // Q, > 0
    double fSampleRate;   // fs in Hz, > 0
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;   // none, v, {two past inputs, two past outputs}, or that per channel
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(HcFtrNotchConfig) == HcLayout(56, 48), "record layout");
static_assert(offsetof(HcFtrNotchConfig, pInitialValues) == HcLayout(40, 36), "record layout");

struct IHcFtrNotch : IHcFtrFilter<HcFtrNotchConfig>
{
};

constexpr HcGuid CLSID_HcFtrNotch = HcFilterClassId(0x05320109);
constexpr HcGuid IID_IHcFtrNotch = {0x8CE88C9A, 0x0642, 0x49B6, {0x89, 0xD8, 0x58, 0xC7, 0x8A, 0xB0, 0x18, 0x05}};

class CHcFtrNotchAlgo : public CHcFtrDesignAlgo<HcFtrNotchConfig>
{
public:
    // The checks of a configuration, in its order; changes nothing.
    static HRESULT CheckParameters(double fFrequency, double fQuality, double fSampleRate, uint32_t nChannels,
                                   uint32_t nSamples);
    // Rebuilds the design data; true when both poles lie inside the unit circle.
    static bool Design(CHcFtrDesignData& data, double f0, double Q, double fs);

    HRESULT Configure(const HcFtrNotchConfig* config);
};

struct HcFtrNotchDescription
{
    using Record = HcFtrNotchConfig;
    using Algorithm = CHcFtrNotchAlgo;
    using Interface = IHcFtrNotch;

    static constexpr uint32_t FactoryIndex = 8;
    static constexpr HcGuid ClassId = CLSID_HcFtrNotch;
    static constexpr HcGuid InterfaceId = IID_IHcFtrNotch;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrNotch");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrNotch");

    // A notch at 100 Hz of quality 30 at 1 kHz.
    static constexpr Record Defaults = {100.0, 30.0, 1000.0, 0, 1, 1, nullptr, 0};
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA(Record, fFrequency, Frequency),
        HC_FTR_PARA(Record, fQuality, Quality),
        HC_FTR_PARA(Record, fSampleRate, SampleRate),
    };

    // One value (the steady state of that input) or two past inputs and two past outputs.
    static bool AcceptsInitialValueCount(const Algorithm&, uint32_t count) { return count == 1 || count == 4; }
    static HRESULT CheckParameters(const Record& record)
    {
        return Algorithm::CheckParameters(record.fFrequency, record.fQuality, record.fSampleRate, record.nChannels,
                                          record.nSamples);
    }
};

// In INIT the notch frequency and the rate can be written in either order: they are stored
// untested and unconfigured, to be tested by the next write that tests or configuration.
class CHcFtrNotch final : public CHcFtrClass<CHcFtrNotch, HcFtrNotchDescription>
{
protected:
    HRESULT WriteClassPara(uint32_t pid, void* field, const void* data) override
    {
        if (m_nState == OBJSTATE_INIT && (pid == PID_Frequency || pid == PID_SampleRate))
        {
            if (!HcFtrParaEquals(HcFtrParaType::Double, field, data))
                std::memcpy(field, data, sizeof(double));
            return S_OK;
        }
        return CHcFtrClass::WriteClassPara(pid, field, data);
    }
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrNotch, HcFilterHcCom::HcFtrNotchDescription);
