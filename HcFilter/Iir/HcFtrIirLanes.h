// Lanes of the arithmetic paths: a value per channel (or per sample) in each lane, and the same
// IEEE operation applied to every lane, so that a lane computes exactly what one double would.
// Included only by the sources of the paths, each built for its instructions: everything here
// has internal linkage, so that no path's code can stand in for another's.
//
// A lane type L offers: V (the register), Width (lanes), Block (samples a block holds),
// Zero/Broadcast/Add/Sub/Mul, LoadSamples/StoreSamples (Width consecutive values), Gather/
// Scatter (one value per lane at a stride), LoadBlock/StoreBlock (Block samples of Width
// channels at a stride into Block registers, transposed: register t holds sample t of every
// channel), and Narrower (the lane type for the channels left over, void for none).
#pragma once

#include <cstddef>

// GCC 12's AVX-512 intrinsics start from a self-initialised "undefined" register, which its own
// uninitialised-use warnings then report wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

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
            v[tile] = _mm_unpacklo_pd(r0, r1);
            v[tile + 1] = _mm_unpackhi_pd(r0, r1);
        }
    }
    HC_LANE_INLINE static void StoreBlock(double* p, size_t stride, const V (&v)[Block])
    {
        for (size_t tile = 0; tile < Block; tile += Width)
        {
            _mm_storeu_pd(p + tile, _mm_unpacklo_pd(v[tile], v[tile + 1]));
            _mm_storeu_pd(p + stride + tile, _mm_unpackhi_pd(v[tile], v[tile + 1]));
        }
    }
};

#ifdef __AVX2__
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
        V a = v[0], b = v[1], c = v[2], d = v[3];
        Transpose(a, b, c, d);
        _mm256_storeu_pd(p, a);
        _mm256_storeu_pd(p + stride, b);
        _mm256_storeu_pd(p + 2 * stride, c);
        _mm256_storeu_pd(p + 3 * stride, d);
    }
};
#endif

#ifdef __AVX512F__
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
            t[i] = _mm512_unpacklo_pd(v[i], v[i + 1]);
            t[i + 1] = _mm512_unpackhi_pd(v[i], v[i + 1]);
        }
        V u[Block];
        for (size_t i = 0; i < Block; i += 4)
        {
            for (size_t k = 0; k < 2; ++k)
            {
                u[i + k] = _mm512_shuffle_f64x2(t[i + k], t[i + k + 2], 0x88);
                u[i + k + 2] = _mm512_shuffle_f64x2(t[i + k], t[i + k + 2], 0xDD);
            }
        }
        for (size_t k = 0; k < 4; ++k)
        {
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
#endif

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
