// PT1: the first-order lag K / (1 + sT) at the rate fs, by the bilinear transform prewarped at
// its corner frequency 1/(2 pi T), on the IIR core over 1 to 100 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrClass.h"
#include "HcFtrClassParameters.h"
#include "HcFtrLagAlgo.h"

namespace HcFilterHcCom
{

struct HcFtrPT1Config
{
    double fGain;           // K, > 0
    double fTimeConstant;   // T in s, > 0
    double fSampleRate;     // fs in Hz, > 0
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;   // none, v, {past input, past output}, or that per channel
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(HcFtrPT1Config) == HcLayout(56, 48), "record layout");
static_assert(offsetof(HcFtrPT1Config, pInitialValues) == HcLayout(40, 36), "record layout");

struct IHcFtrPT1 : IHcFtrFilter<HcFtrPT1Config>
{
};

constexpr HcGuid CLSID_HcFtrPT1 = HcFilterClassId(0x05320101);
constexpr HcGuid IID_IHcFtrPT1 = {0x91428835, 0x259F, 0x4DDF, {0x88, 0x69, 0x17, 0xBF, 0x23, 0x1A, 0x79, 0x14}};

class CHcFtrPT1Algo : public CHcFtrLagAlgo<HcFtrPT1Config, 1>
{
public:
    // The checks of a configuration, in its order; changes nothing.
    static HRESULT CheckParameters(double fSampleRate, double fTimeConstant, double fGain, uint32_t nChannels,
                                   uint32_t nSamples);

    HRESULT Configure(const HcFtrPT1Config* config);

private:
    // The checks in their order and, when they pass, the coefficients they judged.
    static HRESULT Design(double fSampleRate, double fTimeConstant, double fGain, uint32_t nChannels,
                          uint32_t nSamples, Coefficients& coefficients);
};

struct HcFtrPT1Description
{
    using Record = HcFtrPT1Config;
    using Algorithm = CHcFtrPT1Algo;
    using Interface = IHcFtrPT1;

    static constexpr uint32_t FactoryIndex = 0;
    static constexpr HcGuid ClassId = CLSID_HcFtrPT1;
    static constexpr HcGuid InterfaceId = IID_IHcFtrPT1;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrPT1");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrPT1");

    // A corner frequency of about 25 Hz at 1 kHz; one sample of one channel, no initial values.
    static constexpr Record Defaults = {1.0, 0.006366, 1000.0, 0, 1, 1, nullptr, 0};
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA(Record, fGain, Gain),
        HC_FTR_PARA(Record, fTimeConstant, TimeConstant),
        HC_FTR_PARA(Record, fSampleRate, SampleRate),
    };

    // One value (the steady state of that input) or one past input and one past output.
    static bool AcceptsInitialValueCount(const Algorithm&, uint32_t count) { return count == 1 || count == 2; }
    static HRESULT CheckParameters(const Record& record)
    {
        return Algorithm::CheckParameters(record.fSampleRate, record.fTimeConstant, record.fGain, record.nChannels,
                                          record.nSamples);
    }
};

class CHcFtrPT1 final : public CHcFtrClass<CHcFtrPT1, HcFtrPT1Description>
{
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrPT1, HcFilterHcCom::HcFtrPT1Description);
