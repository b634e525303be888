/*
 * Runs a direct-form recursive filter over blocks of several channels and keeps its state between
 * calls. Each channel has an input and an output segment, with past values in front and the
 * current block behind them. Configure checks the record, builds the starting history, allocates
 * or reuses the segments and stores scaled coefficients; only after it succeeds does the filter
 * count as ready. Each call moves the tail of the last block to the front and filters by one of
 * three paths. Reset reloads the stored history.
 */
#include "HcFtrIIRCore.h"

#include <cstring>

#include "HcFpEnv.h"
#include "HcOs.h"

namespace
{

// count doubles from the module allocator, zeroed (new blocks carry no defined contents).
double* AllocateZeroed(uint64_t count)
{
    // Keeps the byte count from wrapping to a small block that the caller would then overrun.
    if (count > UINT64_MAX / sizeof(double))
        return nullptr;
    void* block = HcMemAllocate(count * sizeof(double), nullptr, 0);
    if (block != nullptr)
        std::memset(block, 0, static_cast<size_t>(count * sizeof(double)));
    return static_cast<double*>(block);
}

// The pointer is nulled so that FreeBuffers can run again, as it does before an allocation and
// after a failed one.
void FreeBuffer(double*& buffer)
{
    if (buffer != nullptr)
        HcMemFree(buffer);
    buffer = nullptr;
}
}  // namespace

double DotProduct(const double* p, const double* q, uint32_t n)
{
    // Unrolled, but one accumulator: the additions stay in index order.
    double sum = 0.0;
    uint32_t i = 0;
    // Since i never exceeds n, the unsigned difference cannot wrap, whereas i + 4 could near the
    // top of the range. Six elements take one round here and two below; n = 0, as for a filter
    // without feedback, answers 0.
    for (; n - i >= 4; i += 4)
    {
        sum += p[i] * q[i];
        sum += p[i + 1] * q[i + 1];
        sum += p[i + 2] * q[i + 2];
        sum += p[i + 3] * q[i + 3];
    }
    for (; i < n; ++i)
        sum += p[i] * q[i];
    return sum;
}

CHcFtrIIRCore::CHcFtrIIRCore() noexcept
    : m_pInputHistory(nullptr),
      m_pOutputHistory(nullptr),
      m_pCoefficients(nullptr),
      m_scratch(),
      m_nb(0),
      m_na(0),
      m_initialHistory(),
      m_dcGain(1.0),
      m_bFirstConfiguration(true),
      m_storedNa(0),
      m_storedNb(0),
      m_storedSamples(0),
      m_storedChannels(0)
{
}

// Takes over the buffers without copying them. The scratch area starts at zero and is not carried
// across.
CHcFtrIIRCore::CHcFtrIIRCore(CHcFtrIIRCore&& source) noexcept
    : CHcFtrConfigHead(source),
      m_pInputHistory(source.m_pInputHistory),
      m_pOutputHistory(source.m_pOutputHistory),
      m_pCoefficients(source.m_pCoefficients),
      m_scratch(),
      m_nb(source.m_nb),
      m_na(source.m_na),
      m_initialHistory(std::move(source.m_initialHistory)),
      m_dcGain(source.m_dcGain),
      m_bFirstConfiguration(source.m_bFirstConfiguration),
      m_storedNa(source.m_storedNa),
      m_storedNb(source.m_storedNb),
      m_storedSamples(source.m_storedSamples),
      m_storedChannels(source.m_storedChannels)
{
    // The source must lose its pointers, or both destructors would free the same blocks. It is
    // left not ready and marked as never configured, so its next Configure allocates whatever
    // bReinit says.
    source.ClearHead();
    source.m_pInputHistory = nullptr;
    source.m_pOutputHistory = nullptr;
    source.m_pCoefficients = nullptr;
    source.m_nb = source.m_na = 0;
    source.m_dcGain = 1.0;
    source.m_bFirstConfiguration = true;
    source.m_storedNa = source.m_storedNb = source.m_storedSamples = source.m_storedChannels = 0;
}

CHcFtrIIRCore::~CHcFtrIIRCore() { FreeBuffers(); }

// Any refusal leaves the ready flag clear. Segments and stored sizes survive a refused record, so
// a later one of the old size can still continue the running state without bReinit.
HRESULT CHcFtrIIRCore::Configure(const HcFtrIIRCoeffConfig* config)
{
    std::memset(m_scratch, 0, sizeof m_scratch);
    m_nb = m_na = 0;
    HRESULT result = BeginConfigure(config, [this] { return CheckRecord(); });
    if (HcFailed(result))
        return result;

    // The response at z = 1 is the ratio of the coefficient sums: b = 1, 1 and a = 1, -0.5 give 2
    // / 0.5 = 4. BuildInitialHistory uses it for a single initial value, so it has to be known
    // first.
    double numeratorSum = 0.0;
    for (uint32_t k = 0; k <= m_nb; ++k)
        numeratorSum += m_config.pNumerator[k];
    double denominatorSum = 0.0;
    for (uint32_t k = 0; k <= m_na; ++k)
        denominatorSum += m_config.pDenominator[k];
    m_dcGain = numeratorSum / denominatorSum;

    // Also needed without initial values: it sizes the stored history for the new degrees before
    // ExchangeHistories indexes it.
    result = BuildInitialHistory();
    if (HcFailed(result))
        return Fail(result);

    if (m_config.bReinit != 0 || m_bFirstConfiguration)
    {
        result = AllocateBuffers();
        if (HcFailed(result))
            return Fail(result);
    }
    else
    {
        // The kept segments were sized for the stored dimensions, and other degrees or block
        // shapes would index them wrongly.
        if (m_storedNa != m_na || m_storedNb != m_nb || m_storedSamples != m_config.nSamples ||
            m_storedChannels != m_config.nChannels)
            return Fail(FTR_E_RECONFIG_SIZE);
        // Without initial values the running state survives, and Reset comes back to it.
        if (m_config.pInitialValues == nullptr)
            ExchangeHistories(false);
    }

    // Loads the segments from the stored history. After a capture of the running state this writes
    // the same values back.
    ExchangeHistories(true);
    // The filter paths read this scaled copy and not the caller's arrays.
    StoreCoefficients();

    // Recorded only on success, so that the sizes keep describing the segments actually held.
    m_storedNa = m_na;
    m_storedNb = m_nb;
    m_storedSamples = m_config.nSamples;
    m_storedChannels = m_config.nChannels;
    m_bReady = 1;
    m_bFirstConfiguration = false;
    m_lastCode = S_OK;
    return S_OK;
}

// Besides checking, this sets m_nb and m_na, the degrees on which the rest of the configuration
// depends.
HRESULT CHcFtrIIRCore::CheckRecord()
{
    HRESULT shape = FtrCheckBlockShape(m_config.nChannels, m_config.nSamples);
    if (HcFailed(shape))
        return shape;
    if (m_config.pNumerator == nullptr)
        return FTR_E_NO_NUMERATOR;
    // At least one whole coefficient is required, because the subtraction below would wrap at
    // zero.
    if (m_config.nNumeratorBytes / sizeof(double) == 0)
        return FTR_E_COEFF_SIZE;
    // Bytes beyond a whole double are ignored: 24 bytes give three coefficients and degree 2, 20
    // bytes give two and degree 1.
    m_nb = m_config.nNumeratorBytes / static_cast<uint32_t>(sizeof(double)) - 1;
    if (m_config.pDenominator == nullptr)
        return FTR_E_NO_DENOMINATOR;
    if (m_config.nDenominatorBytes / sizeof(double) == 0)
        return FTR_E_COEFF_SIZE;
    m_na = m_config.nDenominatorBytes / static_cast<uint32_t>(sizeof(double)) - 1;
    // Both signed zeros are refused; a NaN compares unequal and passes.
    if (m_config.pDenominator[0] == 0.0)
        return FTR_E_A0_ZERO;
    return S_OK;
}

HRESULT CHcFtrIIRCore::BuildInitialHistory()
{
    // A channel's history is nb inputs followed by na outputs, newest first in both parts. With nb
    // = 2, na = 1 and two channels, 8 bytes mean one steady value, 24 one history shared by the
    // channels and 48 a history for each.
    const uint64_t perChannel = static_cast<uint64_t>(m_nb) + m_na;
    const uint64_t channels = m_config.nChannels;
    const uint64_t total = channels * perChannel;
    const uint64_t bytes = m_config.nInitialValuesBytes;
    const double* values = m_config.pInitialValues;

    if (values == nullptr)
    {
        // A size without a pointer is refused, not taken as an absent history.
        if (bytes != 0)
            return FTR_E_INIT_SIZE;
        m_initialHistory.Assign(static_cast<size_t>(total), 0.0);
    }
    else if (bytes == sizeof(double))
    {
        // Steady state of a constant input v: inputs v, outputs v times the DC gain.
        m_initialHistory.Assign(static_cast<size_t>(total), values[0]);
        for (uint64_t c = 0; c < channels; ++c)
        {
            double* outputs = m_initialHistory.Data() + c * perChannel + m_nb;
            for (uint32_t l = 0; l < m_na; ++l)
                outputs[l] *= m_dcGain;
        }
    }
    else if (bytes == perChannel * sizeof(double))
    {
        // One history for every channel.
        m_initialHistory.Assign(static_cast<size_t>(total), 0.0);
        // With both degrees 0 there is no history; a non-null pointer with zero bytes is accepted
        // and nothing is copied.
        for (uint64_t c = 0; c < channels && perChannel != 0; ++c)
        {
            std::memcpy(m_initialHistory.Data() + c * perChannel, values,
                        static_cast<size_t>(perChannel * sizeof(double)));
        }
    }
    else if (bytes == total * sizeof(double))
    {
        m_initialHistory.Assign(static_cast<size_t>(total), 0.0);
        if (total != 0)
            std::memcpy(m_initialHistory.Data(), values, static_cast<size_t>(total * sizeof(double)));
    }
    else
    {
        return FTR_E_INIT_SIZE;
    }
    return S_OK;
}

HRESULT CHcFtrIIRCore::AllocateBuffers()
{
    // The old segments go first, so a failure below also ends the running state.
    FreeBuffers();
    const uint64_t channels = m_config.nChannels;
    const uint64_t samples = m_config.nSamples;
    m_pInputHistory = AllocateZeroed(channels * (m_nb + samples));
    // Each allocation runs only if the one before succeeded, and all three pointers start null, so
    // testing the last one covers them all.
    if (m_pInputHistory != nullptr)
        m_pOutputHistory = AllocateZeroed(channels * (m_na + samples));
    if (m_pOutputHistory != nullptr)
        m_pCoefficients = AllocateZeroed(static_cast<uint64_t>(m_nb) + m_na + 1);
    if (m_pCoefficients == nullptr)
    {
        // Nothing half-built stays behind, and the next configuration allocates afresh even
        // without a reinitialisation request.
        FreeBuffers();
        m_bFirstConfiguration = true;
        return FTR_E_ARRAY_GROWTH;
    }
    return S_OK;
}

void CHcFtrIIRCore::FreeBuffers()
{
    FreeBuffer(m_pInputHistory);
    FreeBuffer(m_pOutputHistory);
    FreeBuffer(m_pCoefficients);
}

// With true the stored history is written into the segments; with false the segments are saved
// into the stored history.
void CHcFtrIIRCore::ExchangeHistories(bool intoSegments)
{
    // The newest value sits at the very end of a segment, where the next call's move takes it.
    const size_t samples = m_config.nSamples;
    // With nb = 2 and 4 samples the segment has 6 places, and history[0] and history[1] belong at
    // 5 and 4. The index runs backwards because segments are in time order while the history
    // starts with the newest value.
    const size_t inputSegment = m_nb + samples;
    const size_t outputSegment = m_na + samples;
    const size_t perChannel = static_cast<size_t>(m_nb) + m_na;
    auto exchange = [intoSegments](double& live, double& stored) {
        if (intoSegments)
            live = stored;
        else
            stored = live;
    };
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        double* inputs = m_pInputHistory + c * inputSegment;
        double* outputs = m_pOutputHistory + c * outputSegment;
        double* history = m_initialHistory.Data() + c * perChannel;
        for (size_t l = 0; l < m_nb; ++l)
            exchange(inputs[inputSegment - 1 - l], history[l]);
        for (size_t l = 0; l < m_na; ++l)
            exchange(outputs[outputSegment - 1 - l], history[m_nb + l]);
    }
}

void CHcFtrIIRCore::StoreCoefficients()
{
    const double* b = m_config.pNumerator;
    const double* a = m_config.pDenominator;
    const double a0 = a[0];
    // Stored in reverse, so that a dot product over ascending time meets matching coefficients.
    // Dividing by a0 makes the leading feedback coefficient 1, and it is left out: b = 2, 4 and a
    // = 2, 1 are stored as 2, 1, 0.5.
    for (uint32_t k = 0; k <= m_nb; ++k)
        m_pCoefficients[k] = b[m_nb - k] / a0;
    for (uint32_t l = 0; l < m_na; ++l)
        m_pCoefficients[m_nb + 1 + l] = a[m_na - l] / a0;
}

HRESULT CHcFtrIIRCore::Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes)
{
    // Lives until the return and so covers the whole block. CallInScope sets up no such scope
    // itself.
    CHcFpPresetScope environment;
    return CallInScope(input, inputBytes, output, outputBytes);
}

HRESULT CHcFtrIIRCore::CallInScope(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes)
{
    HRESULT result = BeginBlock(input, inputBytes, output, outputBytes);
    if (HcFailed(result))
        return result;
    const size_t values = static_cast<size_t>(m_config.nChannels) * m_config.nSamples;
    // Tested before the block length, so an overlapping block of one sample also takes the plain
    // path. When output is the input buffer itself, each channel has been copied into its segment
    // before its results are written.
    if (HcFtrArraysOverlap(input, output, values))
    {
        FilterPlainly(input, output);
        return m_lastCode;
    }
    // A block of one sample is a cycle's: the kernels' set-up would cost more than the sample.
    if (m_config.nSamples == 1)
    {
        FilterOneSample(input, output);
        return m_lastCode;
    }
    const HcFtrDirectForm form = {input, output, m_pInputHistory, m_pOutputHistory, m_pCoefficients,
                                  m_nb, m_na, m_config.nSamples, m_config.nChannels};
    HcFtrIirActiveKernels().directForm(form);
    return m_lastCode;
}

void CHcFtrIIRCore::FilterPlainly(const double* input, double* output)
{
    const size_t nb = m_nb;
    const size_t na = m_na;
    const size_t samples = m_config.nSamples;
    const double* inputCoefficients = m_pCoefficients;
    const double* outputCoefficients = m_pCoefficients + nb + 1;
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        // With nb = 2 and 4 samples, the values at 4 and 5 from the last call move to 0 and 1, and
        // the new block fills 2 to 5.
        double* inputs = m_pInputHistory + c * (nb + samples);
        double* outputs = m_pOutputHistory + c * (na + samples);
        // The ranges overlap when a block is shorter than the order.
        std::memmove(inputs, inputs + samples, nb * sizeof(double));
        std::memmove(outputs, outputs + samples, na * sizeof(double));
        std::memcpy(inputs + nb, input + c * samples, samples * sizeof(double));
        // Must run upwards: each output is stored in the segment and read back as history by the
        // samples after it.
        for (size_t j = 0; j < samples; ++j)
        {
            // The window at j covers the nb past inputs and the current one, but only the na
            // outputs before the one being written.
            outputs[na + j] = DotProduct(inputs + j, inputCoefficients, m_nb + 1) -
                              DotProduct(outputs + j, outputCoefficients, m_na);
        }
        std::memcpy(output + c * samples, outputs + na, samples * sizeof(double));
    }
}

void CHcFtrIIRCore::FilterOneSample(const double* input, double* output)
{
    // A segment of one sample holds the history in its last nb (na) positions, the oldest
    // first; the call moves it down by one and puts the sample behind it. Each value is read
    // from where the last call left it and written once: reading back what was just written
    // would wait on the store.
    const size_t nb = m_nb;
    const size_t na = m_na;
    const double* inputCoefficients = m_pCoefficients;
    const double* outputCoefficients = m_pCoefficients + nb + 1;
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        double* inputs = m_pInputHistory + c * (nb + 1);
        double* outputs = m_pOutputHistory + c * (na + 1);
        // Read before output[c] is written.
        const double x = input[c];
        double numerator = 0.0;
        // Going upwards, each position is read before the next round overwrites it; going
        // downwards would spread the newest value over the whole history. The products are added
        // in the same order as in DotProduct.
        for (size_t k = 0; k < nb; ++k)
        {
            const double past = inputs[k + 1];
            numerator += past * inputCoefficients[k];
            inputs[k] = past;
        }
        numerator += x * inputCoefficients[nb];
        inputs[nb] = x;
        double denominator = 0.0;
        for (size_t l = 0; l < na; ++l)
        {
            const double past = outputs[l + 1];
            denominator += past * outputCoefficients[l];
            outputs[l] = past;
        }
        const double y = numerator - denominator;
        // The slot behind the shifted history takes the new output, where the next call finds it
        // as the most recent one.
        outputs[na] = y;
        output[c] = y;
    }
}

HRESULT CHcFtrIIRCore::Reset()
{
    // The stored history is either the initial values or the state captured by the last
    // reconfiguration without them. When not ready, nothing is touched and the answer is still
    // S_OK.
    if (m_bReady != 0)
        ExchangeHistories(true);
    return S_OK;
}
