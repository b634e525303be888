// Direct-form-I IIR filter over 1 to 100 channels: one coefficient set shared by all channels,
// one input and one output history per channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FtrArray.h"
#include "HcBase.h"
#include "HcFtrConfigHead.h"
#include "HcFtrIIRConfig.h"
#include "HcFtrIirKernels.h"
#include "HcMemObject.h"

// Sum of p[i] * q[i] in index order from 0.0, so that results are reproducible to the bit.
double DotProduct(const double* p, const double* q, uint32_t n);

// Whether two arrays of n doubles share values without being the same array.
inline bool HcFtrArraysOverlap(const double* a, const double* b, size_t n)
{
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = n * sizeof(double);
    return x != y && x < y + bytes && y < x + bytes;
}

class CHcFtrIIRCore : public CHcMemObject, public CHcFtrConfigHead<HcFtrIIRCoeffConfig>
{
public:
    CHcFtrIIRCore() noexcept;
    // Takes the buffers and the state; the source is left as a new core. A section cascade keeps
    // its cores in a CFtrArray, which moves them when it grows.
    CHcFtrIIRCore(CHcFtrIIRCore&& source) noexcept;
    CHcFtrIIRCore(const CHcFtrIIRCore&) = delete;
    CHcFtrIIRCore& operator=(const CHcFtrIIRCore&) = delete;
    CHcFtrIIRCore& operator=(CHcFtrIIRCore&&) = delete;
    virtual ~CHcFtrIIRCore();

    // Checks the record, builds the initial history and the buffers, stores the normalised
    // coefficients. Raises HC_EXC_OUT_OF_MEMORY when the initial history cannot grow.
    HRESULT Configure(const HcFtrIIRCoeffConfig* config);
    // Filters one block; input and output are channel-major, nSamples values per channel. Input
    // and output may be the same array.
    HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes);
    // Call without its floating-point scope, for an owner that holds one around its own call.
    HRESULT CallInScope(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes);
    // The checks of Call and its ready test, with their codes; S_OK (and the last code cleared)
    // when the block may be filtered. For an owner that filters the core's state itself.
    HRESULT BeginBlock(const double* input, uint32_t inputBytes, const double* output, uint32_t outputBytes)
    {
        HRESULT result = CheckCallArguments(input, inputBytes, output, outputBytes);
        return HcFailed(result) ? result : ReadyForWork();
    }
    // What BeginBlock does once another core's checks have vouched for this one: a section of a
    // cascade shares its sizes with the first, and is handed non-null blocks of the cascade.
    void AcceptBlock() { m_lastCode = S_OK; }
    // A core of two numerator and two denominator orders as a section for the kernels; the
    // channels' histories at c x BiquadHistoryStride().
    HcFtrBiquadSection BiquadSection() const
    {
        const size_t samples = m_config.nSamples;
        return HcFtrBiquadSection{m_pCoefficients, m_pInputHistory + samples, m_pOutputHistory + samples};
    }
    size_t BiquadHistoryStride() const { return 2 + static_cast<size_t>(m_config.nSamples); }
    // Puts the stored initial history back into every channel's histories (configured core only).
    HRESULT Reset();

    bool IsConfigured() const { return m_bReady != 0; }
    uint32_t NumeratorOrder() const { return m_nb; }
    uint32_t DenominatorOrder() const { return m_na; }
    double DcGain() const { return m_dcGain; }

private:
    // The record's checks, in their order; the orders found so far stay for the owner to show.
    HRESULT CheckRecord();
    HRESULT BuildInitialHistory();
    HRESULT AllocateBuffers();
    void FreeBuffers();
    // Into the segments: the stored initial history becomes the live state; out of them: the
    // live state is kept as the initial history.
    void ExchangeHistories(bool intoSegments);
    void StoreCoefficients();
    // Channel after channel, sample after sample, as written: where input and output overlap
    // without being the same array, a channel's outputs may be the next channel's inputs.
    void FilterPlainly(const double* input, double* output);
    // One sample per channel: the dot products straight from the segments' tails.
    void FilterOneSample(const double* input, double* output);

    // Per channel c: inputs at c * (nb + S), outputs at c * (na + S). Between calls the newest
    // values sit at the end of each segment.
    double* m_pInputHistory;
    double* m_pOutputHistory;
    // b_nb/a0 ... b_0/a0, then a_na/a0 ... a_1/a0: oldest sample first, as the windows run.
    double* m_pCoefficients;
    // Working positions of a running call, meaningless between calls. Call keeps them in locals
    // of pointer width instead (segment offsets can exceed 32 bits), so these stay zero.
    uint32_t m_scratch[5];
    uint32_t m_nb;
    uint32_t m_na;
    // nChannels x (nb + na): per channel nb inputs, then na outputs, each newest first.
    CFtrArray<double> m_initialHistory;
    double m_dcGain;
    bool m_bFirstConfiguration;
    uint32_t m_storedNa;
    uint32_t m_storedNb;
    uint32_t m_storedSamples;
    uint32_t m_storedChannels;
};
