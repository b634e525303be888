/*
 * Keeps one running sum per channel over a ring of the last N inputs and divides it by the number
 * of samples that count. Configure sizes the window, the sums and the full flags; Restart derives
 * sums and flags from the initial values; Call then carries them from block to block. The channels
 * share one ring position, so a block moves them all by the same number of samples.
 */
#include "HcFtrMovAvg.h"

#include <cmath>

#include "HcFpEnv.h"

namespace HcFilterHcCom
{

void CHcFtrMovAvgAlgo::ReleaseBuffers()
{
    CHcFtrWindowAlgo::ReleaseBuffers();
    m_sums.Clear();
    m_full.Clear();
}

HRESULT CHcFtrMovAvgAlgo::Configure(const HcFtrMovAvgConfig* config)
{
    HRESULT result = ConfigureWindow(config);
    if (result != S_OK)
        return result;
    result = HcFtrTryAssign(m_sums, m_config.nChannels, 0.0);
    if (HcSucceeded(result))
        result = HcFtrTryAssign(m_full, m_config.nChannels, uint8_t{0});
    return EndConfigure(result);
}

void CHcFtrMovAvgAlgo::Restart()
{
    CHcFtrWindowAlgo::Restart();
    const size_t n = m_config.nWindowLength;
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        const double* v = m_initialValues.Data() + c * n;
        m_full[c] = 0;
        for (size_t j = 0; j < n; ++j)
        {
            if (v[j] != 0.0)
                m_full[c] = 1;
        }
        m_sums[c] = HcFtrSumInOrder(v, n);
    }
}

HRESULT CHcFtrMovAvgAlgo::Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes)
{
    CHcFpPresetScope environment;
    HRESULT result = BeginCall(input, inputBytes, output, outputBytes);
    if (result != S_OK)
        return result;

    const uint32_t n = m_config.nWindowLength;
    const double windowLength = n;
    const size_t samples = m_config.nSamples;
    uint32_t k = m_position;
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        double* cells = m_ring.Data() + c * n;
        double sum = m_sums[c];
        bool full = m_full[c] != 0;
        // Each channel starts from the same ring position; m_position itself moves only after the
        // last one.
        k = m_position;
        for (size_t j = 0; j < samples; ++j)
        {
            const size_t i = c * samples + j;
            const double x = input[i];
            // The cell still holds the value from N samples ago, so it must leave the sum before
            // the next line overwrites it.
            sum = (sum - cells[k]) + x;
            cells[k] = x;
            // A NaN or infinity stays in a running sum after it has left the window; the
            // window's own sum ends that. Finite sums go on incrementally, to the bit.
            if (!std::isfinite(sum))
                sum = HcFtrSumInOrder(cells, n);
            double divisor = windowLength;
            if (!full)
            {
                // From position 0 with N = 4, inputs 2 and 4 give 2/1 and 6/2; the fourth sample
                // divides by 4 and sets the flag.
                divisor = static_cast<double>(k) + 1.0;
                full = k + 1 == n;
            }
            output[i] = sum / divisor;
            k = NextPosition(k);
        }
        m_sums[c] = sum;
        m_full[c] = full ? 1 : 0;
    }
    m_position = k;
    return m_lastCode;
}

}  // namespace HcFilterHcCom
