/*
 * Delays every channel by a whole number of samples and scales it by the gain. Configure turns the
 * dead time into that number and takes a zeroed ring; Call reads the oldest cell, replaces it with
 * the new sample and steps on. The channels have separate cells but share one position, which is
 * kept between calls so that a delay can span many blocks.
 */
#include "HcFtrPTt.h"

#include <cmath>

#include "HcFpEnv.h"
#include "HcFtrIIRConfig.h"
#include "HcFtrLag.h"

namespace HcFilterHcCom
{
namespace
{
constexpr double kDelayLimit = 4294967296.0;   // 2^32: D is a 32-bit count
constexpr uint64_t kRingLimit = 0xFFFFFFFFull;  // so is D x nChannels
}  // namespace

HRESULT CHcFtrPTtAlgo::Check(const HcFtrPTtConfig& record, uint32_t& delay)
{
    const double fs = record.fSampleRate;
    const double deadTime = record.fDeadTime;
    HRESULT result = HcFtrCheckSampleRate(fs);
    if (HcFailed(result))
        return result;
    // At least one period, without tolerance; within the tolerance of a whole number of
    // periods on either side; a count that fits 32 bits.
    const double periods = fs * deadTime;
    // At 1 kHz, 0.1 s is 100 periods and passes, while 0.1005 s leaves a remainder of 0.5 and is
    // refused. Adding the tolerance before the floor lets a product rounded to just under 100
    // still count as 100.
    if (!std::isfinite(deadTime) || deadTime < 1.0 / fs || periods + FTR_PTT_TOLERANCE >= kDelayLimit ||
        periods - std::floor(periods + FTR_PTT_TOLERANCE) > FTR_PTT_TOLERANCE)
        return FTR_E_DEAD_TIME;
    result = HcFtrCheckGain(record.fGain);
    if (HcSucceeded(result))
        result = FtrCheckBlockShape(record.nChannels, record.nSamples);
    if (HcFailed(result))
        return result;
    // The limits above keep this between 1 and 2^32 - 1, so the cast fits and delay - 1 in Call
    // cannot wrap.
    delay = static_cast<uint32_t>(std::floor(periods + FTR_PTT_TOLERANCE));
    if (static_cast<uint64_t>(delay) * record.nChannels > kRingLimit)
        return FTR_E_DEAD_TIME;
    return S_OK;
}

HRESULT CHcFtrPTtAlgo::CheckParameters(const HcFtrPTtConfig& record)
{
    uint32_t delay;
    return Check(record, delay);
}

HRESULT CHcFtrPTtAlgo::Configure(const HcFtrPTtConfig* config)
{
    m_nPosition = 0;
    m_nDelay = 0;
    uint32_t delay = 0;
    HRESULT result = BeginOwnConfigure(config, [&] { return Check(m_config, delay); });
    if (HcFailed(result))
        return result;
    m_nDelay = delay;
    return EndConfigure(HcFtrTryAssign(m_ring, static_cast<uint64_t>(delay) * m_config.nChannels, 0.0));
}

void CHcFtrPTtAlgo::Restart()
{
    m_ring.Assign(m_ring.Length(), 0.0);
    m_nPosition = 0;
}

HRESULT CHcFtrPTtAlgo::Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes)
{
    CHcFpPresetScope environment;
    HRESULT result = BeginCall(input, inputBytes, output, outputBytes);
    if (HcFailed(result))
        return result;

    const double gain = m_config.fGain;
    const size_t delay = m_nDelay;
    const size_t samples = m_config.nSamples;
    size_t k = m_nPosition;
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        double* cells = m_ring.Data() + c * delay;
        // Every channel starts at the same cell and takes the same number of steps, so the k left
        // by the last channel is valid for all.
        k = m_nPosition;
        for (size_t j = 0; j < samples; ++j)
        {
            const size_t i = c * samples + j;
            // The sample is read before the output is written: in place works.
            const double sample = input[i];
            // With D = 3, gain 2 and an empty ring, the inputs 1, 2, 3, 4 give 0, 0, 0, 2.
            output[i] = cells[k] * gain;
            cells[k] = sample;
            k = k >= delay - 1 ? 0 : k + 1;
        }
    }
    m_nPosition = static_cast<uint32_t>(k);
    return m_lastCode;
}

}  // namespace HcFilterHcCom
