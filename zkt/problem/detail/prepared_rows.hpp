#pragma once

// What a verification's row sums can be given once per problem rather than on every call, made
// by resolve_problem and kept, immutable, in the resolved problem: for each dense matrix the
// dynamics and the stage sets apply, the smallest nonzero coefficient magnitude (which rules
// out underflowed products for whole rows at once) and, within a memory budget, a copy of its
// coefficients column by column, each column's rows contiguous and padded to a multiple of
// eight rows with zeros, which the vector kernels read without rearranging them; and, for a copy
// of which most tiles (eight rows of one column) are zero, the nonzero columns of each group of
// eight rows, so that sums over rows starting from +0 can skip the exact zeros; and for a set's
// matrix of which no row has more than one nonzero coefficient (a box, bounds on single
// coordinates), each row's one column and coefficient, which those sums need alone.

#include <zkt/model/model_handle.hpp>
#include <zkt/numeric/detail/matrix_rows.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/problem/detail/stage_runs.hpp>
#include <zkt/sets/representation.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace zkt::problem::detail {

// Rows of the packed copies come in groups of this many.
inline constexpr std::uint64_t packed_row_group = 8;

// One matrix as the row sums read it.
struct PreparedMatrix {
    // Where its column-major copy starts in PreparedRows::packed, plus one; 0 when it has none
    // (a sparse matrix, one past the budget, or one with fewer than packed_min_rows rows).
    std::uint64_t packed_at = 0;
    // The smallest nonzero |coefficient|; +infinity when there is none.
    double smallest = std::numeric_limits<double>::infinity();
    // Where its tiles start in PreparedRows::tiles, plus one; 0 when it has none (no copy, or
    // too few zero tiles to be worth skipping).
    std::uint64_t tiles_at = 0;
    // Where its rows' single entries start in PreparedRows::entry_columns_ and entry_values_, plus
    // one; 0 when it has none (no copy, or a row with two nonzero coefficients).
    std::uint64_t entries_at = 0;
};

// Matrices with fewer rows are summed by the scalar code, which needs no copy.
inline constexpr std::uint64_t packed_min_rows = 4;

// The rows of a padded copy: rows rounded up to a multiple of packed_row_group.
constexpr std::uint64_t padded_rows(std::uint64_t rows) noexcept {
    return (rows + packed_row_group - 1) / packed_row_group * packed_row_group;
}

struct PreparedDynamics {
    PreparedMatrix A;
    PreparedMatrix B;
    PreparedMatrix E;
};

// An H-polyhedron of the stage sets, keyed by the address of its HPolyhedronData.
struct PreparedSet {
    const void* key = nullptr;
    PreparedMatrix H;
    PreparedMatrix A;
};

// A dense H-polyhedron of the stage sets as the verifier's fast paths read it, described once
// per problem rather than on every verification: its rows, right-hand sides and the copies
// made of its matrices (null where none was made).
struct PreparedSetRows {
    const void* key = nullptr;  // its HPolyhedronData
    std::uint64_t rows = 0;     // inequality rows plus equality rows
    numeric::detail::MatrixRows inequalities{};
    numeric::detail::MatrixRows equalities{};
    std::span<const double> h;
    std::span<const double> b;
    const double* inequality_columns = nullptr;
    const double* equality_columns = nullptr;
    const std::uint32_t* inequality_tiles = nullptr;
    const std::uint32_t* equality_tiles = nullptr;
    const std::uint32_t* inequality_entry_columns = nullptr;
    const double* inequality_entry_values = nullptr;
    const std::uint32_t* equality_entry_columns = nullptr;
    const double* equality_entry_values = nullptr;
    double inequality_smallest = 0.0;
    double equality_smallest = 0.0;
};

// Sets described whole, at most: a problem commonly has one control set and one state set,
// and one may have a set of its own at every stage, which is then described per verification.
inline constexpr std::size_t described_sets_limit = 4;
// Transitions whose dynamics are described one by one, at most, when they have their own.
inline constexpr std::uint64_t described_stages_limit = 8;

class PreparedRows {
public:
    PreparedRows() = default;
    // The descriptions point into the copies: moving keeps them valid, copying would not.
    PreparedRows(PreparedRows&&) noexcept = default;
    PreparedRows& operator=(PreparedRows&&) noexcept = default;
    PreparedRows(const PreparedRows&) = delete;
    PreparedRows& operator=(const PreparedRows&) = delete;

    // The dynamics of transition k, or null when they were not prepared (per-stage dynamics
    // past the budget).
    const PreparedDynamics* dynamics(std::uint64_t k) const noexcept {
        if (dynamics_.empty()) return nullptr;
        return shared_ ? &dynamics_.front() : (k < dynamics_.size() ? &dynamics_[k] : nullptr);
    }

    // The rows of the dynamics of transition k (A, B and E), or null when they were not
    // described: dynamics shared by every transition are, and those of each transition of a
    // problem of at most described_stages_limit transitions.
    const std::array<numeric::detail::MatrixRows, 3>* dynamics_rows(std::uint64_t k) const noexcept {
        if (dynamics_rows_.empty()) return nullptr;
        return dynamics_rows_.size() == 1 ? &dynamics_rows_.front()
                                          : (k < dynamics_rows_.size() ? &dynamics_rows_[k] : nullptr);
    }

    // The description of the dense H-polyhedron with this data, or null (one of no stage run,
    // a sparse one, or one past described_sets_limit).
    const PreparedSetRows* set_rows(const void* key) const noexcept {
        for (const PreparedSetRows& s : set_rows_) {
            if (s.key == key) return &s;
        }
        return nullptr;
    }

    // The H-polyhedron with this data, or null (one of no stage run, or with neither matrix
    // copied: what the row sums read of a set is its copies).
    const PreparedSet* set(const void* key) const noexcept;

    // The column-major copy of a prepared matrix, or null.
    const double* columns(const PreparedMatrix& matrix) const noexcept {
        return matrix.packed_at == 0 ? nullptr : packed_.data() + (matrix.packed_at - 1);
    }

    // The tiles of a prepared matrix, or null: for each group g of packed_row_group rows, the
    // columns in which any of its rows has a nonzero coefficient, ascending, are
    // tiles[tiles[g]] .. tiles[tiles[g + 1] - 1] (a group's other columns hold only zeros).
    const std::uint32_t* tiles(const PreparedMatrix& matrix) const noexcept {
        return matrix.tiles_at == 0 ? nullptr : tiles_.data() + (matrix.tiles_at - 1);
    }

    // The single entries of a prepared matrix's rows, or null: row i (of padded_rows(rows), the
    // rows past the last and the rows of zeros with column 0 and coefficient 0) has its only
    // nonzero coefficient entry_values(m)[i] in column entry_columns(m)[i].
    const std::uint32_t* entry_columns(const PreparedMatrix& matrix) const noexcept {
        return matrix.entries_at == 0 ? nullptr : entry_columns_.data() + (matrix.entries_at - 1);
    }
    const double* entry_values(const PreparedMatrix& matrix) const noexcept {
        return matrix.entries_at == 0 ? nullptr : entry_values_.data() + (matrix.entries_at - 1);
    }

    // Bytes the preparation holds.
    std::uint64_t bytes() const noexcept;

    friend PreparedRows prepare_rows(const zkt::model::ModelHandle& model, const StageDomainRuns& runs,
                                     std::uint64_t budget);

private:
    std::vector<double> packed_;
    std::vector<std::uint32_t> tiles_;
    std::vector<std::uint32_t> entry_columns_;
    std::vector<double> entry_values_;
    std::vector<PreparedDynamics> dynamics_;  // one when shared, else one per transition
    bool shared_ = true;
    std::vector<PreparedSet> sets_;  // sorted by key
    // One when the dynamics are shared, else one per transition (or none past the limit).
    std::vector<std::array<numeric::detail::MatrixRows, 3>> dynamics_rows_;
    std::vector<PreparedSetRows> set_rows_;  // in the order the runs first meet them
};

// The preparation of a resolved problem's model and stage sets, holding at most `budget` bytes
// (resolution gives it a quarter of the problem's numbers): the sets first, then shared
// dynamics, then per-stage dynamics; a matrix whose copy would pass the budget keeps only its
// smallest magnitude, and per-stage dynamics are prepared only when their coefficients are few
// (8 MiB) and their records alone stay within the budget.
PreparedRows prepare_rows(const zkt::model::ModelHandle& model, const StageDomainRuns& runs, std::uint64_t budget);

// The description of a dense H-polyhedron `h` whose matrices have the rows H and A, with the
// copies `rows` made of them.
PreparedSetRows describe_set_rows(const PreparedRows& rows, const sets::HPolyhedronData& h,
                                  const numeric::detail::MatrixRows& H, const numeric::detail::MatrixRows& A);

// The bytes of a problem's numbers that the budget is measured against: the dynamics'
// coefficients and offsets, counted once when shared.
std::uint64_t dynamics_bytes(const zkt::model::ModelHandle& model) noexcept;

}  // namespace zkt::problem::detail
