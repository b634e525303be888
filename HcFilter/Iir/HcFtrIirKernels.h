// The engines' filtering work, once per arithmetic path. The sources of a path are built for its
// instructions and reached only through its table; the engines take the table of the active
// path. Every kernel computes each channel with the operations of the direct form I in their
// written order (dot products from 0.0 in index order, then their difference), so all tables
// give the same bits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "HcFtrIirPaths.h"

// One second-order section of a cascade: its normalised coefficients b2 b1 b0 a2 a1 (the core's
// coefficient vector), and per channel c, at c x historyStride, its two past inputs and its two
// past outputs, the older first (the tails of the core's segments).
struct HcFtrBiquadSection
{
    const double* coefficients;
    double* inputs;
    double* outputs;
};

// Sections one run filters in one pass over the block.
constexpr uint32_t HC_FTR_BIQUAD_RUN_MAX = 4;

// Consecutive sections over one block: channel-major source and target of samples x channels
// values (they may be the same array), the state of each section carried from call to call.
struct HcFtrBiquadRun
{
    HcFtrBiquadSection sections[HC_FTR_BIQUAD_RUN_MAX];
    uint32_t count;
    uint32_t channels;
    size_t samples;
    size_t historyStride;
    const double* source;
    double* target;
};

// One call of a core, on its own buffers and layout: per channel c an input segment of nb +
// samples values at c x (nb + samples) and an output segment of na + samples values at c x (na +
// samples), the newest history at the end of each; the coefficient vector b_nb/a0 .. b_0/a0,
// a_na/a0 .. a_1/a0. Input and output are channel-major and may be the same array.
struct HcFtrDirectForm
{
    const double* input;
    double* output;
    double* inputSegments;
    double* outputSegments;
    const double* coefficients;
    size_t nb;
    size_t na;
    size_t samples;
    size_t channels;
};

struct HcFtrIirKernels
{
    HcFtrIirPath path;
    void (*biquadRun)(const HcFtrBiquadRun& run);
    void (*directForm)(const HcFtrDirectForm& form);
};

extern const HcFtrIirKernels HcFtrIirScalarKernels;
// x86-64 only.
extern const HcFtrIirKernels HcFtrIirSse2Kernels;
extern const HcFtrIirKernels HcFtrIirAvx2Kernels;
extern const HcFtrIirKernels HcFtrIirAvx512Kernels;

// The table of a path this processor has (the processor's own source).
const HcFtrIirKernels& HcFtrIirKernelsOf(HcFtrIirPath path);

// The table of the active path; chosen on first use.
extern std::atomic<const HcFtrIirKernels*> HcFtrIirActive;
const HcFtrIirKernels& HcFtrIirSelectKernels();
inline const HcFtrIirKernels& HcFtrIirActiveKernels()
{
    const HcFtrIirKernels* active = HcFtrIirActive.load(std::memory_order_relaxed);
    return active != nullptr ? *active : HcFtrIirSelectKernels();
}
