// Two lanes in an XMM register (SSE2, every x86-64 processor).
#pragma once

#include <cstddef>

#include "HcFtrIirIntrinsics.h"
#include "HcFtrIirLanes.h"

namespace
{

// Supplies two-lane SSE2 arithmetic on doubles, with CHcLane1 as the narrower step. LoadBlock
// turns two rows, stride doubles apart, into four registers that each pair one column of both
// rows, and StoreBlock turns them back. Loads and stores are unaligned forms, so p needs no
// 16-byte alignment.
struct CHcLane2
{
    using V = __m128d;
    using Narrower = CHcLane1;
    static constexpr size_t Width = 2;
    static constexpr size_t Block = 4;

    HC_LANE_INLINE static V Zero() { return _mm_setzero_pd(); }
    HC_LANE_INLINE static V Broadcast(const double* value) { return _mm_set1_pd(*value); }
    HC_LANE_INLINE static V Add(V a, V b) { return _mm_add_pd(a, b); }
    HC_LANE_INLINE static V Sub(V a, V b) { return _mm_sub_pd(a, b); }
    HC_LANE_INLINE static V Mul(V a, V b) { return _mm_mul_pd(a, b); }
    HC_LANE_INLINE static V LoadSamples(const double* p) { return _mm_loadu_pd(p); }
    HC_LANE_INLINE static void StoreSamples(double* p, V v) { _mm_storeu_pd(p, v); }
    // p[0] goes to the low lane and p[stride] to the high one; Scatter writes them back in that
    // order.
    HC_LANE_INLINE static V Gather(const double* p, size_t stride) { return _mm_loadh_pd(_mm_load_sd(p), p + stride); }
    HC_LANE_INLINE static void Scatter(double* p, size_t stride, V v)
    {
        _mm_storel_pd(p, v);
        _mm_storeh_pd(p + stride, v);
    }
    // Two tiles of 2 x 2.
    HC_LANE_INLINE static void LoadBlock(const double* p, size_t stride, V (&v)[Block])
    {
        for (size_t tile = 0; tile < Block; tile += Width)
        {
            const V r0 = _mm_loadu_pd(p + tile);
            const V r1 = _mm_loadu_pd(p + stride + tile);
            // Rows a0 a1 and b0 b1 become (a0, b0) and (a1, b1).
            v[tile] = _mm_unpacklo_pd(r0, r1);
            v[tile + 1] = _mm_unpackhi_pd(r0, r1);
        }
    }
    HC_LANE_INLINE static void StoreBlock(double* p, size_t stride, const V (&v)[Block])
    {
        for (size_t tile = 0; tile < Block; tile += Width)
        {
            // A 2 x 2 transpose is its own inverse, so the same unpacking restores the rows.
            _mm_storeu_pd(p + tile, _mm_unpacklo_pd(v[tile], v[tile + 1]));
            _mm_storeu_pd(p + stride + tile, _mm_unpackhi_pd(v[tile], v[tile + 1]));
        }
    }
};

}  // namespace
