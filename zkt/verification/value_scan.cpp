#include <zkt/verification/detail/value_scan.hpp>

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZKT_SCAN_KERNELS 1
#include <immintrin.h>
#else
#define ZKT_SCAN_KERNELS 0
#endif

namespace zkt::verification::guarded {
namespace {

// A value's exponent bits plus one exponent step reach the sign bit exactly when they are all set,
// as in an infinity or a NaN.
constexpr std::uint64_t exponent_bits = 0x7ff0000000000000ULL;
constexpr std::uint64_t exponent_step = 0x0010000000000000ULL;

[[gnu::always_inline]] inline bool below_bound(double v) noexcept {
    return (std::fabs(v) < scan_magnitude_bound) & (v != 0.0);
}

// Values [first, count), one at a time, without a branch per value.
bool portable_scan(double* to, const double* from, std::size_t first, std::size_t count, bool& below) noexcept {
    std::uint64_t seen = 0;
    bool small = false;
    if (to != nullptr) {
        for (std::size_t i = first; i < count; ++i) {
            const double v = from[i];
            to[i] = v;
            seen |= (std::bit_cast<std::uint64_t>(v) & exponent_bits) + exponent_step;
            small = small | below_bound(v);
        }
    } else {
        for (std::size_t i = first; i < count; ++i) {
            const double v = from[i];
            seen |= (std::bit_cast<std::uint64_t>(v) & exponent_bits) + exponent_step;
            small = small | below_bound(v);
        }
    }
    below = below | small;
    return (seen >> 63) == 0;
}

#if ZKT_SCAN_KERNELS

#define ZKT_AVX2 __attribute__((target("avx2")))
#define ZKT_AVX512 __attribute__((target("avx512f")))

template <bool copy>
ZKT_AVX512 bool avx512_scan(double* to, const double* from, std::size_t count, bool& below) noexcept {
    const __m512i exponent = _mm512_set1_epi64(static_cast<long long>(exponent_bits));
    const __m512i step = _mm512_set1_epi64(static_cast<long long>(exponent_step));
    const __m512i magnitude = _mm512_set1_epi64(0x7fffffffffffffffLL);
    const __m512d bound = _mm512_set1_pd(scan_magnitude_bound);
    const __m512d zero = _mm512_setzero_pd();
    __m512i seen = _mm512_setzero_si512();
    __mmask8 small = 0;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m512d v = _mm512_loadu_pd(from + i);
        if constexpr (copy) _mm512_storeu_pd(to + i, v);
        const __m512i bits = _mm512_castpd_si512(v);
        seen = _mm512_or_si512(seen, _mm512_add_epi64(_mm512_and_si512(bits, exponent), step));
        const __m512d m = _mm512_castsi512_pd(_mm512_and_si512(bits, magnitude));
        small = static_cast<__mmask8>(small | (_mm512_cmp_pd_mask(m, bound, _CMP_LT_OQ) &
                                               _mm512_cmp_pd_mask(v, zero, _CMP_NEQ_UQ)));
    }
    below = below | (small != 0);
    const bool finite = _mm512_test_epi64_mask(seen, _mm512_set1_epi64(static_cast<long long>(1ULL << 63))) == 0;
    return portable_scan(copy ? to : nullptr, from, i, count, below) && finite;
}

template <bool copy>
ZKT_AVX2 bool avx2_scan(double* to, const double* from, std::size_t count, bool& below) noexcept {
    const __m256i exponent = _mm256_set1_epi64x(static_cast<long long>(exponent_bits));
    const __m256i step = _mm256_set1_epi64x(static_cast<long long>(exponent_step));
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d bound = _mm256_set1_pd(scan_magnitude_bound);
    const __m256d zero = _mm256_setzero_pd();
    __m256i seen = _mm256_setzero_si256();
    __m256d small = zero;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d v = _mm256_loadu_pd(from + i);
        if constexpr (copy) _mm256_storeu_pd(to + i, v);
        seen = _mm256_or_si256(seen, _mm256_add_epi64(_mm256_and_si256(_mm256_castpd_si256(v), exponent), step));
        small = _mm256_or_pd(small, _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(v, magnitude), bound, _CMP_LT_OQ),
                                                  _mm256_cmp_pd(v, zero, _CMP_NEQ_UQ)));
    }
    below = below | (_mm256_movemask_pd(small) != 0);
    const bool finite = _mm256_movemask_pd(_mm256_castsi256_pd(seen)) == 0;
    return portable_scan(copy ? to : nullptr, from, i, count, below) && finite;
}

#endif

}  // namespace

bool scan_values(ColumnKernel kernel, double* to, const double* from, std::size_t count, bool& below) noexcept {
#if ZKT_SCAN_KERNELS
    // The short vectors of small problems: the plain loop, without a call's set-up.
    if (count < 8) return portable_scan(to, from, 0, count, below);
    if (kernel == ColumnKernel::avx512) {
        return to != nullptr ? avx512_scan<true>(to, from, count, below) : avx512_scan<false>(to, from, count, below);
    }
    if (kernel == ColumnKernel::avx2) {
        return to != nullptr ? avx2_scan<true>(to, from, count, below) : avx2_scan<false>(to, from, count, below);
    }
#endif
    (void)kernel;
    return portable_scan(to, from, 0, count, below);
}

}  // namespace zkt::verification::guarded
