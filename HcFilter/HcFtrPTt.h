// PTt: the dead time of a whole number D of sample periods with a gain, y[n] = K x[n - D] with
// D = fs Tt, over 1 to 100 channels; one ring of D values per channel, starting from zeros.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrClass.h"
#include "HcFtrClassParameters.h"
#include "HcFtrStepSupport.h"

namespace HcFilterHcCom
{

// The record has no initial values: the delay line always starts from zeros.
struct HcFtrPTtConfig
{
    double fGain;        // K, > 0
    double fDeadTime;    // Tt in s: at least one sample period, fs Tt a whole number
    double fSampleRate;  // fs in Hz, > 0
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
};
static_assert(sizeof(HcFtrPTtConfig) == 40, "record layout");
static_assert(offsetof(HcFtrPTtConfig, nChannels) == 32, "record layout");

struct IHcFtrPTt : IHcFtrFilter<HcFtrPTtConfig>
{
};

constexpr HcGuid CLSID_HcFtrPTt = HcFilterClassId(0x05320112);
constexpr HcGuid IID_IHcFtrPTt = {0xE42585AC, 0x660F, 0x4A7F, {0xAE, 0x3B, 0xD0, 0x82, 0xB7, 0x97, 0x51, 0x4F}};

// How far fs Tt may lie from a whole number of sample periods, on either side.
constexpr double FTR_PTT_TOLERANCE = 1.5e-10;

class CHcFtrPTtAlgo : public CHcFtrOwnStepAlgo<HcFtrPTtConfig>
{
public:
    // The checks of a configuration, in its order; changes nothing.
    static HRESULT CheckParameters(const HcFtrPTtConfig& record);

    HRESULT Configure(const HcFtrPTtConfig* config);
    // One block through the delay line; input and output are channel-major, nSamples values per
    // channel, and may be the same array.
    HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes);

    uint32_t Delay() const { return m_nDelay; }
    uint32_t RingPosition() const { return m_nPosition; }

private:
    // The checks, and the delay they admit.
    static HRESULT Check(const HcFtrPTtConfig& record, uint32_t& delay);
    void ReleaseBuffers() override { m_ring.Clear(); }
    // An empty line: every cell 0.0, at the first cell; D and the configuration stay.
    void Restart() override;

    // D x nChannels values; channel c's cells at c D .. c D + D - 1.
    CFtrArray<double> m_ring;
    // The cell through which every channel's next sample passes.
    uint32_t m_nPosition = 0;
    uint32_t m_nDelay = 0;
};

struct HcFtrPTtDescription
{
    using Record = HcFtrPTtConfig;
    using Algorithm = CHcFtrPTtAlgo;
    using Interface = IHcFtrPTt;

    static constexpr uint32_t FactoryIndex = 11;
    static constexpr HcGuid ClassId = CLSID_HcFtrPTt;
    static constexpr HcGuid InterfaceId = IID_IHcFtrPTt;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrPTt");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrPTt");

    // 100 sample periods at 1 kHz; one sample of one channel.
    static constexpr Record Defaults = {1.0, 0.1, 1000.0, 0, 1, 1};
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA(Record, fGain, Gain),
        HC_FTR_PARA(Record, fDeadTime, DeadTime),
        HC_FTR_PARA(Record, fSampleRate, SampleRate),
    };

    static bool AcceptsInitialValueCount(const Algorithm&, uint32_t) { return false; }
    static HRESULT CheckParameters(const Record& record) { return Algorithm::CheckParameters(record); }
};

class CHcFtrPTt final : public CHcFtrClass<CHcFtrPTt, HcFtrPTtDescription>
{
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrPTt, HcFilterHcCom::HcFtrPTtDescription);
