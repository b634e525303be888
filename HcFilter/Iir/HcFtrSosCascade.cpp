#include "HcFtrSosCascade.h"

#include "HcException.h"
#include "HcFpEnv.h"

namespace
{
constexpr uint32_t kRowValues = 6;
constexpr uint32_t kRowBytes = kRowValues * sizeof(double);
// Two past inputs and two past outputs.
constexpr uint32_t kHistoryValues = 4;
constexpr uint64_t kHistoryBytes = kHistoryValues * sizeof(double);
}  // namespace

CHcFtrSosCascade::CHcFtrSosCascade() noexcept
    : m_nSections(0),
      m_sectionConfigs(),
      m_sections(),
      m_sectionInitialValues(),
      m_intermediate(),
      m_bFirstConfiguration(true),
      m_storedSections(0),
      m_storedSamples(0),
      m_storedChannels(0)
{
}

CHcFtrSosCascade::~CHcFtrSosCascade()
{
    m_sections.Clear();
    m_sectionInitialValues.Clear();
    m_sectionConfigs.Clear();
    m_intermediate.Clear();
}

void CHcFtrSosCascade::Clear()
{
    ClearHead();
    m_nSections = 0;
    m_sectionConfigs.Clear();
    m_sectionInitialValues.Clear();
    m_intermediate.Clear();
}

uint64_t CHcFtrSosCascade::IntermediateLength(uint32_t sections, uint32_t samples, uint32_t channels)
{
    // Below 2^64: both factors are below 2^32.
    const uint64_t perChannel = static_cast<uint64_t>(sections == 0 ? 0 : sections - 1) * samples;
    const uint64_t limit = SIZE_MAX / sizeof(double);
    if (channels != 0 && perChannel > limit / channels)
        HcRaiseException(HC_EXC_OUT_OF_MEMORY);
    return perChannel * channels;
}

HRESULT CHcFtrSosCascade::CheckRecord()
{
    HRESULT shape = FtrCheckBlockShape(m_config.nChannels, m_config.nSamples);
    if (HcFailed(shape))
        return shape;
    if (m_config.pSos == nullptr)
        return FTR_E_NO_SOS;
    if (m_config.nSosBytes == 0 || m_config.nSosBytes % kRowBytes != 0)
        return FTR_E_SOS_SIZE;
    return S_OK;
}

HRESULT CHcFtrSosCascade::Configure(const HcFtrIIRSosConfig* config)
{
    Clear();
    HRESULT check = BeginConfigure(config, [this] { return CheckRecord(); });
    if (HcFailed(check))
        return check;

    const uint32_t n = m_config.nSosBytes / kRowBytes;
    m_nSections = n;
    // Sized once and never grown afterwards: the section records point into these arrays.
    m_sectionConfigs.Resize(n);
    m_sectionInitialValues.Resize(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        HRESULT result = PrepareSection(i);
        if (HcFailed(result))
            return Fail(result);
    }

    if (m_config.bReinit != 0 || m_bFirstConfiguration)
    {
        // Should the new cores not come about, the next configuration must build them again
        // instead of configuring cores that are not there.
        m_bFirstConfiguration = true;
        m_sections.Resize(0);
        m_sections.Resize(n);
    }
    else if (m_storedSections != n || m_storedSamples != m_config.nSamples ||
             m_storedChannels != m_config.nChannels)
    {
        return Fail(FTR_E_SOS_RECONFIG_SIZE);
    }

    HRESULT result = S_OK;
    for (uint32_t i = 0; i < n && !HcFailed(result); ++i)
        result = m_sections[i].Configure(&m_sectionConfigs[i]);

    m_intermediate.Assign(static_cast<size_t>(IntermediateLength(n, m_config.nSamples, m_config.nChannels)), 0.0);
    m_bReady = HcFailed(result) ? 0 : 1;

    // A failing section is the section's refusal: the cascade's error flag stays clear.
    m_storedSections = n;
    m_storedSamples = m_config.nSamples;
    m_storedChannels = m_config.nChannels;
    m_bFirstConfiguration = false;
    m_lastCode = result;
    return result;
}

HRESULT CHcFtrSosCascade::PrepareSection(uint32_t index)
{
    HcFtrIIRCoeffConfig& record = m_sectionConfigs[index];
    const uint64_t bytes = m_config.nInitialValuesBytes;
    const uint64_t oneBlock = static_cast<uint64_t>(m_nSections) * kHistoryBytes;
    const uint64_t perChannel = oneBlock * m_config.nChannels;

    if (m_config.pInitialValues == nullptr)
    {
        if (bytes != 0)
            return FTR_E_SOS_INIT_SIZE;
    }
    else if (bytes == sizeof(double))
    {
        // Each section computes its own steady state for the one value.
        record.pInitialValues = m_config.pInitialValues;
        record.nInitialValuesBytes = sizeof(double);
    }
    else if (bytes == oneBlock)
    {
        GatherInitialValues(index, 1);
    }
    else if (bytes == perChannel)
    {
        GatherInitialValues(index, m_config.nChannels);
    }
    else
    {
        return FTR_E_SOS_INIT_SIZE;
    }

    const double* row = m_config.pSos + static_cast<size_t>(index) * kRowValues;
    record.pNumerator = row;
    record.nNumeratorBytes = 3 * sizeof(double);
    record.pDenominator = row + 3;
    record.nDenominatorBytes = 3 * sizeof(double);
    record.bReinit = m_config.bReinit;
    record.nSamples = m_config.nSamples;
    record.nChannels = m_config.nChannels;
    return S_OK;
}

void CHcFtrSosCascade::GatherInitialValues(uint32_t index, uint32_t channels)
{
    // A block holds every section's two past inputs, section 0 first, then every section's two
    // past outputs; with per-channel values one block follows the other.
    const size_t n = m_nSections;
    const size_t i = index;
    CFtrArray<double>& values = m_sectionInitialValues[index];
    values.Resize(static_cast<size_t>(channels) * kHistoryValues);
    for (size_t j = 0; j < channels; ++j)
    {
        const double* block = m_config.pInitialValues + j * kHistoryValues * n;
        double* target = values.Data() + j * kHistoryValues;
        target[0] = block[2 * i];
        target[1] = block[2 * i + 1];
        target[2] = block[2 * n + 2 * i];
        target[3] = block[2 * n + 2 * i + 1];
    }
    HcFtrIIRCoeffConfig& record = m_sectionConfigs[index];
    record.pInitialValues = values.Data();
    record.nInitialValuesBytes = static_cast<uint32_t>(channels * kHistoryBytes);
}

HRESULT CHcFtrSosCascade::Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes)
{
    // No section runs.
    if (m_bReady == 0)
        return NotReady();

    // One scope for all sections.
    CHcFpPresetScope environment;
    HRESULT result = BeginSections(input, inputBytes, output, outputBytes);
    if (!HcFailed(result))
    {
        const size_t values = static_cast<size_t>(m_config.nSamples) * m_config.nChannels;
        if (HcFtrArraysOverlap(input, output, values))
            result = FilterSectionBySection(input, inputBytes, output, outputBytes);
        else if (m_config.nSamples == 1)
            FilterOneSample(input, output);
        else
            FilterInRuns(input, output);
    }
    m_lastCode = result;
    return result;
}

double* CHcFtrSosCascade::Slot(size_t section)
{
    return m_intermediate.Data() + section * static_cast<size_t>(m_config.nSamples) * m_config.nChannels;
}

HRESULT CHcFtrSosCascade::BeginSections(const double* input, uint32_t inputBytes, const double* output,
                                        uint32_t outputBytes)
{
    // What each section would be handed. A missing output would only stop the last section,
    // after the others had taken the block: the first section refuses it, so that a refused call
    // moves no state. The sections share their sizes, so once the first accepts the rest do.
    const size_t k = m_nSections;
    HRESULT result = m_sections[0].BeginBlock(input, inputBytes, k == 1 || output == nullptr ? output : Slot(0),
                                              outputBytes);
    if (!HcFailed(result))
    {
        for (size_t i = 1; i < k; ++i)
            m_sections[i].AcceptBlock();
    }
    return result;
}

void CHcFtrSosCascade::FilterOneSample(const double* input, double* output)
{
    // A cycle's block: each channel through the sections in turn, straight on the sections'
    // states (the tails of their segments, three values each with one sample).
    const size_t k = m_nSections;
    const size_t stride = m_sections[0].BiquadHistoryStride();
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        double x = input[c];
        for (size_t i = 0; i < k; ++i)
        {
            const HcFtrBiquadSection section = m_sections[i].BiquadSection();
            const double* q = section.coefficients;
            double* inputs = section.inputs + c * stride;
            double* outputs = section.outputs + c * stride;
            const double numerator = ((0.0 + inputs[0] * q[0]) + inputs[1] * q[1]) + x * q[2];
            const double denominator = (0.0 + outputs[0] * q[3]) + outputs[1] * q[4];
            const double y = numerator - denominator;
            inputs[0] = inputs[1];
            inputs[1] = x;
            outputs[0] = outputs[1];
            outputs[1] = y;
            x = y;
        }
        output[c] = x;
    }
}

void CHcFtrSosCascade::FilterInRuns(const double* input, double* output)
{
    const HcFtrIirKernels& kernels = HcFtrIirActiveKernels();
    const size_t k = m_nSections;
    HcFtrBiquadRun run = {};
    run.channels = m_config.nChannels;
    run.samples = m_config.nSamples;
    run.historyStride = m_sections[0].BiquadHistoryStride();
    // Runs as long as the kernels take and as even as can be: each run's sections overlap.
    const size_t runs = (k + HC_FTR_BIQUAD_RUN_MAX - 1) / HC_FTR_BIQUAD_RUN_MAX;
    size_t first = 0;
    for (size_t r = 0; r < runs; ++r)
    {
        const size_t count = (k - first + (runs - r) - 1) / (runs - r);
        const size_t last = first + count - 1;
        run.count = static_cast<uint32_t>(count);
        for (size_t i = 0; i < count; ++i)
            run.sections[i] = m_sections[first + i].BiquadSection();
        run.source = first == 0 ? input : Slot(first - 1);
        run.target = last + 1 == k ? output : Slot(last);
        kernels.biquadRun(run);
        first += count;
    }
}

HRESULT CHcFtrSosCascade::FilterSectionBySection(const double* input, uint32_t inputBytes, double* output,
                                                 uint32_t outputBytes)
{
    const size_t k = m_nSections;
    if (k == 1)
        return m_sections[0].CallInScope(input, inputBytes, output, outputBytes);
    HRESULT result = m_sections[0].CallInScope(input, inputBytes, Slot(0), outputBytes);
    for (size_t i = 1; i + 1 < k && !HcFailed(result); ++i)
        result = m_sections[i].CallInScope(Slot(i - 1), inputBytes, Slot(i), outputBytes);
    if (!HcFailed(result))
        result = m_sections[k - 1].CallInScope(Slot(k - 2), inputBytes, output, outputBytes);
    return result;
}

HRESULT CHcFtrSosCascade::Reset()
{
    for (CHcFtrIIRCore& section : m_sections)
        section.Reset();
    m_lastCode = S_OK;
    return S_OK;
}
