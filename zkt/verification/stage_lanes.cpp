#include <zkt/verification/detail/stage_lanes.hpp>

#include <zkt/verification/detail/unguarded_rows.hpp>

#include <zkt/verification/residual_table.hpp>

#include <zkt/verification/detail/lane_kernels.hpp>

#include <cmath>

namespace zkt::verification::guarded {
namespace {

using namespace lanes;

// Stages [from, count) one at a time: the reference the lanes follow operation for operation.
void portable_stages(const RowTarget& target, const ScalarStages& g, Tolerances tol, std::size_t from,
                     RowFlags& flags_out) noexcept {
    // Local flags: the stored verdicts (bools) could otherwise alias them.
    RowFlags flags = flags_out;
    const detail::TableColumns& c = *target.columns;
    const std::size_t rows = g.rows;
    std::size_t at = target.at + from * (rows + 1);
    for (std::size_t s = from; s < g.count; ++s) {
        const std::uint64_t stage = g.first + s;
        const double u = g.u[s];
        const double x = g.x[s];
        const double next = g.x[s + 1];
        for (std::size_t i = 0; i < rows; ++i) {
            const double coefficient = g.coefficient[i];
            const double t = coefficient * u;
            const double sum = 0.0 + t;
            const double total = 0.0 + std::fabs(t);
            const double d = sum - g.h[i];
            const double magnitude = std::fabs(g.h[i]);
            const bool lost = (t == 0.0) & (coefficient != 0.0) & (u != 0.0);
            const bool finite = finite_value(d);
            flags.bad = flags.bad | lost | !finite;
            write_judged(c, at++, stage, g.control_code + i * detail::site_index_step, d <= 0.0 ? 0.0 : d,
                  magnitude < total ? total : magnitude, tol, flags);
        }
        const double ax = g.a * x;
        const double bu = g.b * u;
        const double sum = (g.offset + ax) + bu;
        const double total = (std::fabs(g.offset) + std::fabs(ax)) + std::fabs(bu);
        const double d = next - sum;
        const double magnitude = std::fabs(next);
        const bool lost = ((ax == 0.0) & (g.a != 0.0) & (x != 0.0)) | ((bu == 0.0) & (g.b != 0.0) & (u != 0.0));
        const bool finite = finite_value(d) && finite_value(total);
        flags.bad = flags.bad | lost | !finite;
        write_judged(c, at++, stage, g.dynamics_code, std::fabs(d), magnitude < total ? total : magnitude, tol, flags);
    }
    flags_out = flags;
}

#if ZKT_LANE_KERNELS

// Eight stages at a time, S - 1 control rows each; the last stages one at a time.
template <std::size_t S>
ZKT_AVX512 RowVerdict avx512_stages(const RowTarget& target, const ScalarStages& g, Tolerances tol) noexcept {
    constexpr std::size_t R = S - 1;
    const detail::TableColumns& c = *target.columns;
    const __m512d zero = _mm512_setzero_pd();
    Judge8 judge{_mm512_set1_pd(tol.relative), _mm512_set1_pd(tol.absolute),
                 static_cast<__mmask8>(tol.relative != 0.0 ? 0xff : 0), 0, 0};
    const __m512d a = _mm512_set1_pd(g.a);
    const __m512d b = _mm512_set1_pd(g.b);
    const __m512d offset = _mm512_set1_pd(g.offset);
    const __m512d offset_magnitude = _mm512_set1_pd(std::fabs(g.offset));
    const __mmask8 a_nonzero = g.a != 0.0 ? 0xff : 0;
    const __mmask8 b_nonzero = g.b != 0.0 ? 0xff : 0;
    // The sites of eight stages, stage-major, four to a register, their stages counted from 0.
    __m512i sites[2 * S];
    for (std::size_t q = 0; q < 2 * S; ++q) {
        alignas(64) long long words[8];
        for (std::size_t r = 0; r < 4; ++r) {
            const std::size_t e = 4 * q + r;
            const std::size_t row = e % S;
            words[2 * r] = static_cast<long long>(e / S);
            words[2 * r + 1] =
                static_cast<long long>(row < R ? g.control_code + row * detail::site_index_step : g.dynamics_code);
        }
        sites[q] = _mm512_load_si512(words);
    }
    const std::size_t whole = g.count / 8 * 8;
    for (std::size_t s = 0; s < whole; s += 8) {
        const __m512d u = _mm512_loadu_pd(g.u + s);
        const __m512d x = _mm512_loadu_pd(g.x + s);
        const __m512d next = _mm512_loadu_pd(g.x + s + 1);
        const __mmask8 u_nonzero = _mm512_cmp_pd_mask(u, zero, _CMP_NEQ_UQ);
        __m512d violation[S];
        __m512d scale[S];
        __m512d tolerance[S];
        __m512d satisfied[S];
        for (std::size_t i = 0; i < R; ++i) {
            const double coefficient = g.coefficient[i];
            const __m512d t = _mm512_mul_pd(_mm512_set1_pd(coefficient), u);
            const __m512d sum = _mm512_add_pd(zero, t);
            const __m512d total = _mm512_add_pd(zero, magnitude8(t));
            const __m512d d = _mm512_sub_pd(sum, _mm512_set1_pd(g.h[i]));
            const __m512d h_magnitude = _mm512_set1_pd(std::fabs(g.h[i]));
            const __mmask8 lost = static_cast<__mmask8>(_mm512_cmp_pd_mask(t, zero, _CMP_EQ_OQ) & u_nonzero &
                                                        (coefficient != 0.0 ? 0xff : 0));
            judge.bad = static_cast<__mmask8>(judge.bad | lost | static_cast<__mmask8>(~finite8(d)));
            violation[i] = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(d, zero, _CMP_LE_OQ), d, zero);
            scale[i] = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(h_magnitude, total, _CMP_LT_OQ), h_magnitude, total);
            judge8(judge, violation[i], scale[i], tolerance[i], satisfied[i]);
        }
        const __m512d ax = _mm512_mul_pd(a, x);
        const __m512d bu = _mm512_mul_pd(b, u);
        const __m512d sum = _mm512_add_pd(_mm512_add_pd(offset, ax), bu);
        const __m512d total = _mm512_add_pd(_mm512_add_pd(offset_magnitude, magnitude8(ax)), magnitude8(bu));
        const __m512d d = _mm512_sub_pd(next, sum);
        const __m512d next_magnitude = magnitude8(next);
        const __mmask8 lost = static_cast<__mmask8>(
            (_mm512_cmp_pd_mask(ax, zero, _CMP_EQ_OQ) & a_nonzero & _mm512_cmp_pd_mask(x, zero, _CMP_NEQ_UQ)) |
            (_mm512_cmp_pd_mask(bu, zero, _CMP_EQ_OQ) & b_nonzero & u_nonzero));
        judge.bad = static_cast<__mmask8>(judge.bad | lost | static_cast<__mmask8>(~(finite8(d) & finite8(total))));
        violation[R] = magnitude8(d);
        scale[R] = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(next_magnitude, total, _CMP_LT_OQ), next_magnitude, total);
        judge8(judge, violation[R], scale[R], tolerance[R], satisfied[R]);

        const std::size_t at = target.at + s * S;
        interleave8<S>(c.violation + at, violation);
        interleave8<S>(c.scale + at, scale);
        interleave8<S>(c.tolerance + at, tolerance);
        interleave8<S, true>(c.satisfied + at, satisfied);
        const __m512i stage = _mm512_maskz_set1_epi64(0x55, static_cast<long long>(g.first + s));
        for (std::size_t q = 0; q < 2 * S; ++q) {
            _mm512_storeu_si512(c.site + at + 4 * q, _mm512_add_epi64(sites[q], stage));
        }
    }
    RowFlags tail;
    portable_stages(target, g, tol, whole, tail);
    return RowVerdict{judge.bad == 0 && !tail.bad, judge.violated != 0 || tail.violated};
}

// Four stages at a time; the last stages one at a time.
template <std::size_t S>
ZKT_AVX2 RowVerdict avx2_stages(const RowTarget& target, const ScalarStages& g, Tolerances tol) noexcept {
    constexpr std::size_t R = S - 1;
    const detail::TableColumns& c = *target.columns;
    const __m256d zero = _mm256_setzero_pd();
    Judge4 judge{_mm256_set1_pd(tol.relative), _mm256_set1_pd(tol.absolute), lanes_if(tol.relative != 0.0), zero,
                 zero};
    const __m256d a = _mm256_set1_pd(g.a);
    const __m256d b = _mm256_set1_pd(g.b);
    const __m256d offset = _mm256_set1_pd(g.offset);
    const __m256d offset_magnitude = _mm256_set1_pd(std::fabs(g.offset));
    const __m256d a_nonzero = lanes_if(g.a != 0.0);
    const __m256d b_nonzero = lanes_if(g.b != 0.0);
    // The sites of four stages, stage-major, two to a register, their stages counted from 0.
    __m256i sites[2 * S];
    for (std::size_t q = 0; q < 2 * S; ++q) {
        alignas(32) long long words[4];
        for (std::size_t r = 0; r < 2; ++r) {
            const std::size_t e = 2 * q + r;
            const std::size_t row = e % S;
            words[2 * r] = static_cast<long long>(e / S);
            words[2 * r + 1] =
                static_cast<long long>(row < R ? g.control_code + row * detail::site_index_step : g.dynamics_code);
        }
        sites[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
    }
    const std::size_t whole = g.count / 4 * 4;
    for (std::size_t s = 0; s < whole; s += 4) {
        const __m256d u = _mm256_loadu_pd(g.u + s);
        const __m256d x = _mm256_loadu_pd(g.x + s);
        const __m256d next = _mm256_loadu_pd(g.x + s + 1);
        const __m256d u_nonzero = _mm256_cmp_pd(u, zero, _CMP_NEQ_UQ);
        __m256d violation[S];
        __m256d scale[S];
        __m256d tolerance[S];
        __m256d satisfied[S];
        for (std::size_t i = 0; i < R; ++i) {
            const double coefficient = g.coefficient[i];
            const __m256d t = _mm256_mul_pd(_mm256_set1_pd(coefficient), u);
            const __m256d sum = _mm256_add_pd(zero, t);
            const __m256d total = _mm256_add_pd(zero, magnitude4(t));
            const __m256d d = _mm256_sub_pd(sum, _mm256_set1_pd(g.h[i]));
            const __m256d h_magnitude = _mm256_set1_pd(std::fabs(g.h[i]));
            const __m256d lost =
                _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_EQ_OQ), u_nonzero),
                              lanes_if(coefficient != 0.0));
            judge.bad = _mm256_or_pd(judge.bad, _mm256_or_pd(lost, not4(finite4(d))));
            violation[i] = _mm256_blendv_pd(d, zero, _mm256_cmp_pd(d, zero, _CMP_LE_OQ));
            scale[i] = _mm256_blendv_pd(h_magnitude, total, _mm256_cmp_pd(h_magnitude, total, _CMP_LT_OQ));
            judge4(judge, violation[i], scale[i], tolerance[i], satisfied[i]);
        }
        const __m256d ax = _mm256_mul_pd(a, x);
        const __m256d bu = _mm256_mul_pd(b, u);
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(offset, ax), bu);
        const __m256d total = _mm256_add_pd(_mm256_add_pd(offset_magnitude, magnitude4(ax)), magnitude4(bu));
        const __m256d d = _mm256_sub_pd(next, sum);
        const __m256d next_magnitude = magnitude4(next);
        const __m256d lost = _mm256_or_pd(
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(ax, zero, _CMP_EQ_OQ), a_nonzero),
                          _mm256_cmp_pd(x, zero, _CMP_NEQ_UQ)),
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(bu, zero, _CMP_EQ_OQ), b_nonzero), u_nonzero));
        judge.bad = _mm256_or_pd(judge.bad, _mm256_or_pd(lost, not4(_mm256_and_pd(finite4(d), finite4(total)))));
        violation[R] = magnitude4(d);
        scale[R] = _mm256_blendv_pd(next_magnitude, total, _mm256_cmp_pd(next_magnitude, total, _CMP_LT_OQ));
        judge4(judge, violation[R], scale[R], tolerance[R], satisfied[R]);

        const std::size_t at = target.at + s * S;
        interleave4<S>(c.violation + at, violation);
        interleave4<S>(c.scale + at, scale);
        interleave4<S>(c.tolerance + at, tolerance);
        interleave4<S, true>(c.satisfied + at, satisfied);
        const __m256i stage = _mm256_set_epi64x(0, static_cast<long long>(g.first + s), 0,
                                                static_cast<long long>(g.first + s));
        for (std::size_t q = 0; q < 2 * S; ++q) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.site + at + 2 * q), _mm256_add_epi64(sites[q], stage));
        }
    }
    RowFlags tail;
    portable_stages(target, g, tol, whole, tail);
    return RowVerdict{_mm256_movemask_pd(judge.bad) == 0 && !tail.bad,
                      _mm256_movemask_pd(judge.unsatisfied) != 0 || tail.violated};
}

// The kernel instantiated for S = rows + 1, rows <= scalar_stage_rows.
template <std::size_t... R>
ZKT_AVX512 RowVerdict avx512_dispatch(const RowTarget& target, const ScalarStages& g, Tolerances tol,
                                      std::index_sequence<R...>) noexcept {
    RowVerdict verdict{true, false};
    static_cast<void>(((g.rows == R ? (verdict = avx512_stages<R + 1>(target, g, tol), true) : false) || ...));
    return verdict;
}

template <std::size_t... R>
ZKT_AVX2 RowVerdict avx2_dispatch(const RowTarget& target, const ScalarStages& g, Tolerances tol,
                                  std::index_sequence<R...>) noexcept {
    RowVerdict verdict{true, false};
    static_cast<void>(((g.rows == R ? (verdict = avx2_stages<R + 1>(target, g, tol), true) : false) || ...));
    return verdict;
}

#endif

}  // namespace

RowVerdict scalar_stages(ColumnKernel kernel, const RowTarget& target, const ScalarStages& stages,
                         Tolerances tolerances) noexcept {
#if ZKT_LANE_KERNELS
    // Fewer stages than a register's lanes take the scalar code, without the kernel's set-up.
    if (stages.rows <= scalar_stage_rows && stages.count >= (kernel == ColumnKernel::avx512 ? 8U : 4U)) {
        if (kernel == ColumnKernel::avx512) {
            return avx512_dispatch(target, stages, tolerances, std::make_index_sequence<scalar_stage_rows + 1>());
        }
        if (kernel == ColumnKernel::avx2) {
            return avx2_dispatch(target, stages, tolerances, std::make_index_sequence<scalar_stage_rows + 1>());
        }
    }
#endif
    (void)kernel;
    RowFlags flags;
    portable_stages(target, stages, tolerances, 0, flags);
    return RowVerdict{!flags.bad, flags.violated};
}

}  // namespace zkt::verification::guarded
