// Actual-value filter: cleans a measured value of spikes. A sample within the threshold of the
// last output passes; one further away is replaced, for up to three in a row by the linear
// extrapolation of the last outputs, the fourth by the midpoint between the last output and
// the sample, and from the fifth on samples pass again, so a lasting step gets through while a
// short spike is removed. For every sample it reports whether it replaced it, and when.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrClass.h"
#include "HcFtrClassParameters.h"
#include "HcFtrStepSupport.h"

namespace HcFilterHcCom
{

struct HcFtrActualValueConfig
{
    double fThreshold;   // in the signal's unit, >= 0
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;   // none, one value, h2 h1 h0 for all, or for each channel
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(HcFtrActualValueConfig) == HcLayout(40, 32), "record layout");
static_assert(offsetof(HcFtrActualValueConfig, nSamples) == 12, "record layout");
static_assert(offsetof(HcFtrActualValueConfig, pInitialValues) == HcLayout(24, 20), "record layout");
static_assert(offsetof(HcFtrActualValueConfig, nInitialValuesBytes) == HcLayout(32, 24), "record layout");

struct IHcFtrActualValue : IHcUnknown
{
    virtual HRESULT Configure(const HcFtrActualValueConfig* config, bool* configured) = 0;                    // 3
    virtual HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes) = 0;  // 4
    virtual HRESULT GetFilterActive(uint8_t* flags, uint32_t size) = 0;                                       // 5
    virtual HRESULT GetFilterActiveTimestamps(uint64_t* timestamps, uint32_t size) = 0;                       // 6
    virtual HRESULT Reset() = 0;                                                                              // 7
    virtual bool IsReady() = 0;                                                                               // 8
};

constexpr HcGuid CLSID_HcFtrActualValue = HcFilterClassId(0x05320114);
constexpr HcGuid IID_IHcFtrActualValue = {
    0xCAC51949, 0xD489, 0x430E, {0xA0, 0x57, 0x0D, 0x40, 0x90, 0xF1, 0xF0, 0x24}};

// Data areas of the class, in place of the common numbering.
constexpr uint32_t DataAreaSpare = 1;
constexpr uint32_t DataAreaFilterActive = 4;
constexpr uint32_t DataAreaActualValueControl = 5;
constexpr uint32_t DataAreaTimestamps = 7;

class CHcFtrActualValueAlgo : public CHcFtrOwnStepAlgo<HcFtrActualValueConfig>
{
public:
    // The checks of a configuration before its initial values, in their order; changes nothing.
    static HRESULT CheckParameters(double fThreshold, uint32_t nChannels, uint32_t nSamples);

    HRESULT Configure(const HcFtrActualValueConfig* config);
    HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes);
    // The flags (nChannels x nSamples bytes) and timestamps (nChannels x nSamples x 8 bytes) of
    // the latest step.
    HRESULT CopyFilterActive(uint8_t* buffer, uint32_t size);
    HRESULT CopyTimestamps(uint64_t* buffer, uint32_t size);

    // What the timestamps of replaced samples are built from: sample j of a call is stamped
    // j x period + start. Setting either clears the last code.
    void SetSamplePeriod(uint64_t period);
    void SetStartTime(uint64_t start);
    uint64_t SamplePeriod() const { return m_samplePeriod; }
    uint64_t StartTime() const { return m_startTime; }

    // Consecutive samples of a channel outside the threshold; a preset is for tests only.
    int32_t OutlierCount(uint32_t channel) const { return m_outliers[channel]; }
    void PresetOutlierCount(uint32_t channel, int32_t count) { m_outliers[channel] = count; }

private:
    void ReleaseBuffers() override;
    // Histories from the initial values; counters, flags and timestamps 0.
    void Restart() override;
    HRESULT CopyOut(void* buffer, uint32_t size, uint64_t expected, HRESULT sizeCode, HRESULT nullCode,
                    const void* source);

    // nChannels x nSamples each, channel-major.
    CFtrArray<uint64_t> m_timestamps;
    CFtrArray<uint8_t> m_flags;
    // Per channel h0 (oldest), h1, h2 (the last output).
    CFtrArray<double> m_history;
    // Per channel h2, h1, h0: newest first.
    CFtrArray<double> m_initialHistory;
    CFtrArray<int32_t> m_outliers;
    uint64_t m_samplePeriod = 0;
    uint64_t m_startTime = 0;
};

struct HcFtrActualValueDescription
{
    using Record = HcFtrActualValueConfig;
    using Algorithm = CHcFtrActualValueAlgo;
    using Interface = IHcFtrActualValue;

    static constexpr uint32_t FactoryIndex = 13;
    static constexpr HcGuid ClassId = CLSID_HcFtrActualValue;
    static constexpr HcGuid InterfaceId = IID_IHcFtrActualValue;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrActualValue");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrActualValue");
    static constexpr const char* GetFilterActiveText =
        HC_FTR_METHOD_TEXT("HcFilterHcCom::CHcFtrActualValue", "GetFilterActive");
    static constexpr const char* GetFilterActiveTimestampsText =
        HC_FTR_METHOD_TEXT("HcFilterHcCom::CHcFtrActualValue", "GetFilterActiveTimestamps");

    // A threshold of 1.0, one sample of one channel, no initial values.
    static constexpr Record Defaults = {1.0, 0, 1, 1, nullptr, 0};
    // The sample period and the start time are the object's, outside the record.
    static constexpr uint64_t DefaultSamplePeriod = 0;
    static constexpr uint64_t DefaultStartTime = 0;
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA_RETRY(Record, fThreshold, Threshold),
        HC_FTR_OBJECT_PARA(SamplePeriod, DefaultSamplePeriod),
        HC_FTR_OBJECT_PARA(StartTime, DefaultStartTime),
    };

    // One value, or the three of a channel's history.
    static bool AcceptsInitialValueCount(const Algorithm&, uint32_t count) { return count == 1 || count == 3; }
    static HRESULT CheckParameters(const Record& record)
    {
        return Algorithm::CheckParameters(record.fThreshold, record.nChannels, record.nSamples);
    }
};

class CHcFtrActualValue final : public CHcFtrClass<CHcFtrActualValue, HcFtrActualValueDescription>
{
public:
    CHcFtrActualValue();

    HRESULT GetFilterActive(uint8_t* flags, uint32_t size) override;
    HRESULT GetFilterActiveTimestamps(uint64_t* timestamps, uint32_t size) override;
    // The template's cycle, with the start time from the control area and the sample period
    // from the task's cycle time; the flags and timestamps go to their data areas.
    HRESULT CycleUpdate(IHcCycleTask* task) override;

    uint64_t SamplePeriodCopy() const { return m_samplePeriod; }
    uint64_t StartTimeCopy() const { return m_startTime; }

protected:
    bool FindClassPara(uint32_t pid, void*& field, uint64_t& size) override;
    HRESULT WriteClassPara(uint32_t pid, void* field, const void* data) override;
    bool FindDataArea(uint32_t area, uint8_t*& address, uint64_t& size) override;
    HRESULT ResizeChannelArrays() override;
    // A refused number of initial values leaves this algorithm as it was, its error flag included.
    void SetAlgorithmError(HRESULT) override {}

private:
    uint64_t m_spare = 0;
    CFtrArray<uint8_t> m_flagArray;
    CFtrArray<uint64_t> m_timestampArray;
    // The values of PID_SamplePeriod and PID_StartTime; a configuration sets the algorithm's to 0
    // and leaves these.
    uint64_t m_samplePeriod = HcFtrActualValueDescription::DefaultSamplePeriod;
    uint64_t m_startTime = HcFtrActualValueDescription::DefaultStartTime;
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrActualValue, HcFilterHcCom::HcFtrActualValueDescription);
