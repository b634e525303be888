// Eight lanes in a ZMM register (AVX-512 Foundation); the narrower ones of AVX2.
#pragma once

#include <cstddef>

#include "HcFtrIirIntrinsics.h"
#include "HcFtrIirLanes.h"
#include "HcFtrIirLanesAvx2.h"

namespace
{

// Does the work of the four-lane type on eight doubles at once, and hands strided access to that
// type in two halves. Blocks are 8 by 8: eight rows, a stride apart, are loaded and turned so that
// register k holds sample k of eight channels, and storing turns them back before writing. No
// state is kept between calls, and no alignment is required.
struct CHcLane8
{
    using V = __m512d;
    using Narrower = CHcLane4;
    static constexpr size_t Width = 8;
    static constexpr size_t Block = 8;

    HC_LANE_INLINE static V Zero() { return _mm512_setzero_pd(); }
    HC_LANE_INLINE static V Broadcast(const double* value) { return _mm512_set1_pd(*value); }
    HC_LANE_INLINE static V Add(V a, V b) { return _mm512_add_pd(a, b); }
    HC_LANE_INLINE static V Sub(V a, V b) { return _mm512_sub_pd(a, b); }
    HC_LANE_INLINE static V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
    HC_LANE_INLINE static V LoadSamples(const double* p) { return _mm512_loadu_pd(p); }
    HC_LANE_INLINE static void StoreSamples(double* p, V v) { _mm512_storeu_pd(p, v); }
    HC_LANE_INLINE static V Gather(const double* p, size_t stride)
    {
        const __m256d low = CHcLane4::Gather(p, stride);
        // Lanes 4 to 7 come from the fifth to eighth places, so the second half starts four
        // strides on.
        const __m256d high = CHcLane4::Gather(p + 4 * stride, stride);
        return _mm512_insertf64x4(_mm512_castpd256_pd512(low), high, 1);
    }
    HC_LANE_INLINE static void Scatter(double* p, size_t stride, V v)
    {
        CHcLane4::Scatter(p, stride, _mm512_castpd512_pd256(v));
        CHcLane4::Scatter(p + 4 * stride, stride, _mm512_extractf64x4_pd(v, 1));
    }
    // Rows (one channel each) to columns (one sample each), and back: pairs, then 128-bit
    // lanes, then 256-bit halves.
    HC_LANE_INLINE static void Transpose(V (&v)[Block])
    {
        V t[Block];
        for (size_t i = 0; i < Block; i += 2)
        {
            // For rows 0 and 1, t[0] pairs their samples 0, 2, 4 and 6, and t[1] their samples 1,
            // 3, 5 and 7.
            t[i] = _mm512_unpacklo_pd(v[i], v[i + 1]);
            t[i + 1] = _mm512_unpackhi_pd(v[i], v[i + 1]);
        }
        V u[Block];
        for (size_t i = 0; i < Block; i += 4)
        {
            for (size_t k = 0; k < 2; ++k)
            {
                // Selector 0x88 takes 128-bit lanes 0 and 2 of each operand, 0xDD lanes 1 and 3.
                // So u[0] holds samples 0 and 4 of rows 0 to 3, and u[2] samples 2 and 6.
                u[i + k] = _mm512_shuffle_f64x2(t[i + k], t[i + k + 2], 0x88);
                u[i + k + 2] = _mm512_shuffle_f64x2(t[i + k], t[i + k + 2], 0xDD);
            }
        }
        for (size_t k = 0; k < 4; ++k)
        {
            // The same selectors now split those sample pairs: u[0] and u[4] give sample 0 of all
            // eight rows in v[0] and sample 4 in v[4].
            v[k] = _mm512_shuffle_f64x2(u[k], u[k + 4], 0x88);
            v[k + 4] = _mm512_shuffle_f64x2(u[k], u[k + 4], 0xDD);
        }
    }
    HC_LANE_INLINE static void LoadBlock(const double* p, size_t stride, V (&v)[Block])
    {
        for (size_t i = 0; i < Block; ++i)
            v[i] = _mm512_loadu_pd(p + i * stride);
        Transpose(v);
    }
    HC_LANE_INLINE static void StoreBlock(double* p, size_t stride, const V (&v)[Block])
    {
        V rows[Block];
        for (size_t i = 0; i < Block; ++i)
            rows[i] = v[i];
        Transpose(rows);
        for (size_t i = 0; i < Block; ++i)
            _mm512_storeu_pd(p + i * stride, rows[i]);
    }
};

}  // namespace
