/*
 * Prepares the ring of the last N samples per channel: checks the record, expands the initial
 * values and lays them into the cells oldest first.
 */
#include "HcFtrWindow.h"

namespace HcFilterHcCom
{

HRESULT CHcFtrWindowAlgo::CheckParameters(uint32_t windowLength, uint32_t nChannels, uint32_t nSamples)
{
    if (windowLength == 0)
        return FTR_E_WINDOW_LENGTH;
    return FtrCheckBlockShape(nChannels, nSamples);
}

// Stops short of EndConfigure, so success here neither fills the ring from the initial values nor
// makes the algorithm ready.
HRESULT CHcFtrWindowAlgo::ConfigureWindow(const HcFtrWindowConfig* config)
{
    m_position = 0;
    HRESULT result = BeginOwnConfigure(
        config, [this] { return CheckParameters(m_config.nWindowLength, m_config.nChannels, m_config.nSamples); });
    if (result != S_OK)
        return result;
    result = HcFtrExpandInitialValues(m_config.pInitialValues, m_config.nInitialValuesBytes, m_config.nWindowLength,
                                      m_config.nChannels, m_initialValues);
    if (HcSucceeded(result))
        result = HcFtrTryAssign(m_ring, static_cast<uint64_t>(m_config.nWindowLength) * m_config.nChannels, 0.0);
    return HcFailed(result) ? Fail(result) : S_OK;
}

void CHcFtrWindowAlgo::Restart()
{
    m_position = 0;
    const size_t n = m_config.nWindowLength;
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        const double* v = m_initialValues.Data() + c * n;
        double* cells = m_ring.Data() + c * n;
        // For N = 3 the initial values 30, 20, 10 become the cells 10, 20, 30, leaving the oldest
        // at position 0.
        for (size_t j = 0; j < n; ++j)
            cells[j] = v[n - 1 - j];
    }
}

}  // namespace HcFilterHcCom
