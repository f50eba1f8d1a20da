#include <zkt/verification/detail/dense_stages.hpp>

#include <zkt/verification/detail/lane_kernels.hpp>
#include <zkt/verification/residual_table.hpp>

namespace zkt::verification::guarded {
namespace {

using namespace lanes;

// What a row compares its sum with.
enum class Kind { inequality, equality, difference };

#if ZKT_LANE_KERNELS

// The qword lanes of the sites of four rows under the mask of those rows.
constexpr auto site_lanes = [] {
    std::array<unsigned char, 16> t{};
    for (unsigned rows = 0; rows < 16; ++rows) {
        for (unsigned p = 0; p < 4; ++p) t[rows] |= static_cast<unsigned char>(((rows >> p) & 1U) * (3U << (2 * p)));
    }
    return t;
}();

// Rows of blocks [b0, b0 + V) (eight rows each) of M applied to x, added to s and t in the order
// of the columns; lanes of a product of nonzero factors that came out zero are marked in `lost`.
// With `listed`, only the columns list[0 .. listed_count) are taken (a tile's nonzero columns).
template <int V, bool flag, bool listed = false>
ZKT_AVX512 inline void add_blocks8(__m512d* s, __m512d* t, __mmask8& lost, const PackedMatrix& M, std::size_t b0,
                                   const double* x, const std::uint32_t* list = nullptr,
                                   std::size_t listed_count = 0) noexcept {
    const __m512d zero = _mm512_setzero_pd();
    const double* base = M.columns + 8 * b0;
    // Local copies, which the compiler keeps in registers over the loop.
    __m512d sum[V];
    __m512d total[V];
    for (int b = 0; b < V; ++b) {
        sum[b] = s[b];
        total[b] = t[b];
    }
    __mmask8 lanes_lost = 0;
    const std::size_t columns = listed ? listed_count : M.cols;
    for (std::size_t q = 0; q < columns; ++q) {
        const std::size_t j = listed ? list[q] : q;
        const __m512d v = _mm512_set1_pd(x[j]);
        const double* column = base + j * M.padded;
        __mmask8 v_nonzero = 0;
        if constexpr (flag) v_nonzero = _mm512_cmp_pd_mask(v, zero, _CMP_NEQ_UQ);
        for (int b = 0; b < V; ++b) {
            const __m512d a = _mm512_loadu_pd(column + 8 * b);
            const __m512d p = _mm512_mul_pd(a, v);
            sum[b] = _mm512_add_pd(sum[b], p);
            total[b] = _mm512_add_pd(total[b], magnitude8(p));
            if constexpr (flag) {
                lanes_lost = static_cast<__mmask8>(lanes_lost | (_mm512_cmp_pd_mask(p, zero, _CMP_EQ_OQ) &
                                                                 _mm512_cmp_pd_mask(a, zero, _CMP_NEQ_UQ) & v_nonzero));
            }
        }
    }
    for (int b = 0; b < V; ++b) {
        s[b] = sum[b];
        t[b] = total[b];
    }
    lost = static_cast<__mmask8>(lost | lanes_lost);
}

template <int V>
ZKT_AVX512 inline void add_blocks8(__m512d* s, __m512d* t, __mmask8& lost, const PackedMatrix& M, std::size_t b0,
                                   const double* x) noexcept {
    if (M.flag_underflow) {
        add_blocks8<V, true>(s, t, lost, M, b0, x);
    } else {
        add_blocks8<V, false>(s, t, lost, M, b0, x);
    }
}

// Eight rows finished as row_finish does, the lanes under `valid` written at c[at ...].
// Inlined, so that the judge stays in registers over a stage's blocks.
template <Kind kind>
[[gnu::always_inline]] ZKT_AVX512 inline void finish8(const detail::TableColumns& c, std::size_t at, __mmask8 valid,
                                                      __m512d value, __m512d sum, __m512d total, std::uint64_t stage,
                                                      std::uint64_t code, Judge8& j) noexcept {
    const __m512d zero = _mm512_setzero_pd();
    const __m512d m = magnitude8(value);
    const __m512d scale = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(m, total, _CMP_LT_OQ), m, total);
    __m512d d;
    __m512d violation;
    if constexpr (kind == Kind::difference) {
        d = _mm512_sub_pd(value, sum);
        violation = magnitude8(d);
    } else {
        d = _mm512_sub_pd(sum, value);
        violation = kind == Kind::equality ? magnitude8(d)
                                           : _mm512_mask_blend_pd(_mm512_cmp_pd_mask(d, zero, _CMP_LE_OQ), d, zero);
    }
    const __m512d relative = _mm512_mul_pd(j.relative_tolerance, scale);
    const __m512d tolerance = _mm512_add_pd(relative, j.absolute_tolerance);
    const __mmask8 satisfied = _mm512_cmp_pd_mask(tolerance, violation, _CMP_GE_OQ);
    const __mmask8 bounded = finite8(d) & finite8(total) &
                             finite8(_mm512_add_pd(_mm512_add_pd(tolerance, violation), scale));
    const __mmask8 underflowed = static_cast<__mmask8>(_mm512_cmp_pd_mask(relative, zero, _CMP_EQ_OQ) &
                                                       _mm512_cmp_pd_mask(scale, zero, _CMP_NEQ_UQ) &
                                                       j.relative_nonzero);
    j.bad = static_cast<__mmask8>(j.bad | ((static_cast<__mmask8>(~bounded) | underflowed) & valid));
    j.violated = static_cast<__mmask8>(j.violated | (static_cast<__mmask8>(~satisfied) & valid));
    const __m512i verdicts = _mm512_maskz_mov_epi64(satisfied, _mm512_set1_epi64(1));
    if (valid == 0xff) {
        _mm512_storeu_pd(c.violation + at, violation);
        _mm512_storeu_pd(c.scale + at, scale);
        _mm512_storeu_pd(c.tolerance + at, tolerance);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(c.satisfied + at), _mm512_cvtepi64_epi8(verdicts));
    } else {
        _mm512_mask_storeu_pd(c.violation + at, valid, violation);
        _mm512_mask_storeu_pd(c.scale + at, valid, scale);
        _mm512_mask_storeu_pd(c.tolerance + at, valid, tolerance);
        _mm512_mask_cvtepi64_storeu_epi8(c.satisfied + at, valid, verdicts);
    }
    const long long step = static_cast<long long>(detail::site_index_step);
    const __m512i codes = _mm512_set1_epi64(static_cast<long long>(code));
    const __m512i stages = _mm512_set1_epi64(static_cast<long long>(stage));
    const __m512i low = _mm512_mask_blend_epi64(
        0x55, _mm512_add_epi64(codes, _mm512_set_epi64(3 * step, 0, 2 * step, 0, step, 0, 0, 0)), stages);
    const __m512i high = _mm512_mask_blend_epi64(
        0x55, _mm512_add_epi64(codes, _mm512_set_epi64(7 * step, 0, 6 * step, 0, 5 * step, 0, 4 * step, 0)), stages);
    if (valid == 0xff) {
        _mm512_storeu_si512(c.site + at, low);
        _mm512_storeu_si512(c.site + at + 4, high);
        return;
    }
    _mm512_mask_storeu_epi64(c.site + at, site_lanes[valid & 15U], low);
    _mm512_mask_storeu_epi64(c.site + at + 4, site_lanes[(valid >> 4) & 15U], high);
}

ZKT_AVX512 inline __mmask8 valid8(std::size_t rows, std::size_t first_row) noexcept {
    const std::size_t left = rows - first_row;
    return left >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1U << left) - 1U);
}

// Rows of blocks [b0, b0 + V) of one group of rows: summed from `start` (or zero) over M1 x1 and,
// if given, M2 x2, compared with `value`, written at c[at + 8 b0 ...].
template <int V, Kind kind>
ZKT_AVX512 inline void blocks8(const detail::TableColumns& c, std::size_t at, std::size_t rows, std::size_t b0,
                               const PackedMatrix& M1, const double* x1, const PackedMatrix* M2, const double* x2,
                               const double* start, const double* value, std::uint64_t stage, std::uint64_t code,
                               Judge8& j) noexcept {
    __m512d s[V];
    __m512d t[V];
    for (int b = 0; b < V; ++b) {
        if (start != nullptr) {
            const __m512d o = _mm512_maskz_loadu_pd(valid8(rows, 8 * (b0 + b)), start + 8 * (b0 + b));
            s[b] = o;
            t[b] = magnitude8(o);
        } else {
            s[b] = _mm512_setzero_pd();
            t[b] = _mm512_setzero_pd();
        }
    }
    __mmask8 lost = 0;
    add_blocks8<V>(s, t, lost, M1, b0, x1);
    if (M2 != nullptr) add_blocks8<V>(s, t, lost, *M2, b0, x2);
    j.bad = static_cast<__mmask8>(j.bad | lost);
    for (int b = 0; b < V; ++b) {
        const std::size_t row = 8 * (b0 + b);
        const __mmask8 valid = valid8(rows, row);
        finish8<kind>(c, at + row, valid, _mm512_maskz_loadu_pd(valid, value + row), s[b], t[b], stage,
                      code + row * detail::site_index_step, j);
    }
}

// Set rows (summed from +0) of a matrix with tiles, a block of eight at a time over its nonzero
// columns.
template <Kind kind>
ZKT_AVX512 inline void tiled_group8(const detail::TableColumns& c, std::size_t at, std::size_t rows,
                                    const PackedMatrix& M, const double* x, const double* value, std::uint64_t stage,
                                    std::uint64_t code, Judge8& j) noexcept {
    const std::size_t blocks = (rows + 7) / 8;
    for (std::size_t b = 0; b < blocks; ++b) {
        __m512d s[1] = {_mm512_setzero_pd()};
        __m512d t[1] = {_mm512_setzero_pd()};
        __mmask8 lost = 0;
        const std::uint32_t* list = M.tiles + M.tiles[b];
        const std::size_t count = M.tiles[b + 1] - M.tiles[b];
        if (M.flag_underflow) {
            add_blocks8<1, true, true>(s, t, lost, M, b, x, list, count);
        } else {
            add_blocks8<1, false, true>(s, t, lost, M, b, x, list, count);
        }
        j.bad = static_cast<__mmask8>(j.bad | lost);
        const std::size_t row = 8 * b;
        const __mmask8 valid = valid8(rows, row);
        finish8<kind>(c, at + row, valid, _mm512_maskz_loadu_pd(valid, value + row), s[0], t[0], stage,
                      code + row * detail::site_index_step, j);
    }
}

// Set rows (summed from +0) of one nonzero coefficient at most, a block of eight at a time from
// a gather of their columns' values.
template <Kind kind>
ZKT_AVX512 inline void entries_group8(const detail::TableColumns& c, std::size_t at, std::size_t rows,
                                      const PackedMatrix& M, const double* x, const double* value, std::uint64_t stage,
                                      std::uint64_t code, Judge8& j) noexcept {
    const __m512d zero = _mm512_setzero_pd();
    // Up to sixteen values are held in two registers and picked by a permutation, which is much
    // faster than a gather from memory.
    const bool held = M.cols <= 16;
    __m512d x_low = zero;
    __m512d x_high = zero;
    if (held) {
        x_low = _mm512_maskz_loadu_pd(valid8(M.cols, 0), x);
        if (M.cols > 8) x_high = _mm512_maskz_loadu_pd(valid8(M.cols, 8), x + 8);
    }
    const std::size_t blocks = (rows + 7) / 8;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t row = 8 * b;
        const __m256i columns = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(M.entry_columns + row));
        const __m512d a = _mm512_loadu_pd(M.entry_values + row);
        const __m512d v = held ? _mm512_permutex2var_pd(x_low, _mm512_cvtepu32_epi64(columns), x_high)
                               : _mm512_i32gather_pd(columns, x, 8);
        const __m512d p = _mm512_mul_pd(a, v);
        const __m512d s = _mm512_add_pd(zero, p);
        const __m512d t = _mm512_add_pd(zero, magnitude8(p));
        if (M.flag_underflow) {
            j.bad = static_cast<__mmask8>(j.bad | (_mm512_cmp_pd_mask(p, zero, _CMP_EQ_OQ) &
                                                   _mm512_cmp_pd_mask(a, zero, _CMP_NEQ_UQ) &
                                                   _mm512_cmp_pd_mask(v, zero, _CMP_NEQ_UQ) & valid8(rows, row)));
        }
        const __mmask8 valid = valid8(rows, row);
        finish8<kind>(c, at + row, valid, _mm512_maskz_loadu_pd(valid, value + row), s, t, stage,
                      code + row * detail::site_index_step, j);
    }
}

// One group of rows in blocks of 32, 16 and 8 rows.
template <Kind kind>
ZKT_AVX512 inline void group8(const detail::TableColumns& c, std::size_t at, std::size_t rows, const PackedMatrix& M1,
                              const double* x1, const PackedMatrix* M2, const double* x2, const double* start,
                              const double* value, std::uint64_t stage, std::uint64_t code, Judge8& j) noexcept {
    // A matrix with zero tiles skips them (which measures faster than single entries); one
    // without, whose rows have one coefficient each, reads those alone.
    if (M1.tiles != nullptr && M2 == nullptr && start == nullptr) {
        tiled_group8<kind>(c, at, rows, M1, x1, value, stage, code, j);
        return;
    }
    if (M1.entry_columns != nullptr && M2 == nullptr && start == nullptr) {
        entries_group8<kind>(c, at, rows, M1, x1, value, stage, code, j);
        return;
    }
    const std::size_t blocks = (rows + 7) / 8;
    std::size_t b = 0;
    for (; blocks - b >= 4; b += 4) blocks8<4, kind>(c, at, rows, b, M1, x1, M2, x2, start, value, stage, code, j);
    if (blocks - b >= 2) {
        blocks8<2, kind>(c, at, rows, b, M1, x1, M2, x2, start, value, stage, code, j);
        b += 2;
    }
    if (blocks - b >= 1) blocks8<1, kind>(c, at, rows, b, M1, x1, M2, x2, start, value, stage, code, j);
}

ZKT_AVX512 RowVerdict avx512_stages(const RowTarget& target, const DenseStages& g, Tolerances tol) noexcept {
    const detail::TableColumns& c = *target.columns;
    Judge8 judge{_mm512_set1_pd(tol.relative), _mm512_set1_pd(tol.absolute),
                 static_cast<__mmask8>(tol.relative != 0.0 ? 0xff : 0), 0, 0};
    const std::size_t per_stage = g.H.rows + g.Aeq.rows + g.n;
    for (std::size_t s = 0; s < g.count; ++s) {
        const std::uint64_t stage = g.first + s;
        const std::size_t at = target.at + s * per_stage;
        const double* x = g.x + s * g.n;
        const double* u = g.u + s * g.m;
        if (g.H.rows != 0) {
            group8<Kind::inequality>(c, at, g.H.rows, g.H, u, nullptr, nullptr, nullptr, g.h, stage, g.inequality_code,
                                     judge);
        }
        if (g.Aeq.rows != 0) {
            group8<Kind::equality>(c, at + g.H.rows, g.Aeq.rows, g.Aeq, u, nullptr, nullptr, nullptr, g.b, stage,
                                   g.equality_code, judge);
        }
        group8<Kind::difference>(c, at + g.H.rows + g.Aeq.rows, g.n, g.A, x, &g.B, u, g.offset, x + g.n, stage,
                                 g.dynamics_code, judge);
    }
    return RowVerdict{judge.bad == 0, judge.violated != 0};
}

// The same with four rows to a register (AVX2): masked loads and stores by sign bits.
ZKT_AVX2 inline __m256i valid4(std::size_t rows, std::size_t first_row) noexcept {
    const long long left = static_cast<long long>(rows - first_row);
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(left), _mm256_set_epi64x(3, 2, 1, 0));
}

template <int V, bool flag, bool listed = false>
ZKT_AVX2 inline void add_blocks4(__m256d* s, __m256d* t, __m256d& lost, const PackedMatrix& M, std::size_t b0,
                                 const double* x, const std::uint32_t* list = nullptr,
                                 std::size_t listed_count = 0) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const double* base = M.columns + 4 * b0;
    // Local copies, which the compiler keeps in registers over the loop.
    __m256d sum[V];
    __m256d total[V];
    for (int b = 0; b < V; ++b) {
        sum[b] = s[b];
        total[b] = t[b];
    }
    __m256d lanes_lost = zero;
    const std::size_t columns = listed ? listed_count : M.cols;
    for (std::size_t q = 0; q < columns; ++q) {
        const std::size_t j = listed ? list[q] : q;
        const __m256d v = _mm256_broadcast_sd(x + j);
        const double* column = base + j * M.padded;
        __m256d v_nonzero = zero;
        if constexpr (flag) v_nonzero = _mm256_cmp_pd(v, zero, _CMP_NEQ_UQ);
        for (int b = 0; b < V; ++b) {
            const __m256d a = _mm256_loadu_pd(column + 4 * b);
            const __m256d p = _mm256_mul_pd(a, v);
            sum[b] = _mm256_add_pd(sum[b], p);
            total[b] = _mm256_add_pd(total[b], _mm256_and_pd(p, magnitude));
            if constexpr (flag) {
                lanes_lost = _mm256_or_pd(lanes_lost, _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(p, zero, _CMP_EQ_OQ),
                                                                                  _mm256_cmp_pd(a, zero, _CMP_NEQ_UQ)),
                                                                    v_nonzero));
            }
        }
    }
    for (int b = 0; b < V; ++b) {
        s[b] = sum[b];
        t[b] = total[b];
    }
    lost = _mm256_or_pd(lost, lanes_lost);
}

template <int V>
ZKT_AVX2 inline void add_blocks4(__m256d* s, __m256d* t, __m256d& lost, const PackedMatrix& M, std::size_t b0,
                                 const double* x) noexcept {
    if (M.flag_underflow) {
        add_blocks4<V, true>(s, t, lost, M, b0, x);
    } else {
        add_blocks4<V, false>(s, t, lost, M, b0, x);
    }
}

template <Kind kind>
ZKT_AVX2 inline void finish4(const detail::TableColumns& c, std::size_t at, __m256i valid,
                                                    __m256d value, __m256d sum, __m256d total, std::uint64_t stage,
                                                    std::uint64_t code, Judge4& j) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d m = magnitude4(value);
    const __m256d scale = _mm256_blendv_pd(m, total, _mm256_cmp_pd(m, total, _CMP_LT_OQ));
    __m256d d;
    __m256d violation;
    if constexpr (kind == Kind::difference) {
        d = _mm256_sub_pd(value, sum);
        violation = magnitude4(d);
    } else {
        d = _mm256_sub_pd(sum, value);
        violation = kind == Kind::equality ? magnitude4(d)
                                           : _mm256_blendv_pd(d, zero, _mm256_cmp_pd(d, zero, _CMP_LE_OQ));
    }
    const __m256d relative = _mm256_mul_pd(j.relative_tolerance, scale);
    const __m256d tolerance = _mm256_add_pd(relative, j.absolute_tolerance);
    const __m256d satisfied = _mm256_cmp_pd(tolerance, violation, _CMP_GE_OQ);
    const __m256d bounded = _mm256_and_pd(_mm256_and_pd(finite4(d), finite4(total)),
                                          finite4(_mm256_add_pd(_mm256_add_pd(tolerance, violation), scale)));
    const __m256d underflowed = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(relative, zero, _CMP_EQ_OQ), _mm256_cmp_pd(scale, zero, _CMP_NEQ_UQ)),
        j.relative_nonzero);
    const __m256d lanes = _mm256_castsi256_pd(valid);
    j.bad = _mm256_or_pd(j.bad, _mm256_and_pd(_mm256_or_pd(not4(bounded), underflowed), lanes));
    j.unsatisfied = _mm256_or_pd(j.unsatisfied, _mm256_and_pd(not4(satisfied), lanes));
    const int rows = _mm256_movemask_pd(lanes);
    const std::uint32_t bytes = verdict_bytes[static_cast<std::size_t>(_mm256_movemask_pd(satisfied))];
    const long long step = static_cast<long long>(detail::site_index_step);
    const __m256i codes = _mm256_set1_epi64x(static_cast<long long>(code));
    const __m256i stages = _mm256_set1_epi64x(static_cast<long long>(stage));
    // Sites of rows 0, 1 in one register and rows 2, 3 in the next.
    const __m256i first = _mm256_blend_epi32(_mm256_add_epi64(codes, _mm256_set_epi64x(step, 0, 0, 0)), stages, 0x33);
    const __m256i second =
        _mm256_blend_epi32(_mm256_add_epi64(codes, _mm256_set_epi64x(3 * step, 0, 2 * step, 0)), stages, 0x33);
    if (rows == 0xf) {
        // Plain stores for a whole block: masked ones are slow on some processors.
        _mm256_storeu_pd(c.violation + at, violation);
        _mm256_storeu_pd(c.scale + at, scale);
        _mm256_storeu_pd(c.tolerance + at, tolerance);
        std::memcpy(c.satisfied + at, &bytes, 4);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.site + at), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.site + at + 2), second);
        return;
    }
    _mm256_maskstore_pd(c.violation + at, valid, violation);
    _mm256_maskstore_pd(c.scale + at, valid, scale);
    _mm256_maskstore_pd(c.tolerance + at, valid, tolerance);
    for (int p = 0; p < 4 && ((rows >> p) & 1) != 0; ++p) {
        c.satisfied[at + static_cast<std::size_t>(p)] = ((bytes >> (8 * p)) & 1U) != 0;
    }
    const __m256i pair_mask_low = _mm256_unpacklo_epi64(valid, valid);   // rows 0 and 2, each twice
    const __m256i pair_mask_high = _mm256_unpackhi_epi64(valid, valid);  // rows 1 and 3
    _mm256_maskstore_epi64(reinterpret_cast<long long*>(c.site + at),
                           _mm256_permute2x128_si256(pair_mask_low, pair_mask_high, 0x20), first);
    _mm256_maskstore_epi64(reinterpret_cast<long long*>(c.site + at + 2),
                           _mm256_permute2x128_si256(pair_mask_low, pair_mask_high, 0x31), second);
}

template <int V, Kind kind>
ZKT_AVX2 inline void blocks4(const detail::TableColumns& c, std::size_t at, std::size_t rows, std::size_t b0,
                             const PackedMatrix& M1, const double* x1, const PackedMatrix* M2, const double* x2,
                             const double* start, const double* value, std::uint64_t stage, std::uint64_t code,
                             Judge4& j) noexcept {
    __m256d s[V];
    __m256d t[V];
    for (int b = 0; b < V; ++b) {
        if (start != nullptr) {
            const __m256d o = _mm256_maskload_pd(start + 4 * (b0 + b), valid4(rows, 4 * (b0 + b)));
            s[b] = o;
            t[b] = magnitude4(o);
        } else {
            s[b] = _mm256_setzero_pd();
            t[b] = _mm256_setzero_pd();
        }
    }
    __m256d lost = _mm256_setzero_pd();
    add_blocks4<V>(s, t, lost, M1, b0, x1);
    if (M2 != nullptr) add_blocks4<V>(s, t, lost, *M2, b0, x2);
    j.bad = _mm256_or_pd(j.bad, lost);
    for (int b = 0; b < V; ++b) {
        const std::size_t row = 4 * (b0 + b);
        const __m256i valid = valid4(rows, row);
        finish4<kind>(c, at + row, valid, _mm256_maskload_pd(value + row, valid), s[b], t[b], stage,
                      code + row * detail::site_index_step, j);
    }
}

// Set rows of a matrix with tiles, a block of four at a time over the nonzero columns of its
// group of eight.
template <Kind kind>
ZKT_AVX2 inline void tiled_group4(const detail::TableColumns& c, std::size_t at, std::size_t rows,
                                  const PackedMatrix& M, const double* x, const double* value, std::uint64_t stage,
                                  std::uint64_t code, Judge4& j) noexcept {
    const std::size_t blocks = (rows + 3) / 4;
    for (std::size_t b = 0; b < blocks; ++b) {
        __m256d s[1] = {_mm256_setzero_pd()};
        __m256d t[1] = {_mm256_setzero_pd()};
        __m256d lost = _mm256_setzero_pd();
        const std::uint32_t* list = M.tiles + M.tiles[b / 2];
        const std::size_t count = M.tiles[b / 2 + 1] - M.tiles[b / 2];
        if (M.flag_underflow) {
            add_blocks4<1, true, true>(s, t, lost, M, b, x, list, count);
        } else {
            add_blocks4<1, false, true>(s, t, lost, M, b, x, list, count);
        }
        j.bad = _mm256_or_pd(j.bad, lost);
        const std::size_t row = 4 * b;
        const __m256i valid = valid4(rows, row);
        finish4<kind>(c, at + row, valid, _mm256_maskload_pd(value + row, valid), s[0], t[0], stage,
                      code + row * detail::site_index_step, j);
    }
}

template <Kind kind>
ZKT_AVX2 inline void group4(const detail::TableColumns& c, std::size_t at, std::size_t rows, const PackedMatrix& M1,
                            const double* x1, const PackedMatrix* M2, const double* x2, const double* start,
                            const double* value, std::uint64_t stage, std::uint64_t code, Judge4& j) noexcept {
    // Single entries are not read here: a gather or a permutation of four values per block
    // measured slower than the columns themselves.
    if (M1.tiles != nullptr && M2 == nullptr && start == nullptr) {
        tiled_group4<kind>(c, at, rows, M1, x1, value, stage, code, j);
        return;
    }
    const std::size_t blocks = (rows + 3) / 4;
    std::size_t b = 0;
    for (; blocks - b >= 4; b += 4) blocks4<4, kind>(c, at, rows, b, M1, x1, M2, x2, start, value, stage, code, j);
    if (blocks - b >= 2) {
        blocks4<2, kind>(c, at, rows, b, M1, x1, M2, x2, start, value, stage, code, j);
        b += 2;
    }
    if (blocks - b >= 1) blocks4<1, kind>(c, at, rows, b, M1, x1, M2, x2, start, value, stage, code, j);
}

ZKT_AVX2 RowVerdict avx2_stages(const RowTarget& target, const DenseStages& g, Tolerances tol) noexcept {
    const detail::TableColumns& c = *target.columns;
    const __m256d zero = _mm256_setzero_pd();
    Judge4 judge{_mm256_set1_pd(tol.relative), _mm256_set1_pd(tol.absolute), lanes_if(tol.relative != 0.0), zero,
                 zero};
    const std::size_t per_stage = g.H.rows + g.Aeq.rows + g.n;
    for (std::size_t s = 0; s < g.count; ++s) {
        const std::uint64_t stage = g.first + s;
        const std::size_t at = target.at + s * per_stage;
        const double* x = g.x + s * g.n;
        const double* u = g.u + s * g.m;
        if (g.H.rows != 0) {
            group4<Kind::inequality>(c, at, g.H.rows, g.H, u, nullptr, nullptr, nullptr, g.h, stage, g.inequality_code,
                                     judge);
        }
        if (g.Aeq.rows != 0) {
            group4<Kind::equality>(c, at + g.H.rows, g.Aeq.rows, g.Aeq, u, nullptr, nullptr, nullptr, g.b, stage,
                                   g.equality_code, judge);
        }
        group4<Kind::difference>(c, at + g.H.rows + g.Aeq.rows, g.n, g.A, x, &g.B, u, g.offset, x + g.n, stage,
                                 g.dynamics_code, judge);
    }
    return RowVerdict{_mm256_movemask_pd(judge.bad) == 0, _mm256_movemask_pd(judge.unsatisfied) != 0};
}

#endif

}  // namespace

bool dense_stages_available(ColumnKernel kernel) noexcept {
    return ZKT_LANE_KERNELS != 0 && kernel != ColumnKernel::portable;
}

RowVerdict dense_stages(ColumnKernel kernel, const RowTarget& target, const DenseStages& stages,
                        Tolerances tolerances) noexcept {
#if ZKT_LANE_KERNELS
    if (kernel == ColumnKernel::avx512) return avx512_stages(target, stages, tolerances);
    return avx2_stages(target, stages, tolerances);
#else
    (void)kernel, (void)target, (void)stages, (void)tolerances;
    return RowVerdict{false, false};
#endif
}

}  // namespace zkt::verification::guarded
