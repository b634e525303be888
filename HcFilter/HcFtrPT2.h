// PT2: two first-order lags in series with one gain, K / ((1 + sT1)(1 + sT2)) at the rate fs,
// each lag by the bilinear transform prewarped at its own corner frequency, multiplied out
// into one second-order filter on the IIR core over 1 to 100 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrClass.h"
#include "HcFtrClassParameters.h"
#include "HcFtrLagAlgo.h"

namespace HcFilterHcCom
{

struct HcFtrPT2Config
{
    double fGain;           // K, > 0
    double fTimeConstant;   // T1 in s, > 0
    double fTimeConstant2;  // T2 in s, > 0
    double fSampleRate;     // fs in Hz, > 0
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    // None, v, {two past inputs, two past outputs} each newest first, or that per channel.
    const double* pInitialValues;
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(HcFtrPT2Config) == HcLayout(64, 56), "record layout");
static_assert(offsetof(HcFtrPT2Config, fSampleRate) == 24, "record layout");
static_assert(offsetof(HcFtrPT2Config, pInitialValues) == HcLayout(48, 44), "record layout");

struct IHcFtrPT2 : IHcFtrFilter<HcFtrPT2Config>
{
};

constexpr HcGuid CLSID_HcFtrPT2 = HcFilterClassId(0x05320105);
constexpr HcGuid IID_IHcFtrPT2 = {0x917FF183, 0x9AAA, 0x4997, {0x9B, 0xF4, 0x3B, 0x3A, 0x8E, 0x0F, 0x2F, 0x61}};

class CHcFtrPT2Algo : public CHcFtrMultipliedLagAlgo<CHcFtrPT2Algo, HcFtrPT2Config, 2>
{
    friend class CHcFtrMultipliedLagAlgo<CHcFtrPT2Algo, HcFtrPT2Config, 2>;

    static constexpr double HcFtrPT2Config::*TimeConstantFields[2] = {&HcFtrPT2Config::fTimeConstant,
                                                                      &HcFtrPT2Config::fTimeConstant2};
    static void Multiply(const double t[2], double gain, Coefficients& coefficients);
};

struct HcFtrPT2Description
{
    using Record = HcFtrPT2Config;
    using Algorithm = CHcFtrPT2Algo;
    using Interface = IHcFtrPT2;

    static constexpr uint32_t FactoryIndex = 4;
    static constexpr HcGuid ClassId = CLSID_HcFtrPT2;
    static constexpr HcGuid InterfaceId = IID_IHcFtrPT2;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrPT2");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrPT2");

    // Two corner frequencies of about 25 Hz at 1 kHz; one sample of one channel.
    static constexpr Record Defaults = {1.0, 0.006366, 0.006366, 1000.0, 0, 1, 1, nullptr, 0};
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA(Record, fGain, Gain),
        HC_FTR_PARA(Record, fTimeConstant, TimeConstant),
        HC_FTR_PARA(Record, fTimeConstant2, TimeConstant2),
        HC_FTR_PARA(Record, fSampleRate, SampleRate),
    };

    // One value (the steady state of that input) or two past inputs and two past outputs.
    static bool AcceptsInitialValueCount(const Algorithm&, uint32_t count) { return count == 1 || count == 4; }
    static HRESULT CheckParameters(const Record& record) { return Algorithm::CheckParameters(record); }
};

class CHcFtrPT2 final : public CHcFtrClass<CHcFtrPT2, HcFtrPT2Description>
{
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrPT2, HcFilterHcCom::HcFtrPT2Description);
