// What the two window filters share (moving average and median): the record with the window
// length N, a ring of the last N samples per channel that all channels step through together,
// and the class parameters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrClass.h"
#include "HcFtrClassParameters.h"
#include "HcFtrStepSupport.h"

namespace HcFilterHcCom
{

struct HcFtrWindowConfig
{
    uint32_t nWindowLength;   // N, non-zero
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;   // none, one value, N values, or N per channel; newest first
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(HcFtrWindowConfig) == HcLayout(32, 24), "record layout");
static_assert(offsetof(HcFtrWindowConfig, nSamples) == 8, "record layout");
static_assert(offsetof(HcFtrWindowConfig, pInitialValues) == HcLayout(16, 16), "record layout");
static_assert(offsetof(HcFtrWindowConfig, nInitialValuesBytes) == HcLayout(24, 20), "record layout");

class CHcFtrWindowAlgo : public CHcFtrOwnStepAlgo<HcFtrWindowConfig>
{
public:
    // The checks of a configuration before its initial values, in their order; changes nothing.
    static HRESULT CheckParameters(uint32_t windowLength, uint32_t nChannels, uint32_t nSamples);

    // One value, or N of the latest configuration attempt (0 before any).
    bool AcceptsInitialValueCount(uint32_t count) const { return count == 1 || count == m_config.nWindowLength; }
    // The cell that the next sample of every channel replaces.
    uint32_t RingPosition() const { return m_position; }

protected:
    // The configuration up to the class's own buffers: every buffer given back, the head and
    // the position cleared, the record copied and checked, the initial values expanded to N per
    // channel and a zeroed ring of N per channel taken. S_OK to go on, else the answer, recorded.
    HRESULT ConfigureWindow(const HcFtrWindowConfig* config);
    void ReleaseBuffers() override { m_ring.Clear(); }
    // Ring position 0; each channel's cells hold its initial values reversed, so that the first
    // new sample replaces the oldest, v[N - 1].
    void Restart() override;
    uint32_t NextPosition(uint32_t k) const { return k >= m_config.nWindowLength - 1 ? 0 : k + 1; }

    // Channel c owns cells c N to c N + N - 1.
    CFtrArray<double> m_ring;
    uint32_t m_position = 0;
    // N values per channel, channel-major, newest first.
    CFtrArray<double> m_initialValues;
};

// The description entries both window classes share.
template <class Algo>
struct HcFtrWindowDescription
{
    using Record = HcFtrWindowConfig;
    using Algorithm = Algo;

    // A window of two, one sample of one channel, no initial values.
    static constexpr Record Defaults = {2, 0, 1, 1, nullptr, 0};
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA_RETRY(Record, nWindowLength, WindowLength),
    };

    static bool AcceptsInitialValueCount(const Algorithm& algorithm, uint32_t count)
    {
        return algorithm.AcceptsInitialValueCount(count);
    }
    static HRESULT CheckParameters(const Record& record)
    {
        return CHcFtrWindowAlgo::CheckParameters(record.nWindowLength, record.nChannels, record.nSamples);
    }
};

}  // namespace HcFilterHcCom
