// PT3: three first-order lags in series with one gain, K / ((1 + sT1)(1 + sT2)(1 + sT3)) at
// the rate fs, each lag by the bilinear transform prewarped at its own corner frequency,
// multiplied out into one third-order filter on the IIR core over 1 to 100 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrClass.h"
#include "HcFtrClassParameters.h"
#include "HcFtrLagAlgo.h"

namespace HcFilterHcCom
{

struct HcFtrPT3Config
{
    double fGain;           // K, > 0
    double fTimeConstant;   // T1 in s, > 0
    double fTimeConstant2;  // T2 in s, > 0
    double fTimeConstant3;  // T3 in s, > 0
    double fSampleRate;     // fs in Hz, > 0
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    // None, v, {three past inputs, three past outputs} each newest first, or that per channel.
    const double* pInitialValues;
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(HcFtrPT3Config) == HcLayout(72, 64), "record layout");
static_assert(offsetof(HcFtrPT3Config, fSampleRate) == 32, "record layout");
static_assert(offsetof(HcFtrPT3Config, pInitialValues) == HcLayout(56, 52), "record layout");

struct IHcFtrPT3 : IHcFtrFilter<HcFtrPT3Config>
{
};

constexpr HcGuid CLSID_HcFtrPT3 = HcFilterClassId(0x05320106);
constexpr HcGuid IID_IHcFtrPT3 = {0x8303C44F, 0x8123, 0x48A1, {0x89, 0x06, 0x87, 0xC6, 0x77, 0x89, 0x1B, 0x48}};

class CHcFtrPT3Algo : public CHcFtrMultipliedLagAlgo<CHcFtrPT3Algo, HcFtrPT3Config, 3>
{
    friend class CHcFtrMultipliedLagAlgo<CHcFtrPT3Algo, HcFtrPT3Config, 3>;

    static constexpr double HcFtrPT3Config::*TimeConstantFields[3] = {
        &HcFtrPT3Config::fTimeConstant, &HcFtrPT3Config::fTimeConstant2, &HcFtrPT3Config::fTimeConstant3};
    static void Multiply(const double t[3], double gain, Coefficients& coefficients);
};

struct HcFtrPT3Description
{
    using Record = HcFtrPT3Config;
    using Algorithm = CHcFtrPT3Algo;
    using Interface = IHcFtrPT3;

    static constexpr uint32_t FactoryIndex = 5;
    static constexpr HcGuid ClassId = CLSID_HcFtrPT3;
    static constexpr HcGuid InterfaceId = IID_IHcFtrPT3;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrPT3");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrPT3");

    // Three corner frequencies of about 25 Hz at 1 kHz; one sample of one channel.
    static constexpr Record Defaults = {1.0, 0.006366, 0.006366, 0.006366, 1000.0, 0, 1, 1, nullptr, 0};
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA(Record, fGain, Gain),
        HC_FTR_PARA(Record, fTimeConstant, TimeConstant),
        HC_FTR_PARA(Record, fTimeConstant2, TimeConstant2),
        HC_FTR_PARA(Record, fTimeConstant3, TimeConstant3),
        HC_FTR_PARA(Record, fSampleRate, SampleRate),
    };

    // One value (the steady state of that input) or three past inputs and three past outputs.
    static bool AcceptsInitialValueCount(const Algorithm&, uint32_t count) { return count == 1 || count == 6; }
    static HRESULT CheckParameters(const Record& record) { return Algorithm::CheckParameters(record); }
};

class CHcFtrPT3 final : public CHcFtrClass<CHcFtrPT3, HcFtrPT3Description>
{
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrPT3, HcFilterHcCom::HcFtrPT3Description);
