// The kernels of the engines, once for every lane type (HcFtrIirLanes.h); each path's source
// instantiates them for its lanes. Internal linkage throughout, as the lanes.
//
// Per channel, every kernel computes what the core's plain loop computes (DotProduct in
// HcFtrIIRCore.cpp):
//   y = ((0 + x[n-nb] b_nb/a0) + ... + x[n] b_0/a0) - ((0 + y[n-na] a_na/a0) + ... + y[n-1] a_1/a0)
// with the products and sums in this order, so a lane gives the bits of the plain loop.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "HcFtrIirKernels.h"
#include "HcFtrIirLanes.h"

namespace
{

// Compile-time loops: f(CIndex<i>) for i = 0 .. N-1, so that register arrays keep constant
// indices.
template <size_t I>
struct CIndex
{
    static constexpr size_t value = I;
};

template <size_t I, size_t N>
struct CUnroll
{
    template <class F>
    HC_LANE_INLINE static void Run(F& f)
    {
        f(CIndex<I>());
        CUnroll<I + 1, N>::Run(f);
    }
};

template <size_t N>
struct CUnroll<N, N>
{
    template <class F>
    HC_LANE_INLINE static void Run(F&)
    {
    }
};

template <size_t N, class F>
HC_LANE_INLINE void Unroll(F f)
{
    CUnroll<0, N>::Run(f);
}

// ---- Second-order sections -------------------------------------------------------------------

template <class L>
struct CBiquadState
{
    typename L::V x2, x1, y2, y1;
};

template <class L>
struct CBiquadCoefficients
{
    typename L::V b2, b1, b0, a2, a1;
};

template <class L>
HC_LANE_INLINE typename L::V BiquadStep(CBiquadState<L>& s, const CBiquadCoefficients<L>& k, typename L::V x)
{
    using V = typename L::V;
    const V b = L::Add(L::Add(L::Add(L::Zero(), L::Mul(s.x2, k.b2)), L::Mul(s.x1, k.b1)), L::Mul(x, k.b0));
    const V a = L::Add(L::Add(L::Zero(), L::Mul(s.y2, k.a2)), L::Mul(s.y1, k.a1));
    const V y = L::Sub(b, a);
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// G sections over a block of B samples, skewed: at step t section g filters sample t - g, which
// section g - 1 filtered at step t - 1. The sections' chains overlap instead of waiting on one
// another.
template <class L, size_t G, size_t B>
HC_LANE_INLINE void BiquadSkewed(typename L::V (&v)[B], CBiquadState<L> (&s)[G], const CBiquadCoefficients<L> (&k)[G])
{
    Unroll<B + G - 1>([&](auto stepIndex) HC_LANE_INLINE_LAMBDA {
        constexpr size_t step = decltype(stepIndex)::value;
        Unroll<G>([&](auto sectionIndex) HC_LANE_INLINE_LAMBDA {
            constexpr size_t g = decltype(sectionIndex)::value;
            if constexpr (step >= g && step - g < B)
                v[step - g] = BiquadStep<L>(s[g], k[g], v[step - g]);
        });
    });
}

template <class L, size_t G>
void BiquadGroup(const HcFtrBiquadRun& run, size_t firstChannel)
{
    using V = typename L::V;
    constexpr size_t B = L::Block;
    const size_t stride = run.historyStride;
    const size_t samples = run.samples;

    CBiquadCoefficients<L> k[G];
    CBiquadState<L> s[G];
    Unroll<G>([&](auto index) HC_LANE_INLINE_LAMBDA {
        constexpr size_t g = decltype(index)::value;
        const double* c = run.sections[g].coefficients;
        k[g] = CBiquadCoefficients<L>{L::Broadcast(c), L::Broadcast(c + 1), L::Broadcast(c + 2), L::Broadcast(c + 3),
                                      L::Broadcast(c + 4)};
        const double* inputs = run.sections[g].inputs + firstChannel * stride;
        const double* outputs = run.sections[g].outputs + firstChannel * stride;
        s[g] = CBiquadState<L>{L::Gather(inputs, stride), L::Gather(inputs + 1, stride), L::Gather(outputs, stride),
                               L::Gather(outputs + 1, stride)};
    });

    const double* source = run.source + firstChannel * samples;
    double* target = run.target + firstChannel * samples;
    size_t j = 0;
    for (; j + B <= samples; j += B)
    {
        V v[B];
        L::LoadBlock(source + j, samples, v);
        BiquadSkewed<L, G, B>(v, s, k);
        L::StoreBlock(target + j, samples, v);
    }
    for (; j < samples; ++j)
    {
        V v[1] = {L::Gather(source + j, samples)};
        BiquadSkewed<L, G, 1>(v, s, k);
        L::Scatter(target + j, samples, v[0]);
    }

    Unroll<G>([&](auto index) HC_LANE_INLINE_LAMBDA {
        constexpr size_t g = decltype(index)::value;
        double* inputs = run.sections[g].inputs + firstChannel * stride;
        double* outputs = run.sections[g].outputs + firstChannel * stride;
        L::Scatter(inputs, stride, s[g].x2);
        L::Scatter(inputs + 1, stride, s[g].x1);
        L::Scatter(outputs, stride, s[g].y2);
        L::Scatter(outputs + 1, stride, s[g].y1);
    });
}

// Two groups of narrow lanes side by side give the latency-bound loops a second chain. Wider
// groups gain nothing: a block already reads and writes a row per lane, rows a block length of
// samples apart, which in long blocks fall into one cache set; twice the rows overflow it.
template <class L>
constexpr bool kPairGroups = L::Width <= 2;

// Channels from firstChannel on, Width at a time, the rest on narrower lanes. A run of one
// section has one chain per group: narrow groups go in pairs.
template <class L>
void BiquadChannels(const HcFtrBiquadRun& run, size_t firstChannel)
{
    size_t c = firstChannel;
    if (kPairGroups<L> && run.count == 1)
    {
        for (; c + 2 * L::Width <= run.channels; c += 2 * L::Width)
            BiquadGroup<CHcLanePair<L>, 1>(run, c);
    }
    for (; c + L::Width <= run.channels; c += L::Width)
    {
        switch (run.count)
        {
        case 1:
            BiquadGroup<L, 1>(run, c);
            break;
        case 2:
            BiquadGroup<L, 2>(run, c);
            break;
        case 3:
            BiquadGroup<L, 3>(run, c);
            break;
        default:
            BiquadGroup<L, 4>(run, c);
            break;
        }
    }
    if constexpr (!std::is_void_v<typename L::Narrower>)
    {
        if (c < run.channels)
            BiquadChannels<typename L::Narrower>(run, c);
    }
}
static_assert(HC_FTR_BIQUAD_RUN_MAX == 4, "one case per run length");

template <class L>
void BiquadRun(const HcFtrBiquadRun& run)
{
    BiquadChannels<L>(run, 0);
}

// ---- Direct form I of any order ---------------------------------------------------------------

// Moves n values from p + distance down to p (overlapping ranges allowed: each is read before
// it is written over), and copies n values; short ones in place, long ones by the library.
inline void MoveDown(double* p, size_t distance, size_t n)
{
    if (n > 16)
    {
        std::memmove(p, p + distance, n * sizeof(double));
        return;
    }
    for (size_t i = 0; i < n; ++i)
        p[i] = p[i + distance];
}

inline void CopyValues(double* target, const double* source, size_t n)
{
    if (n > 16)
    {
        std::memcpy(target, source, n * sizeof(double));
        return;
    }
    for (size_t i = 0; i < n; ++i)
        target[i] = source[i];
}

// out[j] = sum over k < taps of window[j + k] x coefficients[k], from 0.0 in index order, for
// j < count; consecutive j in the lanes of F, four registers at a time.
template <class F>
void DotProducts(const double* window, const double* coefficients, size_t taps, double* out, size_t count)
{
    using V = typename F::V;
    constexpr size_t W = F::Width;
    size_t j = 0;
    for (; j + 4 * W <= count; j += 4 * W)
    {
        V a0 = F::Zero(), a1 = F::Zero(), a2 = F::Zero(), a3 = F::Zero();
        for (size_t k = 0; k < taps; ++k)
        {
            const V c = F::Broadcast(coefficients + k);
            const double* p = window + j + k;
            a0 = F::Add(a0, F::Mul(F::LoadSamples(p), c));
            a1 = F::Add(a1, F::Mul(F::LoadSamples(p + W), c));
            a2 = F::Add(a2, F::Mul(F::LoadSamples(p + 2 * W), c));
            a3 = F::Add(a3, F::Mul(F::LoadSamples(p + 3 * W), c));
        }
        F::StoreSamples(out + j, a0);
        F::StoreSamples(out + j + W, a1);
        F::StoreSamples(out + j + 2 * W, a2);
        F::StoreSamples(out + j + 3 * W, a3);
    }
    for (; j + W <= count; j += W)
    {
        V a = F::Zero();
        for (size_t k = 0; k < taps; ++k)
            a = F::Add(a, F::Mul(F::LoadSamples(window + j + k), F::Broadcast(coefficients + k)));
        F::StoreSamples(out + j, a);
    }
    if constexpr (!std::is_void_v<typename F::Narrower>)
    {
        if (j < count)
            DotProducts<typename F::Narrower>(window + j, coefficients, taps, out + j, count - j);
    }
}

// The recursion of NA outputs on Width channels whose output segments start at c x stride:
// position NA + j holds the numerator's dot product and receives y. The history stays in
// registers.
template <class L, size_t NA>
void RecursionOfOrder(double* segments, size_t stride, const double* coefficients, size_t samples)
{
    using V = typename L::V;
    constexpr size_t B = L::Block;
    V h[NA + 1];
    V a[NA + 1];
    Unroll<NA>([&](auto index) HC_LANE_INLINE_LAMBDA {
        constexpr size_t l = decltype(index)::value;
        h[l] = L::Gather(segments + l, stride);
        a[l] = L::Broadcast(coefficients + l);
    });
    auto step = [&](V numerator) HC_LANE_INLINE_LAMBDA {
        V sum = L::Zero();
        Unroll<NA>([&](auto index) HC_LANE_INLINE_LAMBDA {
            constexpr size_t l = decltype(index)::value;
            sum = L::Add(sum, L::Mul(h[l], a[l]));
        });
        const V y = L::Sub(numerator, sum);
        Unroll<NA>([&](auto index) HC_LANE_INLINE_LAMBDA {
            constexpr size_t l = decltype(index)::value;
            if constexpr (l + 1 < NA)
                h[l] = h[l + 1];
            else
                h[l] = y;
        });
        return y;
    };
    double* values = segments + NA;
    size_t j = 0;
    for (; j + B <= samples; j += B)
    {
        V v[B];
        L::LoadBlock(values + j, stride, v);
        Unroll<B>([&](auto index) HC_LANE_INLINE_LAMBDA {
            constexpr size_t t = decltype(index)::value;
            v[t] = step(v[t]);
        });
        L::StoreBlock(values + j, stride, v);
    }
    for (; j < samples; ++j)
        L::Scatter(values + j, stride, step(L::Gather(values + j, stride)));
}

// Any order, one channel after another, the output window read from the segment as the core
// does.
inline void RecursionOfAnyOrder(double* segments, size_t stride, const double* coefficients, size_t na,
                                size_t samples, size_t channels)
{
    for (size_t c = 0; c < channels; ++c)
    {
        double* window = segments + c * stride;
        for (size_t j = 0; j < samples; ++j)
        {
            double sum = 0.0;
            for (size_t l = 0; l < na; ++l)
                sum += window[j + l] * coefficients[l];
            window[na + j] = window[na + j] - sum;
        }
    }
}

constexpr size_t kRegisterOrderMax = 8;

template <class L>
void Recursion(double* segments, size_t stride, const double* coefficients, size_t na, size_t samples)
{
    switch (na)
    {
    case 0:
        return RecursionOfOrder<L, 0>(segments, stride, coefficients, samples);
    case 1:
        return RecursionOfOrder<L, 1>(segments, stride, coefficients, samples);
    case 2:
        return RecursionOfOrder<L, 2>(segments, stride, coefficients, samples);
    case 3:
        return RecursionOfOrder<L, 3>(segments, stride, coefficients, samples);
    case 4:
        return RecursionOfOrder<L, 4>(segments, stride, coefficients, samples);
    case 5:
        return RecursionOfOrder<L, 5>(segments, stride, coefficients, samples);
    case 6:
        return RecursionOfOrder<L, 6>(segments, stride, coefficients, samples);
    case 7:
        return RecursionOfOrder<L, 7>(segments, stride, coefficients, samples);
    case 8:
        return RecursionOfOrder<L, 8>(segments, stride, coefficients, samples);
    default:
        return RecursionOfAnyOrder(segments, stride, coefficients, na, samples, L::Width);
    }
}
static_assert(kRegisterOrderMax == 8, "one case per order held in registers");

// Width channels from firstChannel: per channel the history move, the inputs behind it and the
// numerator's dot products (across samples, on the lanes F); then the recursion across the
// channels; then the outputs.
template <class L, class F>
void DirectFormGroup(const HcFtrDirectForm& form, size_t firstChannel)
{
    const size_t nb = form.nb;
    const size_t na = form.na;
    const size_t samples = form.samples;
    const size_t inputStride = nb + samples;
    const size_t outputStride = na + samples;
    for (size_t c = firstChannel; c < firstChannel + L::Width; ++c)
    {
        double* inputs = form.inputSegments + c * inputStride;
        double* outputs = form.outputSegments + c * outputStride;
        MoveDown(inputs, samples, nb);
        MoveDown(outputs, samples, na);
        CopyValues(inputs + nb, form.input + c * samples, samples);
        DotProducts<F>(inputs, form.coefficients, nb + 1, outputs + na, samples);
    }
    Recursion<L>(form.outputSegments + firstChannel * outputStride, outputStride, form.coefficients + nb + 1, na,
                 samples);
    for (size_t c = firstChannel; c < firstChannel + L::Width; ++c)
        CopyValues(form.output + c * samples, form.outputSegments + c * outputStride + na, samples);
}

// The recursion has one chain per group of channels: narrow groups go in pairs.
template <class L, class F>
void DirectFormChannels(const HcFtrDirectForm& form, size_t firstChannel)
{
    size_t c = firstChannel;
    if (kPairGroups<L>)
    {
        for (; c + 2 * L::Width <= form.channels; c += 2 * L::Width)
            DirectFormGroup<CHcLanePair<L>, F>(form, c);
    }
    for (; c + L::Width <= form.channels; c += L::Width)
        DirectFormGroup<L, F>(form, c);
    if constexpr (!std::is_void_v<typename L::Narrower>)
    {
        if (c < form.channels)
            DirectFormChannels<typename L::Narrower, F>(form, c);
    }
}

template <class L>
void DirectForm(const HcFtrDirectForm& form)
{
    DirectFormChannels<L, L>(form, 0);
}

}  // namespace
