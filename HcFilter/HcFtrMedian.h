// Running median: each channel's output is the median of its last N inputs, the current one
// included (for an even N the mean of the two middle values). The window starts filled with
// the initial values, so the first outputs count them as samples.
#pragma once

#include <cstdint>

#include "HcFtrWindow.h"

namespace HcFilterHcCom
{

using HcFtrMedianConfig = HcFtrWindowConfig;

struct IHcFtrMedian : IHcFtrFilter<HcFtrMedianConfig>
{
};

constexpr HcGuid CLSID_HcFtrMedian = HcFilterClassId(0x05320113);
constexpr HcGuid IID_IHcFtrMedian = {0xA7E96675, 0x06DF, 0x4C3F, {0xBF, 0x51, 0x5F, 0xE9, 0xEE, 0x1E, 0xE0, 0xA5}};

// Range bounds the sort of n values needs on its work stack: none below 16 values.
constexpr uint64_t SortDoublesStackEntries(uint64_t n) { return n >= 16 ? 2 * (n - 1) : 0; }

// Sorts first..last (exclusive) ascending in place, by strict greater-than tests and exchanges
// only: small ranges by compare-exchange and insertion, 16 values and more by a quicksort on
// median-of-three pivots that keeps the larger side on workStack and sorts the smaller first.
// workStack has room for SortDoublesStackEntries(last - first) bounds; the sort takes nothing
// else, so it allocates and raises nothing.
void SortDoubles(double* first, double* last, int64_t* workStack);

class CHcFtrMedianAlgo : public CHcFtrWindowAlgo
{
public:
    // Also takes the sort's buffer and its work stack, so that a step needs no memory.
    HRESULT Configure(const HcFtrMedianConfig* config);
    HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes);

private:
    void ReleaseBuffers() override;

    // A copy of one channel's window, sorted at every sample.
    CFtrArray<double> m_sortBuffer;
    CFtrArray<int64_t> m_sortStack;
};

struct HcFtrMedianDescription : HcFtrWindowDescription<CHcFtrMedianAlgo>
{
    using Interface = IHcFtrMedian;

    static constexpr uint32_t FactoryIndex = 12;
    static constexpr HcGuid ClassId = CLSID_HcFtrMedian;
    static constexpr HcGuid InterfaceId = IID_IHcFtrMedian;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrMedian");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrMedian");
};

class CHcFtrMedian final : public CHcFtrClass<CHcFtrMedian, HcFtrMedianDescription>
{
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrMedian, HcFilterHcCom::HcFtrMedianDescription);
