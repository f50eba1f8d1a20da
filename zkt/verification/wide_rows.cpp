#include <zkt/verification/detail/wide_rows.hpp>

#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZKT_WIDE_ROWS 1
#include <immintrin.h>
#else
#define ZKT_WIDE_ROWS 0
#endif

namespace zkt::verification::guarded {
namespace {

std::atomic<bool> portable_forced{false};

#if ZKT_WIDE_ROWS

// Only these functions use AVX2; the rest of the library keeps the baseline instruction set.
// FMA is not enabled, so no multiply and add can be fused.
#define ZKT_AVX2 __attribute__((target("avx2")))

bool processor_has_avx2() noexcept {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

// One term for the four rows of a register: s += a * v, t += |a * v|; with `flag`, lanes whose
// product of two nonzero factors came out zero are marked in `underflow`.
template <bool flag>
ZKT_AVX2 inline void add_term(__m256d& s, __m256d& t, __m256d& underflow, __m256d a, __m256d v, __m256d v_nonzero,
                              __m256d magnitude) {
    const __m256d p = _mm256_mul_pd(a, v);
    s = _mm256_add_pd(s, p);
    t = _mm256_add_pd(t, _mm256_and_pd(p, magnitude));
    if constexpr (flag) {
        const __m256d zero = _mm256_setzero_pd();
        const __m256d lost = _mm256_and_pd(_mm256_cmp_pd(p, zero, _CMP_EQ_OQ), _mm256_cmp_pd(a, zero, _CMP_NEQ_UQ));
        underflow = _mm256_or_pd(underflow, _mm256_and_pd(lost, v_nonzero));
    }
}

// V registers of four rows each. Columns are taken four at a time: each row's four coefficients
// are loaded as one run and the 4 x 4 tile transposed, so that a register holds one column of
// four rows; the remaining columns are gathered one at a time.
template <int V, bool flag>
ZKT_AVX2 bool wide_rows(double* sum, double* total, const double* first_row, std::size_t stride, const double* x,
                        std::size_t count) {
    __m256d s[V];
    __m256d t[V];
    for (int b = 0; b < V; ++b) {
        s[b] = _mm256_loadu_pd(sum + 4 * b);
        t[b] = _mm256_loadu_pd(total + 4 * b);
    }
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d zero = _mm256_setzero_pd();
    __m256d underflow = zero;
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        __m256d v[4];
        __m256d v_nonzero[4];
        for (int q = 0; q < 4; ++q) {
            v[q] = _mm256_broadcast_sd(x + j + q);
            v_nonzero[q] = flag ? _mm256_cmp_pd(v[q], zero, _CMP_NEQ_UQ) : zero;
        }
        for (int b = 0; b < V; ++b) {
            const double* row = first_row + static_cast<std::size_t>(4 * b) * stride + j;
            const __m256d a0 = _mm256_loadu_pd(row);
            const __m256d a1 = _mm256_loadu_pd(row + stride);
            const __m256d a2 = _mm256_loadu_pd(row + 2 * stride);
            const __m256d a3 = _mm256_loadu_pd(row + 3 * stride);
            const __m256d even01 = _mm256_unpacklo_pd(a0, a1);  // columns 0 and 2 of rows 0, 1
            const __m256d odd01 = _mm256_unpackhi_pd(a0, a1);   // columns 1 and 3 of rows 0, 1
            const __m256d even23 = _mm256_unpacklo_pd(a2, a3);
            const __m256d odd23 = _mm256_unpackhi_pd(a2, a3);
            add_term<flag>(s[b], t[b], underflow, _mm256_permute2f128_pd(even01, even23, 0x20), v[0], v_nonzero[0],
                           magnitude);
            add_term<flag>(s[b], t[b], underflow, _mm256_permute2f128_pd(odd01, odd23, 0x20), v[1], v_nonzero[1],
                           magnitude);
            add_term<flag>(s[b], t[b], underflow, _mm256_permute2f128_pd(even01, even23, 0x31), v[2], v_nonzero[2],
                           magnitude);
            add_term<flag>(s[b], t[b], underflow, _mm256_permute2f128_pd(odd01, odd23, 0x31), v[3], v_nonzero[3],
                           magnitude);
        }
    }
    for (; j < count; ++j) {
        const __m256d v = _mm256_broadcast_sd(x + j);
        const __m256d v_nonzero = flag ? _mm256_cmp_pd(v, zero, _CMP_NEQ_UQ) : zero;
        for (int b = 0; b < V; ++b) {
            const double* row = first_row + static_cast<std::size_t>(4 * b) * stride + j;
            const __m256d a = _mm256_set_pd(row[3 * stride], row[2 * stride], row[stride], row[0]);
            add_term<flag>(s[b], t[b], underflow, a, v, v_nonzero, magnitude);
        }
    }
    for (int b = 0; b < V; ++b) {
        _mm256_storeu_pd(sum + 4 * b, s[b]);
        _mm256_storeu_pd(total + 4 * b, t[b]);
    }
    return _mm256_movemask_pd(underflow) == 0;
}

template <int V>
bool wide_rows(double* sum, double* total, const double* first_row, std::size_t stride, const double* x,
               std::size_t count, bool flag_underflow) {
    return flag_underflow ? wide_rows<V, true>(sum, total, first_row, stride, x, count)
                          : wide_rows<V, false>(sum, total, first_row, stride, x, count);
}

#else

bool processor_has_avx2() noexcept { return false; }

#endif

}  // namespace

bool wide_rows_available() noexcept { return !portable_forced.load(std::memory_order_relaxed) && processor_has_avx2(); }

void force_portable_rows(bool force) noexcept { portable_forced.store(force, std::memory_order_relaxed); }

bool add_wide_rows(double* sum, double* total, std::size_t rows, const double* first_row, std::size_t row_stride,
                   const double* x, std::size_t count, bool flag_underflow) noexcept {
#if ZKT_WIDE_ROWS
    switch (rows) {
        case 4: return wide_rows<1>(sum, total, first_row, row_stride, x, count, flag_underflow);
        case 8: return wide_rows<2>(sum, total, first_row, row_stride, x, count, flag_underflow);
        default: return wide_rows<4>(sum, total, first_row, row_stride, x, count, flag_underflow);
    }
#else
    (void)sum, (void)total, (void)rows, (void)first_row, (void)row_stride, (void)x, (void)count, (void)flag_underflow;
    return true;  // never called: wide_rows_available() is false
#endif
}

}  // namespace zkt::verification::guarded
