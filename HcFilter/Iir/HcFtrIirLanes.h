// Lanes of the arithmetic paths: a value per channel (or per sample) in each lane, and the same
// IEEE operation applied to every lane, so that a lane computes exactly what one double would.
// Here the lanes of every processor; the vector lanes of x86-64 beside the sources of their
// paths (X86/). Included only by the sources of the paths, each built for its instructions:
// everything has internal linkage, so that no path's code can stand in for another's.
//
// A lane type L offers: V (the register), Width (lanes), Block (samples a block holds),
// Zero/Broadcast/Add/Sub/Mul, LoadSamples/StoreSamples (Width consecutive values), Gather/
// Scatter (one value per lane at a stride), LoadBlock/StoreBlock (Block samples of Width
// channels at a stride into Block registers, transposed: register t holds sample t of every
// channel), and Narrower (the lane type for the channels left over, void for none).
#pragma once

#include <cstddef>

// The lanes and the kernels' steps are meant to dissolve into the loops that use them: a block
// of registers passed to a function that is not inlined goes through memory.
#define HC_LANE_INLINE inline __attribute__((always_inline))
#define HC_LANE_INLINE_LAMBDA __attribute__((always_inline))

namespace
{

struct CHcLane1
{
    using V = double;
    using Narrower = void;
    static constexpr size_t Width = 1;
    static constexpr size_t Block = 8;

    HC_LANE_INLINE static V Zero() { return 0.0; }
    HC_LANE_INLINE static V Broadcast(const double* value) { return *value; }
    HC_LANE_INLINE static V Add(V a, V b) { return a + b; }
    HC_LANE_INLINE static V Sub(V a, V b) { return a - b; }
    HC_LANE_INLINE static V Mul(V a, V b) { return a * b; }
    HC_LANE_INLINE static V LoadSamples(const double* p) { return *p; }
    HC_LANE_INLINE static void StoreSamples(double* p, V v) { *p = v; }
    HC_LANE_INLINE static V Gather(const double* p, size_t) { return *p; }
    HC_LANE_INLINE static void Scatter(double* p, size_t, V v) { *p = v; }
    HC_LANE_INLINE static void LoadBlock(const double* p, size_t, V (&v)[Block])
    {
        for (size_t t = 0; t < Block; ++t)
            v[t] = p[t];
    }
    HC_LANE_INLINE static void StoreBlock(double* p, size_t, const V (&v)[Block])
    {
        for (size_t t = 0; t < Block; ++t)
            p[t] = v[t];
    }
};

// Two groups of lanes side by side: twice the channels, and two chains in flight where one
// group alone would wait on its own latency.
template <class L>
struct CHcLanePair
{
    struct V
    {
        typename L::V first, second;
    };
    using Narrower = L;
    static constexpr size_t Width = 2 * L::Width;
    static constexpr size_t Block = L::Block;

    HC_LANE_INLINE static V Zero() { return V{L::Zero(), L::Zero()}; }
    HC_LANE_INLINE static V Broadcast(const double* value)
    {
        const typename L::V both = L::Broadcast(value);
        return V{both, both};
    }
    HC_LANE_INLINE static V Add(V a, V b) { return V{L::Add(a.first, b.first), L::Add(a.second, b.second)}; }
    HC_LANE_INLINE static V Sub(V a, V b) { return V{L::Sub(a.first, b.first), L::Sub(a.second, b.second)}; }
    HC_LANE_INLINE static V Mul(V a, V b) { return V{L::Mul(a.first, b.first), L::Mul(a.second, b.second)}; }
    HC_LANE_INLINE static V Gather(const double* p, size_t stride)
    {
        return V{L::Gather(p, stride), L::Gather(p + L::Width * stride, stride)};
    }
    HC_LANE_INLINE static void Scatter(double* p, size_t stride, V v)
    {
        L::Scatter(p, stride, v.first);
        L::Scatter(p + L::Width * stride, stride, v.second);
    }
    HC_LANE_INLINE static void LoadBlock(const double* p, size_t stride, V (&v)[Block])
    {
        typename L::V first[Block], second[Block];
        L::LoadBlock(p, stride, first);
        L::LoadBlock(p + L::Width * stride, stride, second);
        for (size_t t = 0; t < Block; ++t)
            v[t] = V{first[t], second[t]};
    }
    HC_LANE_INLINE static void StoreBlock(double* p, size_t stride, const V (&v)[Block])
    {
        typename L::V first[Block], second[Block];
        for (size_t t = 0; t < Block; ++t)
        {
            first[t] = v[t].first;
            second[t] = v[t].second;
        }
        L::StoreBlock(p, stride, first);
        L::StoreBlock(p + L::Width * stride, stride, second);
    }
};

}  // namespace
