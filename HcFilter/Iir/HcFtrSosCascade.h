// A filter given as second-order sections: one IIR core per section, chained through one
// intermediate buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FtrArray.h"
#include "HcBase.h"
#include "HcFtrConfigHead.h"
#include "HcFtrIIRConfig.h"
#include "HcFtrIIRCore.h"
#include "HcFtrSosConfig.h"
#include "HcMemObject.h"

class CHcFtrSosCascade : public CHcMemObject, public CHcFtrConfigHead<HcFtrIIRSosConfig>
{
public:
    CHcFtrSosCascade() noexcept;
    CHcFtrSosCascade(const CHcFtrSosCascade&) = delete;
    CHcFtrSosCascade& operator=(const CHcFtrSosCascade&) = delete;
    virtual ~CHcFtrSosCascade();

    // Checks the record, gathers each section's initial histories and configures the sections.
    // Raises HC_EXC_OUT_OF_MEMORY when one of the cascade's arrays cannot grow.
    HRESULT Configure(const HcFtrIIRSosConfig* config);
    // Filters one block through all sections; input and output are channel-major.
    HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes);
    // Puts every configured section back to its initial histories.
    HRESULT Reset();
    // Forgets the configuration; the sections, and the sizes they were built for, stay.
    void Clear();

    bool IsConfigured() const { return m_bReady != 0; }
    uint32_t SectionCount() const { return m_nSections; }
    // The cores held, which outlive a Clear and a refused configuration.
    size_t CoreCount() const { return m_sections.Length(); }
    const CHcFtrIIRCore& Core(size_t index) const { return m_sections[index]; }

    // Doubles of the intermediate buffer: (sections - 1) x samples x channels. Raises
    // HC_EXC_OUT_OF_MEMORY when the buffer's byte size cannot be represented.
    static uint64_t IntermediateLength(uint32_t sections, uint32_t samples, uint32_t channels);

private:
    HRESULT CheckRecord();
    // Every section's checks and ready test with the block it would be handed; the first failure.
    HRESULT BeginSections(const double* input, uint32_t inputBytes, const double* output, uint32_t outputBytes);
    // The sections in runs, each run one pass of the kernels over the block.
    void FilterInRuns(const double* input, double* output);
    // One sample per channel, section after section.
    void FilterOneSample(const double* input, double* output);
    // Section after section through the whole block, as written.
    HRESULT FilterSectionBySection(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes);
    // Where section i (i < n - 1) leaves its output.
    double* Slot(size_t section);
    HRESULT PrepareSection(uint32_t index);
    void GatherInitialValues(uint32_t index, uint32_t channels);

    uint32_t m_nSections;
    // Point into the caller's matrix and initial values, or into m_sectionInitialValues; read
    // only while configuring.
    CFtrArray<HcFtrIIRCoeffConfig> m_sectionConfigs;
    CFtrArray<CHcFtrIIRCore> m_sections;
    // Per section: two past inputs, then two past outputs, newest first, once or per channel.
    CFtrArray<CFtrArray<double>> m_sectionInitialValues;
    // Output of section i (i < n - 1) at i x nSamples x nChannels, channel-major.
    CFtrArray<double> m_intermediate;
    bool m_bFirstConfiguration;
    uint32_t m_storedSections;
    uint32_t m_storedSamples;
    uint32_t m_storedChannels;
};
