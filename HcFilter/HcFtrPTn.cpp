/*
 * Filters a block of samples through a chain of equal first-order lags, with a separate chain
 * state for each channel. Configure checks the record, derives the one coefficient pair that all
 * stages share, lays out the initial state and sizes the four state arrays. Restart then loads the
 * previous inputs and outputs from that initial state, and Call advances them sample by sample.
 * What a call leaves in the arrays is where the next one starts, so consecutive blocks form one
 * continuous signal.
 */
#include "HcFtrPTn.h"

#include <cmath>
#include <cstring>

#include "HcFpEnv.h"
#include "HcFtrIIRConfig.h"

namespace HcFilterHcCom
{
// stage is written only when the order is valid. A caller has to test the order itself before it
// uses the coefficients, because an invalid order is not reported here.
HRESULT CHcFtrPTnAlgo::CheckChain(const HcFtrPTnConfig& record, HcFtrFirstOrderLag& stage)
{
    HRESULT result = HcFtrCheckSampleRate(record.fSampleRate);
    if (HcFailed(result))
        return result;
    double t;
    // A negative time constant can have a positive tangent.
    if (record.fTimeConstant <= 0.0 || !HcFtrLagTangent(record.fSampleRate, record.fTimeConstant, t))
        return FTR_E_TIME_CONSTANT;
    // Every stage is a PT1 with the gain K^(1/n); the chain's DC gain is K. An order the chain
    // cannot have is left to the order's check.
    if (OrderValid(record.nOrder))
    {
        // The stage gains multiply along the chain: K = 8 with n = 3 gives every stage the gain 2,
        // and 2 x 2 x 2 = 8.
        stage = HcFtrFirstOrderLagOf(t, std::pow(record.fGain, 1.0 / record.nOrder));
        const double numerator[2] = {stage.b, stage.b};
        const double denominator[2] = {1.0, stage.a1};
        result = HcFtrCheckLagCoefficients(numerator, 1, denominator, 1, record.fGain, FTR_E_TIME_CONSTANT,
                                           record.nOrder);
        if (HcFailed(result))
            return result;
    }
    return HcFtrCheckGain(record.fGain);
}

HRESULT CHcFtrPTnAlgo::CheckParameters(const HcFtrPTnConfig& record)
{
    HcFtrFirstOrderLag stage;
    HRESULT result = CheckChain(record, stage);
    if (HcFailed(result))
        return result;
    if (!OrderValid(record.nOrder))
        return FTR_E_PTN_ORDER;
    return FtrCheckBlockShape(record.nChannels, record.nSamples);
}

HRESULT CHcFtrPTnAlgo::Configure(const HcFtrPTnConfig* config)
{
    // Cleared before the checks, so a refused record leaves the stage count and both coefficients
    // at 0.
    m_nStages = 0;
    m_b = m_a1 = 0.0;
    HcFtrFirstOrderLag stage{};
    // The checks read m_config, not config, so they rely on BeginConfigure having copied the
    // record before it runs them.
    HRESULT result = BeginOwnConfigure(config, [&] {
        HRESULT checked = CheckChain(m_config, stage);
        if (HcSucceeded(checked))
            checked = FtrCheckBlockShape(m_config.nChannels, m_config.nSamples);
        if (HcSucceeded(checked) && !OrderValid(m_config.nOrder))
            checked = FTR_E_PTN_ORDER;
        return checked;
    });
    if (HcFailed(result))
        return result;

    // Has to precede BuildInitialState and the restart in EndConfigure, which both take their
    // block sizes from m_nStages.
    m_nStages = m_config.nOrder;
    result = BuildInitialState();
    // Widened before multiplying; 3 channels of order 4 need 12 values in each array.
    const uint64_t count = static_cast<uint64_t>(m_config.nChannels) * m_nStages;
    for (CFtrArray<double>* state : {&m_stageInputs, &m_previousInputs, &m_stageOutputs, &m_previousOutputs})
    {
        // After a first failure the remaining arrays are skipped, and EndConfigure gives back
        // those already taken.
        if (HcSucceeded(result))
            result = HcFtrTryAssign(*state, count, 0.0);
    }
    if (HcSucceeded(result))
    {
        m_b = stage.b;
        m_a1 = stage.a1;
    }
    // Last, because on success this runs Restart, which copies into the arrays sized above.
    return EndConfigure(result);
}

// Copies or computes everything Restart needs, so a later reset does not read the caller's
// pInitialValues again.
HRESULT CHcFtrPTnAlgo::BuildInitialState()
{
    const uint64_t n = m_nStages;
    const uint64_t perChannel = 2 * n;
    const uint64_t total = m_config.nChannels * perChannel;
    const uint32_t bytes = m_config.nInitialValuesBytes;
    const double* values = m_config.pInitialValues;
    HcFtrInitialForm form;
    HRESULT result = HcFtrInitialFormOf(values, bytes, perChannel, m_config.nChannels, form);
    if (HcFailed(result))
        return result;

    switch (form)
    {
    case HcFtrInitialForm::None:
        m_initialState.Assign(static_cast<size_t>(total), 0.0);
        break;
    case HcFtrInitialForm::One:
    {
        // Steady state of a constant input v: stage k passes v g^k on as v g^(k+1).
        const double v = values[0];
        const double stageGain = std::pow(m_config.fGain, 1.0 / m_nStages);
        // Large enough only because Configure has already refused orders above FTR_PTN_MAX_ORDER.
        double steady[2 * FTR_PTN_MAX_ORDER];
        for (uint32_t k = 0; k < n; ++k)
        {
            // With K = 8, n = 3 and v = 1 the previous inputs become 1, 2, 4 and the previous
            // outputs 2, 4, 8, so a continued input of 1 holds the output at 8.
            steady[k] = std::pow(stageGain, k) * v;
            steady[n + k] = std::pow(stageGain, k + 1) * v;
        }
        // The inserts append, so without this the blocks of an earlier configuration would stay in
        // front and be the ones Restart reads.
        m_initialState.Clear();
        for (uint32_t c = 0; c < m_config.nChannels; ++c)
            m_initialState.InsertRange(m_initialState.Length(), steady, steady + perChannel);
        break;
    }
    case HcFtrInitialForm::Shared:
        // One state for every channel.
        m_initialState.Clear();
        for (uint32_t c = 0; c < m_config.nChannels; ++c)
            m_initialState.InsertRange(m_initialState.Length(), values, values + perChannel);
        break;
    case HcFtrInitialForm::PerChannel:
        m_initialState.Assign(static_cast<size_t>(total), 0.0);
        std::memcpy(m_initialState.Data(), values, bytes);
        break;
    }
    return S_OK;
}

void CHcFtrPTnAlgo::ReleaseBuffers()
{
    for (CFtrArray<double>* state : {&m_stageInputs, &m_previousInputs, &m_stageOutputs, &m_previousOutputs})
        state->Clear();
}

// The current stage inputs and outputs need no reset, because Call writes each of them before
// reading it.
void CHcFtrPTnAlgo::Restart()
{
    const size_t n = m_nStages;
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        // For n = 3, channel 1 starts at value 6: its inputs are values 6 to 8, its outputs 9 to
        // 11.
        const double* state = m_initialState.Data() + 2 * c * n;
        std::memcpy(m_previousInputs.Data() + c * n, state, n * sizeof(double));
        std::memcpy(m_previousOutputs.Data() + c * n, state + n, n * sizeof(double));
    }
}

HRESULT CHcFtrPTnAlgo::Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes)
{
    CHcFpPresetScope environment;
    HRESULT result = BeginCall(input, inputBytes, output, outputBytes);
    if (HcFailed(result))
        return result;

    const size_t n = m_nStages;
    const size_t samples = m_config.nSamples;
    const double b = m_b;
    const double a1 = m_a1;
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        double* in = m_stageInputs.Data() + c * n;
        double* previousIn = m_previousInputs.Data() + c * n;
        double* out = m_stageOutputs.Data() + c * n;
        double* previousOut = m_previousOutputs.Data() + c * n;
        for (size_t j = 0; j < samples; ++j)
        {
            const size_t i = c * samples + j;
            in[0] = input[i];
            for (size_t k = 0; k < n; ++k)
            {
                // With b = 0.25, a1 = -0.5 and a zero state, a constant input of 1 gives 0.25,
                // then 2 x 0.25 + 0.25 x 0.5 = 0.625, and approaches 1.
                out[k] = (in[k] + previousIn[k]) * b - previousOut[k] * a1;
                // The history moves on only after out[k] is computed, since the formula needs the
                // values of the sample before.
                previousIn[k] = in[k];
                previousOut[k] = out[k];
                // The next stage gets this output within the same sample, so the chain adds no
                // extra delay. The guard keeps the last stage from writing into the next channel's
                // first input or past the array.
                if (k + 1 < n)
                    in[k + 1] = out[k];
            }
            output[i] = out[n - 1];
        }
    }
    return m_lastCode;
}

}  // namespace HcFilterHcCom
