// Four lanes in a YMM register (AVX2); the narrower ones of SSE2.
#pragma once

#include <cstddef>

#include "HcFtrIirIntrinsics.h"
#include "HcFtrIirLanes.h"
#include "HcFtrIirLanesSse2.h"

namespace
{

// Puts four doubles through each arithmetic step, one per lane, for kernels templated on a lane
// type. Data enters either as consecutive samples, as one value from each of four places a stride
// apart, or as a 4 by 4 block that is turned so that each register holds one sample of four
// channels. Storing reverses the same route. It keeps no state, and its loads and stores accept
// unaligned addresses.
struct CHcLane4
{
    using V = __m256d;
    using Narrower = CHcLane2;
    static constexpr size_t Width = 4;
    static constexpr size_t Block = 4;

    HC_LANE_INLINE static V Zero() { return _mm256_setzero_pd(); }
    HC_LANE_INLINE static V Broadcast(const double* value) { return _mm256_broadcast_sd(value); }
    HC_LANE_INLINE static V Add(V a, V b) { return _mm256_add_pd(a, b); }
    HC_LANE_INLINE static V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
    HC_LANE_INLINE static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
    HC_LANE_INLINE static V LoadSamples(const double* p) { return _mm256_loadu_pd(p); }
    HC_LANE_INLINE static void StoreSamples(double* p, V v) { _mm256_storeu_pd(p, v); }
    HC_LANE_INLINE static V Gather(const double* p, size_t stride)
    {
        const __m128d low = _mm_loadh_pd(_mm_load_sd(p), p + stride);
        const __m128d high = _mm_loadh_pd(_mm_load_sd(p + 2 * stride), p + 3 * stride);
        // The cast leaves the upper half undefined, so the insert must fill it before the value is
        // used. With stride 5 the lanes hold p[0], p[5], p[10] and p[15].
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
    }
    HC_LANE_INLINE static void Scatter(double* p, size_t stride, V v)
    {
        const __m128d low = _mm256_castpd256_pd128(v);
        const __m128d high = _mm256_extractf128_pd(v, 1);
        _mm_storel_pd(p, low);
        _mm_storeh_pd(p + stride, low);
        _mm_storel_pd(p + 2 * stride, high);
        _mm_storeh_pd(p + 3 * stride, high);
    }
    // Rows r0..r3 (one channel each) to columns (one sample each), and back: the same shuffle.
    HC_LANE_INLINE static void Transpose(V& a, V& b, V& c, V& d)
    {
        // Unpacking works within each 128-bit half, so t0 is a0 b0 a2 b2 and t2 is c0 d0 c2 d2.
        // Selector 0x20 then joins their low halves into a0 b0 c0 d0, and 0x31 their high halves
        // into a2 b2 c2 d2.
        const V t0 = _mm256_unpacklo_pd(a, b);
        const V t1 = _mm256_unpackhi_pd(a, b);
        const V t2 = _mm256_unpacklo_pd(c, d);
        const V t3 = _mm256_unpackhi_pd(c, d);
        a = _mm256_permute2f128_pd(t0, t2, 0x20);
        b = _mm256_permute2f128_pd(t1, t3, 0x20);
        c = _mm256_permute2f128_pd(t0, t2, 0x31);
        d = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    HC_LANE_INLINE static void LoadBlock(const double* p, size_t stride, V (&v)[Block])
    {
        v[0] = _mm256_loadu_pd(p);
        v[1] = _mm256_loadu_pd(p + stride);
        v[2] = _mm256_loadu_pd(p + 2 * stride);
        v[3] = _mm256_loadu_pd(p + 3 * stride);
        Transpose(v[0], v[1], v[2], v[3]);
    }
    HC_LANE_INLINE static void StoreBlock(double* p, size_t stride, const V (&v)[Block])
    {
        // The transpose works in place and v is const, so it runs on copies.
        V a = v[0], b = v[1], c = v[2], d = v[3];
        Transpose(a, b, c, d);
        _mm256_storeu_pd(p, a);
        _mm256_storeu_pd(p + stride, b);
        _mm256_storeu_pd(p + 2 * stride, c);
        _mm256_storeu_pd(p + 3 * stride, d);
    }
};

}  // namespace
