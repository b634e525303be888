// PTn: a chain of n equal first-order lags (n 1 to 10) with the total gain K, K / (1 + sT)^n,
// run stage by stage: every stage is a lag with the gain K^(1/n), discretised by the bilinear
// transform prewarped at 1/(2 pi T), with its own state per channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FtrArray.h"
#include "HcFtrClass.h"
#include "HcFtrClassParameters.h"
#include "HcFtrLag.h"
#include "HcFtrStepSupport.h"

namespace HcFilterHcCom
{

struct HcFtrPTnConfig
{
    double fGain;           // K of the whole chain, > 0
    double fTimeConstant;   // T of every stage in s, > 0
    uint32_t nOrder;        // stages, 1..10
    double fSampleRate;     // fs in Hz, > 0
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    // None, v, {n previous stage inputs, n previous stage outputs} stage 0 first, or that per
    // channel.
    const double* pInitialValues;
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(HcFtrPTnConfig) == HcLayout(64, 56), "record layout");
static_assert(offsetof(HcFtrPTnConfig, nOrder) == 16, "record layout");
static_assert(offsetof(HcFtrPTnConfig, fSampleRate) == 24, "record layout");
static_assert(offsetof(HcFtrPTnConfig, pInitialValues) == HcLayout(48, 44), "record layout");

struct IHcFtrPTn : IHcFtrFilter<HcFtrPTnConfig>
{
};

constexpr HcGuid CLSID_HcFtrPTn = HcFilterClassId(0x05320107);
constexpr HcGuid IID_IHcFtrPTn = {0xAF5C6D66, 0xBBE6, 0x4989, {0x84, 0xA0, 0x5C, 0x07, 0x68, 0x38, 0x1F, 0xE0}};

constexpr uint32_t FTR_PTN_MAX_ORDER = 10;

class CHcFtrPTnAlgo : public CHcFtrOwnStepAlgo<HcFtrPTnConfig>
{
public:
    // The checks of a parameter write: the order before the block shape, unlike a
    // configuration, which tests it last. Changes nothing.
    static HRESULT CheckParameters(const HcFtrPTnConfig& record);

    // Raises HC_EXC_OUT_OF_MEMORY when the initial state cannot grow.
    HRESULT Configure(const HcFtrPTnConfig* config);
    // The stages over one block; input and output are channel-major, nSamples values per channel.
    HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes);

    uint32_t StageCount() const { return m_nStages; }
    // b0 = b1 and a1 of every stage (a0 = 1).
    double StageNumerator() const { return m_b; }
    double StageDenominator() const { return m_a1; }
    // Per channel the n previous stage inputs, then the n previous stage outputs.
    const CFtrArray<double>& InitialState() const { return m_initialState; }

private:
    // The checks shared by both orders: rate, time constant (with the rounded coefficients of
    // the chain's stages, when the order is one it can have) and gain; stage receives the
    // coefficients of every stage.
    static HRESULT CheckChain(const HcFtrPTnConfig& record, HcFtrFirstOrderLag& stage);
    static bool OrderValid(uint32_t nOrder) { return nOrder >= 1 && nOrder <= FTR_PTN_MAX_ORDER; }
    HRESULT BuildInitialState();
    // The four state arrays go; the initial state keeps what it holds.
    void ReleaseBuffers() override;
    // The initial state into the previous stage inputs and outputs.
    void Restart() override;

    uint32_t m_nStages = 0;
    double m_b = 0.0;
    double m_a1 = 0.0;
    // nChannels x 2n values; channel c's block at 2 c n.
    CFtrArray<double> m_initialState;
    // nChannels x n values each; stage k of channel c at c n + k.
    CFtrArray<double> m_stageInputs;
    CFtrArray<double> m_previousInputs;
    CFtrArray<double> m_stageOutputs;
    CFtrArray<double> m_previousOutputs;
};

struct HcFtrPTnDescription
{
    using Record = HcFtrPTnConfig;
    using Algorithm = CHcFtrPTnAlgo;
    using Interface = IHcFtrPTn;

    static constexpr uint32_t FactoryIndex = 6;
    static constexpr HcGuid ClassId = CLSID_HcFtrPTn;
    static constexpr HcGuid InterfaceId = IID_IHcFtrPTn;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrPTn");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrPTn");

    // One stage with a corner frequency of about 25 Hz at 1 kHz; one sample of one channel.
    static constexpr Record Defaults = {1.0, 0.006366, 1, 1000.0, 0, 1, 1, nullptr, 0};
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA(Record, fGain, Gain),
        HC_FTR_PARA(Record, fTimeConstant, TimeConstant),
        // The stored initial values may fit only the former order.
        HC_FTR_PARA_RETRY(Record, nOrder, Order),
        HC_FTR_PARA(Record, fSampleRate, SampleRate),
    };

    // One value (the steady state of that input) or every stage's previous input and output,
    // by the order the algorithm was last configured with (none before the first: 0).
    static bool AcceptsInitialValueCount(const Algorithm& algorithm, uint32_t count)
    {
        return count == 1 || count == 2ull * algorithm.Config().nOrder;
    }
    static HRESULT CheckParameters(const Record& record) { return Algorithm::CheckParameters(record); }
};

class CHcFtrPTn final : public CHcFtrClass<CHcFtrPTn, HcFtrPTnDescription>
{
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrPTn, HcFilterHcCom::HcFtrPTnDescription);
