// IIR coefficient filter: b0 + b1 z^-1 + ... + bM z^-M over a0 + a1 z^-1 + ... + aN z^-N from
// the user's coefficients, run by the IIR core itself over 1 to 100 channels.
#pragma once

#include <cstdint>

#include "HcFtrClass.h"
#include "HcFtrClassParameters.h"
#include "HcFtrIIRConfig.h"
#include "HcFtrIIRCore.h"

namespace HcFilterHcCom
{

struct IHcFtrIIRCoeff : IHcFtrFilter<HcFtrIIRCoeffConfig>
{
};

constexpr HcGuid CLSID_HcFtrIIRCoeff = HcFilterClassId(0x05320102);
constexpr HcGuid IID_IHcFtrIIRCoeff = {0x3F953237, 0x23CC, 0x48FB, {0xB9, 0x9E, 0x1D, 0xCD, 0x2B, 0x5C, 0x39, 0xAE}};

using CHcFtrIIRCoeffAlgo = CHcFtrEngineAlgorithm<CHcFtrIIRCore>;

struct HcFtrIIRCoeffDescription
{
    using Record = HcFtrIIRCoeffConfig;
    using Algorithm = CHcFtrIIRCoeffAlgo;
    using Interface = IHcFtrIIRCoeff;

    static constexpr uint32_t FactoryIndex = 1;
    static constexpr HcGuid ClassId = CLSID_HcFtrIIRCoeff;
    static constexpr HcGuid InterfaceId = IID_IHcFtrIIRCoeff;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrIIRCoeff");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrIIRCoeff");

    // (1 + z^-1) / (1 + z^-1); the construction points the record at the object's arrays.
    static constexpr Record Defaults = {nullptr, 16, nullptr, 16, 1, 1, 1, nullptr, 0};
    static constexpr double DefaultCoefficients[] = {1.0, 1.0};
    static constexpr uint32_t DefaultCount = 2;
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA(Record, bReinit, Reinit),   // stored only
        HC_FTR_ARRAY_PARA(Record, pDenominator, nDenominatorBytes, Denominator, DefaultCoefficients),
        HC_FTR_ARRAY_PARA(Record, pNumerator, nNumeratorBytes, Numerator, DefaultCoefficients),
        HC_FTR_OBJECT_PARA(DenominatorCount, DefaultCount),
        HC_FTR_OBJECT_PARA(NumeratorCount, DefaultCount),
    };

    // One value (the steady state), or the history of the core's latest configuration once or
    // per channel: nb past inputs and na past outputs.
    static bool AcceptsInitialValueCount(const Algorithm& core, uint32_t count)
    {
        const uint64_t history = static_cast<uint64_t>(core.NumeratorOrder()) + core.DenominatorOrder();
        return count == 1 || count == history || count == history * core.Config().nChannels;
    }
    // The core makes every check of a configuration; the samples alone are tested before one.
    static HRESULT CheckParameters(const Record& record)
    {
        return FtrCheckBlockShape(record.nChannels, record.nSamples);
    }
};

class CHcFtrIIRCoeff final : public CHcFtrClass<CHcFtrIIRCoeff, HcFtrIIRCoeffDescription>
{
public:
    CHcFtrIIRCoeff();
    ~CHcFtrIIRCoeff();

    // For inspection: the arrays the parameters fill.
    const CFtrArray<double>& Denominator() const { return m_denominator; }
    const CFtrArray<double>& Numerator() const { return m_numerator; }

protected:
    bool FindClassPara(uint32_t pid, void*& field, uint64_t& size) override;
    HRESULT WriteClassPara(uint32_t pid, void* field, const void* data) override;
    void RedirectRecordToOwnArrays() override;

private:
    // Sizes both arrays to their counts, new coefficients 1.0, and points the record at them.
    HRESULT ResizeCoefficientArrays();
    void PointRecordAtCoefficients();

    uint32_t m_nDenominatorCount = HcFtrIIRCoeffDescription::DefaultCount;
    uint32_t m_nNumeratorCount = HcFtrIIRCoeffDescription::DefaultCount;
    CFtrArray<double> m_denominator;   // a0 .. aN
    CFtrArray<double> m_numerator;     // b0 .. bM
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrIIRCoeff, HcFilterHcCom::HcFtrIIRCoeffDescription);
