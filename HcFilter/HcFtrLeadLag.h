// Lead-lag: (1 + s T1) / (1 + s T2) at the rate fs, each corner prewarped at its own frequency
// 1/(2 pi T), gain 1 at DC, on the IIR core over 1 to 100 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrClassParameters.h"
#include "HcFtrDesignAlgo.h"

namespace HcFilterHcCom
{

struct HcFtrLeadLagConfig
{
    double fTimeConstant;    // lead T1 in s (the zero), > 0
    double fTimeConstant2;   // lag T2 in s (the pole), > 0
    double fSampleRate;      // fs in Hz, > 0
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;   // none, v, {past input, past output}, or that per channel
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(HcFtrLeadLagConfig) == HcLayout(56, 48), "record layout");
static_assert(offsetof(HcFtrLeadLagConfig, pInitialValues) == HcLayout(40, 36), "record layout");

struct IHcFtrLeadLag : IHcFtrFilter<HcFtrLeadLagConfig>
{
};

constexpr HcGuid CLSID_HcFtrLeadLag = HcFilterClassId(0x05320110);
constexpr HcGuid IID_IHcFtrLeadLag = {0x79051CBD, 0x931B, 0x4FDB, {0x9C, 0xC0, 0x3F, 0xC3, 0x14, 0xD3, 0x3A, 0x19}};

class CHcFtrLeadLagAlgo : public CHcFtrDesignAlgo<HcFtrLeadLagConfig>
{
public:
    // The test of a would-be parameter set: unlike the configuration it refuses infinite time
    // constants, and answers FTR_E_TIME_CONSTANT for either. Changes nothing.
    static HRESULT CheckParameters(double fSampleRate, double fTimeConstant, double fTimeConstant2, uint32_t nChannels,
                                   uint32_t nSamples);
    // Rebuilds the design data for the lead corner f1 and the lag corner f2; true when the
    // pole lies inside the unit circle and the zero is a number.
    static bool Design(CHcFtrDesignData& data, double f1, double f2, double fs);

    HRESULT Configure(const HcFtrLeadLagConfig* config);
};

struct HcFtrLeadLagDescription
{
    using Record = HcFtrLeadLagConfig;
    using Algorithm = CHcFtrLeadLagAlgo;
    using Interface = IHcFtrLeadLag;

    static constexpr uint32_t FactoryIndex = 9;
    static constexpr HcGuid ClassId = CLSID_HcFtrLeadLag;
    static constexpr HcGuid InterfaceId = IID_IHcFtrLeadLag;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrLeadLag");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrLeadLag");

    // Corners of about 100 Hz (lead) and 50 Hz (lag) at 1 kHz.
    static constexpr Record Defaults = {0.001591, 0.003183, 1000.0, 0, 1, 1, nullptr, 0};
    // 1/(2 pi T2) and 1/(2 pi T1) of the defaults, evaluated in double precision.
    static constexpr double DefaultLagFrequency = 50.001552966351035;
    static constexpr double DefaultLeadFrequency = 100.0345336844094;
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA(Record, fTimeConstant, TimeConstant),
        HC_FTR_PARA(Record, fTimeConstant2, TimeConstant2),
        HC_FTR_OBJECT_PARA(LagFrequency, DefaultLagFrequency),
        HC_FTR_OBJECT_PARA(LeadFrequency, DefaultLeadFrequency),
        HC_FTR_PARA(Record, fSampleRate, SampleRate),
    };

    // One value (the steady state of that input) or one past input and one past output.
    static bool AcceptsInitialValueCount(const Algorithm&, uint32_t count) { return count == 1 || count == 2; }
    static HRESULT CheckParameters(const Record& record)
    {
        return Algorithm::CheckParameters(record.fSampleRate, record.fTimeConstant, record.fTimeConstant2,
                                          record.nChannels, record.nSamples);
    }
};

// The corner frequencies follow the time constants only through the parameters: a direct
// Configure leaves them as they were.
class CHcFtrLeadLag final : public CHcFtrCornerPairClass<CHcFtrLeadLag, HcFtrLeadLagDescription>
{
protected:
    bool FindClassPara(uint32_t pid, void*& field, uint64_t& size) override
    {
        if (pid == PID_LagFrequency)
            return HcFtrObjectField(m_fLagFrequency, field, size);
        if (pid == PID_LeadFrequency)
            return HcFtrObjectField(m_fLeadFrequency, field, size);
        return CHcFtrClass::FindClassPara(pid, field, size);
    }

    HRESULT WriteClassPara(uint32_t pid, void* field, const void* data) override
    {
        switch (pid)
        {
        case PID_TimeConstant:
            return WriteCornerPair(&Record::fTimeConstant, m_fLeadFrequency, data, false);
        case PID_TimeConstant2:
            return WriteCornerPair(&Record::fTimeConstant2, m_fLagFrequency, data, false);
        case PID_LeadFrequency:
            return WriteCornerPair(&Record::fTimeConstant, m_fLeadFrequency, data, true);
        case PID_LagFrequency:
            return WriteCornerPair(&Record::fTimeConstant2, m_fLagFrequency, data, true);
        default:
            return CHcFtrClass::WriteClassPara(pid, field, data);
        }
    }

private:
    double m_fLagFrequency = HcFtrLeadLagDescription::DefaultLagFrequency;
    double m_fLeadFrequency = HcFtrLeadLagDescription::DefaultLeadFrequency;
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrLeadLag, HcFilterHcCom::HcFtrLeadLagDescription);
