/*
 * Replaces short runs of outlying samples, judging each sample against the channel's previous
 * output rather than its previous input. The algorithm keeps a three-value history, an outlier
 * count and the last timestamp per channel, and all three carry over from one call to the next.
 * The class object around it feeds it from the cyclic caller: BeginCycle converts the inputs,
 * start time and sample period are set, Call filters, and flags and timestamps are then copied to
 * the object's data areas. That order matters, because Call builds the timestamps from the two
 * times set before it.
 */
#include "HcFtrActualValue.h"

#include <cmath>
#include <cstring>

#include "HcFpEnv.h"

namespace HcFilterHcCom
{
namespace
{
constexpr uint64_t kHistory = 3;   // values of a channel's history
// The last of these is replaced by a midpoint, the ones before it by extrapolation.
constexpr int32_t kReplaced = 4;   // outliers in a row that are replaced
}  // namespace

// The threshold is tested first, so its code wins when the block shape is bad too. A threshold of
// 0 is accepted and lets through only samples equal to the last output.
HRESULT CHcFtrActualValueAlgo::CheckParameters(double fThreshold, uint32_t nChannels, uint32_t nSamples)
{
    // A NaN threshold passes, and then every sample counts as an outlier.
    if (fThreshold < 0.0)
        return FTR_E_THRESHOLD;
    return FtrCheckBlockShape(nChannels, nSamples);
}

void CHcFtrActualValueAlgo::ReleaseBuffers()
{
    m_history.Clear();
    m_flags.Clear();
    m_timestamps.Clear();
    m_outliers.Clear();
}

HRESULT CHcFtrActualValueAlgo::Configure(const HcFtrActualValueConfig* config)
{
    // Cleared before the configuration is examined, so even a refused one leaves both times at 0,
    // and they have to be set again before timestamps mean anything.
    m_samplePeriod = 0;
    m_startTime = 0;
    HRESULT result = BeginOwnConfigure(
        config, [this] { return CheckParameters(m_config.fThreshold, m_config.nChannels, m_config.nSamples); });
    if (result != S_OK)
        return result;
    // From here the first failure skips the remaining steps, and EndConfigure receives its code.
    result = HcFtrExpandInitialValues(m_config.pInitialValues, m_config.nInitialValuesBytes, kHistory,
                                      m_config.nChannels, m_initialHistory);
    const uint64_t perBlock = static_cast<uint64_t>(m_config.nChannels) * m_config.nSamples;
    if (HcSucceeded(result))
        result = HcFtrTryAssign(m_history, kHistory * m_config.nChannels, 0.0);
    if (HcSucceeded(result))
        result = HcFtrTryAssign(m_flags, perBlock, uint8_t{0});
    if (HcSucceeded(result))
        result = HcFtrTryAssign(m_timestamps, perBlock, uint64_t{0});
    // The counters are reset in place, so a reset takes no memory.
    if (HcSucceeded(result))
        result = HcFtrTryAssign(m_outliers, m_config.nChannels, int32_t{0});
    return EndConfigure(result);
}

void CHcFtrActualValueAlgo::Restart()
{
    // The initial values run newest first and the history oldest first, so the copy reverses them:
    // 3, 2, 1 becomes h0 = 1, h1 = 2, h2 = 3.
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        const double* v = m_initialHistory.Data() + c * kHistory;
        double* h = m_history.Data() + c * kHistory;
        h[2] = v[0];
        h[1] = v[1];
        h[0] = v[2];
        m_outliers[c] = 0;
    }
    // The guards keep memset away from an empty array, whose data pointer need not be valid.
    if (!m_flags.IsEmpty())
        std::memset(m_flags.Data(), 0, m_flags.Length());
    if (!m_timestamps.IsEmpty())
        std::memset(m_timestamps.Data(), 0, m_timestamps.Length() * sizeof(uint64_t));
}

HRESULT CHcFtrActualValueAlgo::Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes)
{
    CHcFpPresetScope environment;
    HRESULT result = BeginCall(input, inputBytes, output, outputBytes);
    if (result != S_OK)
        return result;

    // Only the outlier branch writes flags, so old ones must go first. The timestamps stay, since
    // each channel's last one is carried into this call.
    std::memset(m_flags.Data(), 0, m_flags.Length());
    const double threshold = m_config.fThreshold;
    const size_t samples = m_config.nSamples;
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        double* h = m_history.Data() + c * kHistory;
        int32_t& n = m_outliers[c];
        uint8_t* flags = m_flags.Data() + c * samples;
        uint64_t* stamps = m_timestamps.Data() + c * samples;
        // The channel's last timestamp of the previous call.
        uint64_t stamp = stamps[samples - 1];
        for (size_t j = 0; j < samples; ++j)
        {
            // Example with threshold 1, history 1, 2, 3 and a signal that jumps to 10: the outputs
            // are 4, 5, 6 by extrapolation, then (6 + 10) / 2 = 8. The fifth sample is still 2
            // away from 8, but passes as 10 unflagged; the sixth matches the last output and sets
            // the count back to 0.
            const double x = input[c * samples + j];
            double y = x;
            // Written so that a NaN difference counts as an outlier.
            if (threshold >= std::fabs(x - h[2]))
            {
                n = 0;
            }
            else
            {
                // Saturates: a signal that stays away for good passes, and goes on passing.
                if (n < INT32_MAX)
                    ++n;
                if (n < kReplaced)
                    y = (h[2] - h[0]) * 0.5 + h[2];
                else if (n == kReplaced)
                    y = (h[2] + x) * 0.5;
                flags[j] = n <= kReplaced ? 1 : 0;
            }
            // The history takes the output, not the sample, so an extrapolation builds on earlier
            // replacements.
            output[c * samples + j] = y;
            h[0] = h[1];
            h[1] = h[2];
            h[2] = y;
            // A sample that was not replaced repeats the time of the latest replacement. With
            // period 100 and start 1000, replacing sample 2 stamps 1200, and later samples keep
            // 1200 until the next replacement, across calls as well.
            if (flags[j] != 0)
                stamp = static_cast<uint64_t>(j) * m_samplePeriod + m_startTime;
            stamps[j] = stamp;
        }
    }
    return m_lastCode;
}

// Tests size, then pointer, then readiness, so a wrong size is reported even when the algorithm is
// not ready. Sizes are in bytes and must match exactly.
HRESULT CHcFtrActualValueAlgo::CopyOut(void* buffer, uint32_t size, uint64_t expected, HRESULT sizeCode,
                                       HRESULT nullCode, const void* source)
{
    CHcFpPresetScope environment;
    if (size != expected)
        return Fail(sizeCode);
    if (buffer == nullptr)
        return Fail(nullCode);
    HRESULT result = ReadyForWork();
    if (result != S_OK)
        return result;
    std::memcpy(buffer, source, size);
    return S_OK;
}

HRESULT CHcFtrActualValueAlgo::CopyFilterActive(uint8_t* buffer, uint32_t size)
{
    // Multiplied in 64 bits, because 65536 x 65536 would wrap to 0 in 32 bits and match an empty
    // buffer.
    const uint64_t expected = static_cast<uint64_t>(m_config.nChannels) * m_config.nSamples;
    return CopyOut(buffer, size, expected, FTR_E_FLAGS_SIZE, FTR_E_NO_FLAGS, m_flags.Data());
}

HRESULT CHcFtrActualValueAlgo::CopyTimestamps(uint64_t* buffer, uint32_t size)
{
    const uint64_t expected = static_cast<uint64_t>(m_config.nChannels) * m_config.nSamples * sizeof(uint64_t);
    return CopyOut(buffer, size, expected, FTR_E_TIMESTAMPS_SIZE, FTR_E_NO_TIMESTAMPS, m_timestamps.Data());
}

// Affects later calls only; timestamps already stored keep their values.
void CHcFtrActualValueAlgo::SetSamplePeriod(uint64_t period)
{
    m_samplePeriod = period;
    m_lastCode = S_OK;
}

void CHcFtrActualValueAlgo::SetStartTime(uint64_t start)
{
    m_startTime = start;
    m_lastCode = S_OK;
}

// During a base class constructor a virtual call does not reach this class's override, so the call
// is made here.
CHcFtrActualValue::CHcFtrActualValue()
{
    // The template sized the arrays it knows; this sizes all of them, the flags and timestamps too.
    ResizeChannelArrays();
}

HRESULT CHcFtrActualValue::GetFilterActive(uint8_t* flags, uint32_t size)
{
    const char* text = HcFtrActualValueDescription::GetFilterActiveText;
    // RefuseFilterUse reports its own refusals, so only a failed copy is reported below.
    HRESULT result = RefuseFilterUse(text);
    if (HcFailed(result))
        return result;
    result = m_algorithm.CopyFilterActive(flags, size);
    if (HcFailed(result))
        ReportResult(result, text);
    return result;
}

HRESULT CHcFtrActualValue::GetFilterActiveTimestamps(uint64_t* timestamps, uint32_t size)
{
    const char* text = HcFtrActualValueDescription::GetFilterActiveTimestampsText;
    HRESULT result = RefuseFilterUse(text);
    if (HcFailed(result))
        return result;
    result = m_algorithm.CopyTimestamps(timestamps, size);
    if (HcFailed(result))
        ReportResult(result, text);
    return result;
}

HRESULT CHcFtrActualValue::CycleUpdate(IHcCycleTask* task)
{
    HRESULT result = BeginCycle();
    // S_FALSE means the filter is not running. The caller's task sees S_OK, and outputs, flags and
    // timestamps keep their last values.
    if (result != S_OK)
        return HcFailed(result) ? result : S_OK;
    m_algorithm.SetStartTime(m_controlArea.nStartTime);
    if (task == nullptr)
        return E_POINTER;
    uint32_t cycleTime = 0;
    result = task->GetCycleTime(&cycleTime);
    if (HcFailed(result))
        return result;
    // A configured object has samples; the test only keeps a division by zero out of reach.
    const uint32_t nSamples = m_storedRecord.nSamples;
    // Integer division drops the remainder: a cycle time of 10000 over 3 samples gives 3333. Only
    // the algorithm's period changes; the object's m_samplePeriod keeps what was written through
    // its parameter.
    m_algorithm.SetSamplePeriod(nSamples != 0 ? cycleTime / nSamples : 0);
    result = m_algorithm.Call(m_convertedInputs.Data(), HcFtrByteCount(m_convertedInputs.Length()), m_outputs.Data(),
                              HcFtrByteCount(m_outputs.Length()));
    if (HcFailed(result))
        return result;
    // Both arrays hold nSamples values, so their sizes fit the u32 counts.
    result = m_algorithm.CopyFilterActive(m_flagArray.Data(), static_cast<uint32_t>(m_flagArray.Length()));
    if (HcFailed(result))
        return result;
    return m_algorithm.CopyTimestamps(m_timestampArray.Data(), HcFtrByteCount(m_timestampArray.Length()));
}

bool CHcFtrActualValue::FindClassPara(uint32_t pid, void*& field, uint64_t& size)
{
    switch (pid)
    {
    case PID_SamplePeriod:
        return HcFtrObjectField(m_samplePeriod, field, size);
    case PID_StartTime:
        return HcFtrObjectField(m_startTime, field, size);
    default:
        return CHcFtrClass::FindClassPara(pid, field, size);
    }
}

HRESULT CHcFtrActualValue::WriteClassPara(uint32_t pid, void* field, const void* data)
{
    if (pid != PID_SamplePeriod && pid != PID_StartTime)
        return CHcFtrClass::WriteClassPara(pid, field, data);
    // Compared with the object's copy and given to the algorithm as they are: no reconfiguration.
    uint64_t value;
    // The data must hold 8 bytes; copying them avoids any demand on its alignment.
    std::memcpy(&value, data, sizeof value);
    uint64_t& copy = pid == PID_SamplePeriod ? m_samplePeriod : m_startTime;
    if (value == copy)
        return S_OK;
    copy = value;
    if (pid == PID_SamplePeriod)
        m_algorithm.SetSamplePeriod(value);
    else
        m_algorithm.SetStartTime(value);
    return S_OK;
}

// Hands out addresses inside the live arrays, so they hold only until the next resize. The control
// area has its own number in this class and is translated to the common one.
bool CHcFtrActualValue::FindDataArea(uint32_t area, uint8_t*& address, uint64_t& size)
{
    switch (area)
    {
    case DataAreaSpare:
        address = reinterpret_cast<uint8_t*>(&m_spare);
        size = sizeof m_spare;
        return true;
    case DataAreaInputs:
    case DataAreaOutputs:
        return CHcFtrClass::FindDataArea(area, address, size);
    case DataAreaFilterActive:
        address = m_flagArray.Data();
        size = m_flagArray.Length();
        return true;
    case DataAreaActualValueControl:
        return CHcFtrClass::FindDataArea(DataAreaControl, address, size);
    case DataAreaTimestamps:
        address = reinterpret_cast<uint8_t*>(m_timestampArray.Data());
        size = static_cast<uint64_t>(m_timestampArray.Length()) * sizeof(uint64_t);
        return true;
    default:
        return false;
    }
}

// The lengths have no channel factor, so the byte counts CycleUpdate passes fit a configuration of
// one channel. Growth stops at the first failure, which can leave the earlier arrays at the new
// length and the later ones at the old.
HRESULT CHcFtrActualValue::ResizeChannelArrays()
{
    const uint32_t nSamples = m_storedRecord.nSamples;
    if (m_rawInputs.TryResize(nSamples, 0) != 0 || m_outputs.TryResize(nSamples, 0.0) != 0 ||
        m_flagArray.TryResize(nSamples, 0) != 0 || m_timestampArray.TryResize(nSamples, 0) != 0 ||
        m_convertedInputs.TryResize(nSamples, 0.0) != 0)
        return FTR_E_ARRAY_GROWTH;
    return S_OK;
}

}  // namespace HcFilterHcCom
