#pragma once

// The pieces the lane kernels share (stage_lanes.cpp, temporal_lanes.cpp): residuals computed
// one per vector lane and interleaved in registers into the order the scalar code writes them,
// and each residual's judgement (its tolerance, verdict and guards) lane by lane, as
// write_judged() makes it. Included only by the kernels' own files, which alone are compiled for
// AVX2 and AVX-512 function by function (the library keeps the baseline instruction set).

#include <zkt/verification/detail/row_finish.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZKT_LANE_KERNELS 1
#include <immintrin.h>
#else
#define ZKT_LANE_KERNELS 0
#endif

namespace zkt::verification::guarded::lanes {

inline constexpr double largest = std::numeric_limits<double>::max();

// Where the entries of L stages of S residuals each come from, stage-major: lane p of output
// vector k is entry e = L k + p, which is lane e / S (the stage) of row vector e % S. Lanes
// p and p + S of an output vector come from one row vector, so that a row's lanes are picked by
// one permutation and merged under one mask.
template <std::size_t L, std::size_t S>
struct Interleave {
    static constexpr std::size_t rows_per_vector = S < L ? S : L;
    static constexpr auto stage = [] {
        std::array<std::array<long long, L>, S> t{};
        for (std::size_t k = 0; k < S; ++k) {
            for (std::size_t p = 0; p < L; ++p) t[k][p] = static_cast<long long>((L * k + p) / S);
        }
        return t;
    }();
    // The lanes p with p % S == q.
    static constexpr auto lanes = [] {
        std::array<unsigned, rows_per_vector> m{};
        for (std::size_t q = 0; q < rows_per_vector; ++q) {
            for (std::size_t p = q; p < L; p += S) m[q] |= 1U << p;
        }
        return m;
    }();
};

#if ZKT_LANE_KERNELS

// Only these functions use AVX2 and AVX-512; FMA is never enabled and contraction is off, so no
// multiply and add can be fused. (No lambdas here: they would not share their function's target.)
#define ZKT_AVX2 __attribute__((target("avx2")))
#define ZKT_AVX512 __attribute__((target("avx512f")))

// GCC 12 takes the row vectors below, each set before it is read, and the undefined upper
// half of a narrowing store for uninitialized values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

ZKT_AVX512 inline __m512d magnitude8(__m512d x) noexcept {
    return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(0x7fffffffffffffffLL)));
}

// Output vector K of S row vectors interleaved stage-major, stored at out + 8 K: as doubles, or
// (bytes) as the low byte of each 64-bit lane.
template <std::size_t S, bool bytes, std::size_t K, std::size_t... Q>
ZKT_AVX512 inline void interleaved8(void* out, const __m512d* v, std::index_sequence<Q...>) noexcept {
    using I = Interleave<8, S>;
    __m512d o = v[(8 * K) % S];
    if constexpr (S > 1) {
        const __m512i index = _mm512_loadu_si512(I::stage[K].data());
        o = _mm512_permutexvar_pd(index, o);
        ((o = _mm512_mask_permutexvar_pd(o, static_cast<__mmask8>(I::lanes[Q + 1]), index, v[(8 * K + Q + 1) % S])),
         ...);
    }
    if constexpr (bytes) {
        _mm_storel_epi64(static_cast<__m128i*>(out) + 0, _mm512_cvtepi64_epi8(_mm512_castpd_si512(o)));
    } else {
        _mm512_storeu_pd(static_cast<double*>(out), o);
    }
}

template <std::size_t S, bool bytes, std::size_t... K>
ZKT_AVX512 inline void interleave8(void* out, const __m512d* v, std::index_sequence<K...>) noexcept {
    constexpr std::size_t width = bytes ? 1 : sizeof(double);
    (interleaved8<S, bytes, K>(static_cast<char*>(out) + 8 * K * width, v,
                               std::make_index_sequence<Interleave<8, S>::rows_per_vector - 1>()),
     ...);
}

template <std::size_t S, bool bytes = false>
ZKT_AVX512 inline void interleave8(void* out, const __m512d* v) noexcept {
    interleave8<S, bytes>(out, v, std::make_index_sequence<S>());
}

// What the lanes found so far, and the constants every residual's judgement reads.
struct Judge8 {
    __m512d relative_tolerance;
    __m512d absolute_tolerance;
    __mmask8 relative_nonzero;
    __mmask8 bad;
    __mmask8 violated;
};

// One residual per lane, as write_judged() makes it; the verdict as 1 or 0 in each 64-bit lane.
ZKT_AVX512 inline void judge8(Judge8& j, __m512d violation, __m512d scale, __m512d& tolerance_out,
                              __m512d& satisfied_out) noexcept {
    const __m512d zero = _mm512_setzero_pd();
    const __m512d relative = _mm512_mul_pd(j.relative_tolerance, scale);
    const __m512d tolerance = _mm512_add_pd(relative, j.absolute_tolerance);
    const __mmask8 satisfied = _mm512_cmp_pd_mask(tolerance, violation, _CMP_GE_OQ);
    const __mmask8 bounded = _mm512_cmp_pd_mask(magnitude8(_mm512_add_pd(_mm512_add_pd(tolerance, violation), scale)),
                                                _mm512_set1_pd(largest), _CMP_LE_OQ);
    const __mmask8 underflowed = static_cast<__mmask8>(_mm512_cmp_pd_mask(relative, zero, _CMP_EQ_OQ) &
                                                       _mm512_cmp_pd_mask(scale, zero, _CMP_NEQ_UQ) &
                                                       j.relative_nonzero);
    j.violated = static_cast<__mmask8>(j.violated | static_cast<__mmask8>(~satisfied));
    j.bad = static_cast<__mmask8>(j.bad | static_cast<__mmask8>(~bounded) | underflowed);
    tolerance_out = tolerance;
    satisfied_out = _mm512_castsi512_pd(_mm512_maskz_mov_epi64(satisfied, _mm512_set1_epi64(1)));
}

ZKT_AVX512 inline __mmask8 finite8(__m512d x) noexcept {
    return _mm512_cmp_pd_mask(magnitude8(x), _mm512_set1_pd(largest), _CMP_LE_OQ);
}

ZKT_AVX2 inline __m256d magnitude4(__m256d x) noexcept {
    return _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL)));
}

ZKT_AVX2 inline __m256d finite4(__m256d x) noexcept {
    return _mm256_cmp_pd(magnitude4(x), _mm256_set1_pd(largest), _CMP_LE_OQ);
}

ZKT_AVX2 inline __m256d not4(__m256d x) noexcept {
    return _mm256_xor_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
}

// The 64-bit lane permutations of Interleave<4, S> as pairs of 32-bit lanes.
template <std::size_t S>
struct Interleave4 {
    static constexpr auto halves = [] {
        std::array<std::array<int, 8>, S> t{};
        for (std::size_t k = 0; k < S; ++k) {
            for (std::size_t p = 0; p < 4; ++p) {
                t[k][2 * p] = static_cast<int>(2 * Interleave<4, S>::stage[k][p]);
                t[k][2 * p + 1] = static_cast<int>(2 * Interleave<4, S>::stage[k][p] + 1);
            }
        }
        return t;
    }();
};

template <int M>
ZKT_AVX2 inline __m256d blend4(__m256d a, __m256d b) noexcept {
    return _mm256_blend_pd(a, b, M);
}

ZKT_AVX2 inline __m256d permute4(__m256d v, __m256i halves) noexcept {
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), halves));
}

template <std::size_t S, std::size_t K, std::size_t... Q>
ZKT_AVX2 inline __m256d interleaved4(const __m256d* v, std::index_sequence<Q...>) noexcept {
    using I = Interleave<4, S>;
    __m256d o = v[(4 * K) % S];
    if constexpr (S > 1) {
        const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Interleave4<S>::halves[K].data()));
        o = permute4(o, index);
        ((o = blend4<static_cast<int>(I::lanes[Q + 1])>(o, permute4(v[(4 * K + Q + 1) % S], index))), ...);
    }
    return o;
}

// The satisfied bytes of four lanes of all ones or all zeros, by their sign bits.
constexpr auto verdict_bytes = [] {
    std::array<std::uint32_t, 16> t{};
    for (std::uint32_t mask = 0; mask < 16; ++mask) {
        for (std::uint32_t p = 0; p < 4; ++p) t[mask] |= ((mask >> p) & 1U) << (8 * p);
    }
    return t;
}();

template <std::size_t S, bool bytes, std::size_t... K>
ZKT_AVX2 inline void interleave4(void* out, const __m256d* v, std::index_sequence<K...>) noexcept {
    if constexpr (bytes) {
        ((std::memcpy(static_cast<char*>(out) + 4 * K,
                      &verdict_bytes[static_cast<std::size_t>(_mm256_movemask_pd(
                          interleaved4<S, K>(v, std::make_index_sequence<Interleave<4, S>::rows_per_vector - 1>())))],
                      4)),
         ...);
    } else {
        (_mm256_storeu_pd(static_cast<double*>(out) + 4 * K,
                          interleaved4<S, K>(v, std::make_index_sequence<Interleave<4, S>::rows_per_vector - 1>())),
         ...);
    }
}

template <std::size_t S, bool bytes = false>
ZKT_AVX2 inline void interleave4(void* out, const __m256d* v) noexcept {
    interleave4<S, bytes>(out, v, std::make_index_sequence<S>());
}

struct Judge4 {
    __m256d relative_tolerance;
    __m256d absolute_tolerance;
    __m256d relative_nonzero;
    __m256d bad;
    __m256d unsatisfied;
};

// One residual per lane, as write_judged() makes it; the verdict as a lane of all ones or all zeros.
ZKT_AVX2 inline void judge4(Judge4& j, __m256d violation, __m256d scale, __m256d& tolerance_out,
                            __m256d& satisfied_out) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d relative = _mm256_mul_pd(j.relative_tolerance, scale);
    const __m256d tolerance = _mm256_add_pd(relative, j.absolute_tolerance);
    const __m256d satisfied = _mm256_cmp_pd(tolerance, violation, _CMP_GE_OQ);
    const __m256d bounded = finite4(_mm256_add_pd(_mm256_add_pd(tolerance, violation), scale));
    const __m256d underflowed = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(relative, zero, _CMP_EQ_OQ), _mm256_cmp_pd(scale, zero, _CMP_NEQ_UQ)),
        j.relative_nonzero);
    j.unsatisfied = _mm256_or_pd(j.unsatisfied, not4(satisfied));
    j.bad = _mm256_or_pd(j.bad, _mm256_or_pd(not4(bounded), underflowed));
    tolerance_out = tolerance;
    satisfied_out = satisfied;
}

ZKT_AVX2 inline __m256d lanes_if(bool condition) noexcept {
    return _mm256_castsi256_pd(_mm256_set1_epi64x(condition ? -1 : 0));
}

#endif

}  // namespace zkt::verification::guarded::lanes
