#include <zkt/verification/detail/temporal_lanes.hpp>

#include <zkt/verification/detail/lane_kernels.hpp>

namespace zkt::verification::guarded {
namespace {

using namespace lanes;

// The scalar code for rows [first, end).
template <class History>
std::size_t scalar_rows(const detail::TableColumns& c, std::size_t at, const TemporalRows<History>& g,
                        std::uint64_t first,
                        std::uint64_t end, Tolerances tol, RowFlags& flags) noexcept {
    return unguarded_temporal_rows(c, at, *g.csr, g.bounds, g.history, first, end, g.lower_code, g.upper_code, tol,
                                   flags);
}

// Whether rows [r, r + L) all have both ends, whose values are then copied out.
template <std::size_t L>
bool both_ends(const Interval* bounds, std::uint64_t r, double* lower, double* upper) noexcept {
    bool both = true;
    for (std::size_t q = 0; q < L; ++q) {
        const Interval& b = bounds[r + q];
        const bool ends = b.lower.has_value() && b.upper.has_value();
        both = both & ends;
        lower[q] = b.lower.value_or(0.0);
        upper[q] = b.upper.value_or(0.0);
    }
    return both;
}

#if ZKT_LANE_KERNELS

template <class History>
ZKT_AVX512 std::size_t avx512_rows(const detail::TableColumns& c, std::size_t at, const TemporalRows<History>& g,
                                   std::uint64_t first, std::uint64_t end, Tolerances tol, RowFlags& flags) noexcept {
    const std::uint64_t* offsets = g.csr->offsets.data();
    const std::uint64_t* indices = g.csr->indices.data();
    const double* values = g.csr->values.data();
    const __m512d zero = _mm512_setzero_pd();
    Judge8 judge{_mm512_set1_pd(tol.relative), _mm512_set1_pd(tol.absolute),
                 static_cast<__mmask8>(tol.relative != 0.0 ? 0xff : 0), 0, 0};
    // The sites of eight rows (a lower and an upper end each), four to a register, their row
    // indices counted from 0.
    __m512i sites[4];
    for (std::size_t q = 0; q < 4; ++q) {
        alignas(64) long long words[8];
        for (std::size_t r = 0; r < 4; ++r) {
            const std::size_t e = 4 * q + r;
            words[2 * r] = 0;
            words[2 * r + 1] = static_cast<long long>((e % 2 == 0 ? g.lower_code : g.upper_code) +
                                                      (e / 2) * detail::site_index_step);
        }
        sites[q] = _mm512_load_si512(words);
    }
    const std::size_t start = at;
    std::uint64_t r = first;
    for (; end - r >= 8; r += 8) {
        const __m512i offset = _mm512_loadu_si512(offsets + r);
        const std::uint64_t terms = offsets[r + 1] - offsets[r];
        const __mmask8 uniform = _mm512_cmpeq_epi64_mask(_mm512_sub_epi64(_mm512_loadu_si512(offsets + r + 1), offset),
                                                         _mm512_set1_epi64(static_cast<long long>(terms)));
        alignas(64) double lower_ends[8];
        alignas(64) double upper_ends[8];
        if (!both_ends<8>(g.bounds, r, lower_ends, upper_ends) || uniform != 0xff) {
            at += scalar_rows(c, at, g, r, r + 8, tol, flags);
            continue;
        }
        __m512d sum = zero;
        __m512d total = zero;
        __mmask8 lost = 0;
        // The rows' terms are neighbours (one count of terms each): a term's coefficients, columns
        // and history values are read as eight loads each, which costs less than gathers here.
        const std::uint64_t o = offsets[r];
        const std::uint64_t K = terms;
        for (std::uint64_t t = 0; t < terms; ++t) {
            const std::uint64_t k = o + t;
            const __m512d a = _mm512_set_pd(values[k + 7 * K], values[k + 6 * K], values[k + 5 * K], values[k + 4 * K],
                                            values[k + 3 * K], values[k + 2 * K], values[k + K], values[k]);
            const History& z = g.history;
            const __m512d v =
                _mm512_set_pd(z.at(indices[k + 7 * K]), z.at(indices[k + 6 * K]), z.at(indices[k + 5 * K]),
                              z.at(indices[k + 4 * K]), z.at(indices[k + 3 * K]), z.at(indices[k + 2 * K]),
                              z.at(indices[k + K]), z.at(indices[k]));
            const __m512d p = _mm512_mul_pd(a, v);
            sum = _mm512_add_pd(sum, p);
            total = _mm512_add_pd(total, magnitude8(p));
            lost = static_cast<__mmask8>(lost | (_mm512_cmp_pd_mask(p, zero, _CMP_EQ_OQ) &
                                                 _mm512_cmp_pd_mask(a, zero, _CMP_NEQ_UQ) &
                                                 _mm512_cmp_pd_mask(v, zero, _CMP_NEQ_UQ)));
        }
        const __m512d lower = _mm512_load_pd(lower_ends);
        const __m512d upper = _mm512_load_pd(upper_ends);
        const __m512d d = _mm512_sub_pd(lower, sum);
        const __m512d e = _mm512_sub_pd(sum, upper);
        const __mmask8 finite = finite8(total) & finite8(sum) & finite8(d) & finite8(e);
        judge.bad = static_cast<__mmask8>(judge.bad | lost | static_cast<__mmask8>(~finite));
        const __m512d lower_magnitude = magnitude8(lower);
        const __m512d upper_magnitude = magnitude8(upper);
        __m512d violation[2] = {_mm512_mask_blend_pd(_mm512_cmp_pd_mask(d, zero, _CMP_LE_OQ), d, zero),
                                _mm512_mask_blend_pd(_mm512_cmp_pd_mask(e, zero, _CMP_LE_OQ), e, zero)};
        __m512d scale[2] = {
            _mm512_mask_blend_pd(_mm512_cmp_pd_mask(lower_magnitude, total, _CMP_LT_OQ), lower_magnitude, total),
            _mm512_mask_blend_pd(_mm512_cmp_pd_mask(upper_magnitude, total, _CMP_LT_OQ), upper_magnitude, total)};
        __m512d tolerance[2];
        __m512d satisfied[2];
        judge8(judge, violation[0], scale[0], tolerance[0], satisfied[0]);
        judge8(judge, violation[1], scale[1], tolerance[1], satisfied[1]);
        interleave8<2>(c.violation + at, violation);
        interleave8<2>(c.scale + at, scale);
        interleave8<2>(c.tolerance + at, tolerance);
        interleave8<2, true>(c.satisfied + at, satisfied);
        const __m512i row = _mm512_maskz_set1_epi64(0xaa, static_cast<long long>(r * detail::site_index_step));
        for (std::size_t q = 0; q < 4; ++q) {
            _mm512_storeu_si512(c.site + at + 4 * q, _mm512_add_epi64(sites[q], row));
        }
        at += 16;
    }
    at += scalar_rows(c, at, g, r, end, tol, flags);
    flags.bad = flags.bad | (judge.bad != 0);
    flags.violated = flags.violated | (judge.violated != 0);
    return at - start;
}

template <class History>
ZKT_AVX2 std::size_t avx2_rows(const detail::TableColumns& c, std::size_t at, const TemporalRows<History>& g,
                               std::uint64_t first, std::uint64_t end, Tolerances tol, RowFlags& flags) noexcept {
    const std::uint64_t* offsets = g.csr->offsets.data();
    const long long* indices = reinterpret_cast<const long long*>(g.csr->indices.data());
    const double* values = g.csr->values.data();
    const __m256d zero = _mm256_setzero_pd();
    Judge4 judge{_mm256_set1_pd(tol.relative), _mm256_set1_pd(tol.absolute), lanes_if(tol.relative != 0.0), zero,
                 zero};
    // The sites of four rows, two to a register, their row indices counted from 0.
    __m256i sites[4];
    for (std::size_t q = 0; q < 4; ++q) {
        alignas(32) long long words[4];
        for (std::size_t r = 0; r < 2; ++r) {
            const std::size_t e = 2 * q + r;
            words[2 * r] = 0;
            words[2 * r + 1] = static_cast<long long>((e % 2 == 0 ? g.lower_code : g.upper_code) +
                                                      (e / 2) * detail::site_index_step);
        }
        sites[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
    }
    const std::size_t start = at;
    std::uint64_t r = first;
    for (; end - r >= 4; r += 4) {
        const __m256i offset = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + r));
        const std::uint64_t terms = offsets[r + 1] - offsets[r];
        const __m256i counts =
            _mm256_sub_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + r + 1)), offset);
        const int uniform = _mm256_movemask_pd(
            _mm256_castsi256_pd(_mm256_cmpeq_epi64(counts, _mm256_set1_epi64x(static_cast<long long>(terms)))));
        alignas(32) double lower_ends[4];
        alignas(32) double upper_ends[4];
        if (!both_ends<4>(g.bounds, r, lower_ends, upper_ends) || uniform != 0xf) {
            at += scalar_rows(c, at, g, r, r + 4, tol, flags);
            continue;
        }
        __m256d sum = zero;
        __m256d total = zero;
        __m256d lost = zero;
        // The rows' terms are neighbours (one count of terms each): a term's coefficients, columns
        // and history values are read as four loads each, which costs less than gathers here.
        const std::uint64_t o = offsets[r];
        for (std::uint64_t t = 0; t < terms; ++t) {
            const std::uint64_t k = o + t;
            const __m256d a = _mm256_set_pd(values[k + 3 * terms], values[k + 2 * terms], values[k + terms], values[k]);
            const History& z = g.history;
            const __m256d v = _mm256_set_pd(z.at(indices[k + 3 * terms]), z.at(indices[k + 2 * terms]),
                                            z.at(indices[k + terms]), z.at(indices[k]));
            const __m256d p = _mm256_mul_pd(a, v);
            sum = _mm256_add_pd(sum, p);
            total = _mm256_add_pd(total, magnitude4(p));
            lost = _mm256_or_pd(lost, _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(p, zero, _CMP_EQ_OQ),
                                                                  _mm256_cmp_pd(a, zero, _CMP_NEQ_UQ)),
                                                    _mm256_cmp_pd(v, zero, _CMP_NEQ_UQ)));
        }
        const __m256d lower = _mm256_load_pd(lower_ends);
        const __m256d upper = _mm256_load_pd(upper_ends);
        const __m256d d = _mm256_sub_pd(lower, sum);
        const __m256d e = _mm256_sub_pd(sum, upper);
        const __m256d finite =
            _mm256_and_pd(_mm256_and_pd(finite4(total), finite4(sum)), _mm256_and_pd(finite4(d), finite4(e)));
        judge.bad = _mm256_or_pd(judge.bad, _mm256_or_pd(lost, not4(finite)));
        const __m256d lower_magnitude = magnitude4(lower);
        const __m256d upper_magnitude = magnitude4(upper);
        __m256d violation[2] = {_mm256_blendv_pd(d, zero, _mm256_cmp_pd(d, zero, _CMP_LE_OQ)),
                                _mm256_blendv_pd(e, zero, _mm256_cmp_pd(e, zero, _CMP_LE_OQ))};
        __m256d scale[2] = {
            _mm256_blendv_pd(lower_magnitude, total, _mm256_cmp_pd(lower_magnitude, total, _CMP_LT_OQ)),
            _mm256_blendv_pd(upper_magnitude, total, _mm256_cmp_pd(upper_magnitude, total, _CMP_LT_OQ))};
        __m256d tolerance[2];
        __m256d satisfied[2];
        judge4(judge, violation[0], scale[0], tolerance[0], satisfied[0]);
        judge4(judge, violation[1], scale[1], tolerance[1], satisfied[1]);
        interleave4<2>(c.violation + at, violation);
        interleave4<2>(c.scale + at, scale);
        interleave4<2>(c.tolerance + at, tolerance);
        interleave4<2, true>(c.satisfied + at, satisfied);
        const long long step = static_cast<long long>(r * detail::site_index_step);
        const __m256i row = _mm256_set_epi64x(step, 0, step, 0);
        for (std::size_t q = 0; q < 4; ++q) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.site + at + 2 * q), _mm256_add_epi64(sites[q], row));
        }
        at += 8;
    }
    at += scalar_rows(c, at, g, r, end, tol, flags);
    flags.bad = flags.bad | (_mm256_movemask_pd(judge.bad) != 0);
    flags.violated = flags.violated | (_mm256_movemask_pd(judge.unsatisfied) != 0);
    return at - start;
}

#endif

}  // namespace

namespace {

template <class History>
std::size_t lanes_of(ColumnKernel kernel, const detail::TableColumns& c, std::size_t at,
                     const TemporalRows<History>& rows, std::uint64_t first, std::uint64_t end, Tolerances tolerances,
                     RowFlags& flags) noexcept {
#if ZKT_LANE_KERNELS
    // Fewer rows than a register's lanes take the scalar code, without the kernel's set-up.
    if (kernel == ColumnKernel::avx512 && end - first >= 8) return avx512_rows(c, at, rows, first, end, tolerances, flags);
    if (kernel == ColumnKernel::avx2 && end - first >= 4) return avx2_rows(c, at, rows, first, end, tolerances, flags);
#endif
    (void)kernel;
    return scalar_rows(c, at, rows, first, end, tolerances, flags);
}

}  // namespace

std::size_t temporal_lanes(ColumnKernel kernel, const detail::TableColumns& c, std::size_t at,
                           const TemporalRows<FlatColumns>& rows, std::uint64_t first, std::uint64_t end,
                           Tolerances tolerances, RowFlags& flags) noexcept {
    return lanes_of(kernel, c, at, rows, first, end, tolerances, flags);
}

std::size_t temporal_lanes(ColumnKernel kernel, const detail::TableColumns& c, std::size_t at,
                           const TemporalRows<JointHistory>& rows, std::uint64_t first, std::uint64_t end,
                           Tolerances tolerances, RowFlags& flags) noexcept {
    return lanes_of(kernel, c, at, rows, first, end, tolerances, flags);
}

}  // namespace zkt::verification::guarded
