// Oscillating second-order lag: K / (1 + 2 D T s + T^2 s^2) at the rate fs, prewarped at its
// natural frequency fn = 1/(2 pi T), on the IIR core over 1 to 100 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrClassParameters.h"
#include "HcFtrDesignAlgo.h"

namespace HcFilterHcCom
{

struct HcFtrPT2oscillationConfig
{
    double fGain;           // K, > 0
    double fTimeConstant;   // T = 1/(2 pi fn) in s, > 0
    double fDamping;        // D, > 0
    double fSampleRate;     // fs in Hz, > 0
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;   // none, v, {two past inputs, two past outputs}, or that per channel
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(HcFtrPT2oscillationConfig) == HcLayout(64, 56), "record layout");
static_assert(offsetof(HcFtrPT2oscillationConfig, pInitialValues) == HcLayout(48, 44), "record layout");

struct IHcFtrPT2oscillation : IHcFtrFilter<HcFtrPT2oscillationConfig>
{
};

constexpr HcGuid CLSID_HcFtrPT2oscillation = HcFilterClassId(0x05320111);
constexpr HcGuid IID_IHcFtrPT2oscillation = {0x22C2C229, 0x2D4C, 0x4CD8, {0x9E, 0x00, 0x94, 0x61, 0x78, 0xED, 0xD3, 0xF0}};

class CHcFtrPT2oscillationAlgo : public CHcFtrDesignAlgo<HcFtrPT2oscillationConfig>
{
public:
    // The test of a would-be parameter set: unlike the configuration it refuses infinite time
    // constants and dampings. Changes nothing.
    static HRESULT CheckParameters(double fSampleRate, double fGain, double fTimeConstant, double fDamping,
                                   uint32_t nChannels, uint32_t nSamples);
    // Rebuilds the design data; true when both poles lie inside the unit circle.
    static bool Design(CHcFtrDesignData& data, double K, double fn, double D, double fs);

    HRESULT Configure(const HcFtrPT2oscillationConfig* config);
};

struct HcFtrPT2oscillationDescription
{
    using Record = HcFtrPT2oscillationConfig;
    using Algorithm = CHcFtrPT2oscillationAlgo;
    using Interface = IHcFtrPT2oscillation;

    static constexpr uint32_t FactoryIndex = 10;
    static constexpr HcGuid ClassId = CLSID_HcFtrPT2oscillation;
    static constexpr HcGuid InterfaceId = IID_IHcFtrPT2oscillation;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrPT2oscillation");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrPT2oscillation");

    // A natural frequency of about 100 Hz, damping 0.5, at 1 kHz.
    static constexpr Record Defaults = {1.0, 0.001591, 0.5, 1000.0, 0, 1, 1, nullptr, 0};
    // 1/(2 pi T) of the default, evaluated in double precision.
    static constexpr double DefaultFrequency = 100.0345336844094;
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA(Record, fGain, Gain),
        HC_FTR_PARA(Record, fTimeConstant, TimeConstant),
        HC_FTR_OBJECT_PARA(Frequency, DefaultFrequency),
        HC_FTR_PARA(Record, fDamping, Damping),
        HC_FTR_PARA(Record, fSampleRate, SampleRate),
    };

    // One value (the steady state of that input) or two past inputs and two past outputs.
    static bool AcceptsInitialValueCount(const Algorithm&, uint32_t count) { return count == 1 || count == 4; }
    static HRESULT CheckParameters(const Record& record)
    {
        return Algorithm::CheckParameters(record.fSampleRate, record.fGain, record.fTimeConstant, record.fDamping,
                                          record.nChannels, record.nSamples);
    }
};

// The natural frequency follows the time constant only through the parameters: a direct
// Configure leaves it as it was.
class CHcFtrPT2oscillation final : public CHcFtrCornerPairClass<CHcFtrPT2oscillation, HcFtrPT2oscillationDescription>
{
protected:
    bool FindClassPara(uint32_t pid, void*& field, uint64_t& size) override
    {
        if (pid == PID_Frequency)
            return HcFtrObjectField(m_fNaturalFrequency, field, size);
        return CHcFtrClass::FindClassPara(pid, field, size);
    }

    HRESULT WriteClassPara(uint32_t pid, void* field, const void* data) override
    {
        if (pid == PID_TimeConstant || pid == PID_Frequency)
            return WriteCornerPair(&Record::fTimeConstant, m_fNaturalFrequency, data, pid == PID_Frequency);
        return CHcFtrClass::WriteClassPara(pid, field, data);
    }

private:
    double m_fNaturalFrequency = HcFtrPT2oscillationDescription::DefaultFrequency;
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrPT2oscillation, HcFilterHcCom::HcFtrPT2oscillationDescription);
