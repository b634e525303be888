// Direct-form-I IIR filter over 1 to 100 channels: one coefficient set shared by all channels,
// one input and one output history per channel.
#pragma once

#include <cstdint>

#include "FtrArray.h"
#include "HcBase.h"
#include "HcFtrConfigHead.h"
#include "HcFtrIIRConfig.h"
#include "HcMemObject.h"

// Sum of p[i] * q[i] in index order from 0.0, so that results are reproducible to the bit.
double DotProduct(const double* p, const double* q, uint32_t n);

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
    // Filters one block; input and output are channel-major, nSamples values per channel.
    HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes);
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
