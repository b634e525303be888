// Moving average: each channel's output is the mean of its last N inputs, or of those seen so
// far while its window is not yet full. A running sum per channel keeps the cost per sample
// independent of N.
#pragma once

#include <cstdint>

#include "HcFtrWindow.h"

namespace HcFilterHcCom
{

using HcFtrMovAvgConfig = HcFtrWindowConfig;

struct IHcFtrMovAvg : IHcFtrFilter<HcFtrMovAvgConfig>
{
};

constexpr HcGuid CLSID_HcFtrMovAvg = HcFilterClassId(0x05320104);
constexpr HcGuid IID_IHcFtrMovAvg = {0xA1C3BD94, 0xDAFD, 0x4408, {0xBC, 0x8B, 0xC2, 0x4F, 0xFE, 0x3F, 0x33, 0x1F}};

class CHcFtrMovAvgAlgo : public CHcFtrWindowAlgo
{
public:
    HRESULT Configure(const HcFtrMovAvgConfig* config);
    HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes);

    double Sum(uint32_t channel) const { return m_sums[channel]; }
    bool IsFull(uint32_t channel) const { return m_full[channel] != 0; }

private:
    void ReleaseBuffers() override;
    // Ring, sums and full flags from the initial values: a channel with any value other than
    // 0.0 (a NaN included) starts full.
    void Restart() override;

    CFtrArray<double> m_sums;
    CFtrArray<uint8_t> m_full;
};

struct HcFtrMovAvgDescription : HcFtrWindowDescription<CHcFtrMovAvgAlgo>
{
    using Interface = IHcFtrMovAvg;

    static constexpr uint32_t FactoryIndex = 3;
    static constexpr HcGuid ClassId = CLSID_HcFtrMovAvg;
    static constexpr HcGuid InterfaceId = IID_IHcFtrMovAvg;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrMovAvg");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrMovAvg");
};

class CHcFtrMovAvg final : public CHcFtrClass<CHcFtrMovAvg, HcFtrMovAvgDescription>
{
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrMovAvg, HcFilterHcCom::HcFtrMovAvgDescription);
