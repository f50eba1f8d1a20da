#include <zkt/problem/detail/prepared_rows.hpp>

#include <zkt/sets/representation.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

namespace zkt::problem::detail {
namespace {

// The dense storage of a matrix, or null for a sparse one.
const numeric::detail::DenseData* dense_of(const numeric::MatrixHandle& matrix) noexcept {
    if (!matrix) return nullptr;
    return std::get_if<numeric::detail::DenseData>(&matrix.storage()->data);
}

double smallest_of(const numeric::MatrixHandle& matrix) noexcept {
    double smallest = std::numeric_limits<double>::infinity();
    if (!matrix) return smallest;
    const auto& data = matrix.storage()->data;
    const std::span<const double> values = std::holds_alternative<numeric::detail::DenseData>(data)
                                               ? std::get<numeric::detail::DenseData>(data).values.span()
                                               : std::get<numeric::detail::CsrData>(data).values.span();
    for (const double v : values) {
        const double magnitude = v == 0.0 ? smallest : std::fabs(v);
        smallest = magnitude < smallest ? magnitude : smallest;
    }
    return smallest;
}

std::uint64_t matrix_bytes(const numeric::MatrixHandle& matrix) noexcept {
    return matrix ? 8 * matrix.rows() * matrix.cols() : 0;
}

// Per-stage dynamics are prepared only up to this many bytes of coefficients: a larger problem
// would pay a pass over all of them at resolution, which reads its dynamics once anyway to hash
// them, for a gain only in its verifications' set-up.
constexpr std::uint64_t per_stage_scan_limit = std::uint64_t{8} << 20;

// Collects the copies to make, then makes them into one list.
class Packer {
public:
    explicit Packer(std::uint64_t budget) noexcept : budget_(budget) {}

    // The matrix's smallest magnitude, and a place for its copy if it has one and the budget
    // allows.
    PreparedMatrix add(const numeric::MatrixHandle& matrix) {
        PreparedMatrix prepared;
        prepared.smallest = smallest_of(matrix);
        const numeric::detail::DenseData* dense = dense_of(matrix);
        if (dense == nullptr || dense->rows < packed_min_rows || dense->cols == 0) return prepared;
        const std::uint64_t size = padded_rows(dense->rows) * dense->cols;
        if (8 * size > budget_ - used_ || size > budget_) return prepared;
        used_ += 8 * size;
        prepared.packed_at = pending_size_ + 1;
        pending_.push_back(Pending{dense, pending_size_});
        pending_size_ += size;
        return prepared;
    }

    bool affords(std::uint64_t bytes) const noexcept { return bytes <= budget_ - used_; }
    void spend(std::uint64_t bytes) noexcept { used_ += bytes; }

    // The storage of the matrix a prepared copy was made of, or null when it has no copy.
    const numeric::detail::DenseData* copied_matrix(const PreparedMatrix& matrix) const noexcept {
        if (matrix.packed_at == 0) return nullptr;
        for (const Pending& p : pending_) {
            if (p.at + 1 == matrix.packed_at) return p.dense;
        }
        return nullptr;
    }

    // The tiles of every copy of which at most half the tiles hold a nonzero coefficient, appended
    // to `tiles` within what is left of the budget; sets the matrices' tiles_at.
    void tile(std::vector<std::uint32_t>& tiles, const std::vector<PreparedMatrix*>& matrices) {
        for (PreparedMatrix* matrix : matrices) {
            const numeric::detail::DenseData* copied = copied_matrix(*matrix);
            if (copied == nullptr) continue;
            const numeric::detail::DenseData& d = *copied;
            const std::uint64_t groups = padded_rows(d.rows) / packed_row_group;
            if (d.cols > std::numeric_limits<std::uint32_t>::max()) continue;
            std::vector<std::uint32_t> lists;
            std::vector<std::uint32_t> offsets;
            offsets.reserve(static_cast<std::size_t>(groups + 1));
            const double* values = d.values.data();
            for (std::uint64_t g = 0; g < groups; ++g) {
                offsets.push_back(static_cast<std::uint32_t>(lists.size()));
                for (std::uint64_t j = 0; j < d.cols; ++j) {
                    bool nonzero = false;
                    for (std::uint64_t i = g * packed_row_group; i < std::min(d.rows, (g + 1) * packed_row_group); ++i) {
                        nonzero = nonzero || values[i * static_cast<std::uint64_t>(d.row_stride) +
                                                    j * static_cast<std::uint64_t>(d.col_stride)] != 0.0;
                    }
                    if (nonzero) lists.push_back(static_cast<std::uint32_t>(j));
                }
            }
            offsets.push_back(static_cast<std::uint32_t>(lists.size()));
            const std::uint64_t bytes = 4 * (offsets.size() + lists.size());
            if (2 * lists.size() > groups * d.cols || !affords(bytes) ||
                offsets.size() + lists.size() > std::numeric_limits<std::uint32_t>::max()) {
                continue;
            }
            spend(bytes);
            matrix->tiles_at = tiles.size() + 1;
            for (std::uint32_t& offset : offsets) offset += static_cast<std::uint32_t>(offsets.size());
            tiles.insert(tiles.end(), offsets.begin(), offsets.end());
            tiles.insert(tiles.end(), lists.begin(), lists.end());
        }
    }

    // The single entries of every copy none of whose rows has two nonzero coefficients, appended
    // to `columns` and `values` within what is left of the budget; sets the matrices' entries_at.
    void single_entries(std::vector<std::uint32_t>& columns, std::vector<double>& values,
                        const std::vector<PreparedMatrix*>& matrices) {
        for (PreparedMatrix* matrix : matrices) {
            const numeric::detail::DenseData* copied = copied_matrix(*matrix);
            if (copied == nullptr) continue;
            const numeric::detail::DenseData& d = *copied;
            const std::uint64_t padded = padded_rows(d.rows);
            if (d.cols > std::numeric_limits<std::uint32_t>::max() || !affords(12 * padded)) continue;
            std::vector<std::uint32_t> row_columns(static_cast<std::size_t>(padded), 0);
            std::vector<double> row_values(static_cast<std::size_t>(padded), 0.0);
            bool single = true;
            for (std::uint64_t i = 0; i < d.rows && single; ++i) {
                bool seen = false;
                for (std::uint64_t j = 0; j < d.cols && single; ++j) {
                    const double v = d.values.data()[i * static_cast<std::uint64_t>(d.row_stride) +
                                              j * static_cast<std::uint64_t>(d.col_stride)];
                    if (v == 0.0) continue;
                    single = !seen;
                    seen = true;
                    row_columns[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(j);
                    row_values[static_cast<std::size_t>(i)] = v;
                }
            }
            if (!single) continue;
            spend(12 * padded);
            matrix->entries_at = columns.size() + 1;
            columns.insert(columns.end(), row_columns.begin(), row_columns.end());
            values.insert(values.end(), row_values.begin(), row_values.end());
        }
    }

    std::vector<double> pack() const {
        std::vector<double> packed(static_cast<std::size_t>(pending_size_), 0.0);
        for (const Pending& p : pending_) {
            const numeric::detail::DenseData& d = *p.dense;
            const std::uint64_t stride = padded_rows(d.rows);
            const double* values = d.values.data();
            for (std::uint64_t j = 0; j < d.cols; ++j) {
                double* column = packed.data() + p.at + j * stride;
                for (std::uint64_t i = 0; i < d.rows; ++i) {
                    column[i] = values[i * static_cast<std::uint64_t>(d.row_stride) +
                                       j * static_cast<std::uint64_t>(d.col_stride)];
                }
            }
        }
        return packed;
    }

private:
    struct Pending {
        const numeric::detail::DenseData* dense;
        std::uint64_t at;
    };

    std::uint64_t budget_;
    std::uint64_t used_ = 0;
    std::vector<Pending> pending_;
    std::uint64_t pending_size_ = 0;
};

PreparedDynamics prepare(Packer& packer, const zkt::model::StageDynamics& stage) {
    return PreparedDynamics{packer.add(stage.A), packer.add(stage.B), packer.add(stage.E)};
}

bool is_dense(const numeric::MatrixHandle& matrix) noexcept {
    return std::holds_alternative<numeric::detail::DenseData>(matrix.storage()->data);
}

}  // namespace

PreparedSetRows describe_set_rows(const PreparedRows& rows, const sets::HPolyhedronData& h,
                                  const numeric::detail::MatrixRows& H, const numeric::detail::MatrixRows& A) {
    PreparedSetRows out;
    out.key = &h;
    out.inequalities = H;
    out.equalities = A;
    out.rows = out.inequalities.rows + out.equalities.rows;
    out.h = h.h.values();
    out.b = h.b.values();
    if (const PreparedSet* set = rows.set(&h)) {
        out.inequality_columns = rows.columns(set->H);
        out.equality_columns = rows.columns(set->A);
        out.inequality_tiles = rows.tiles(set->H);
        out.equality_tiles = rows.tiles(set->A);
        out.inequality_entry_columns = rows.entry_columns(set->H);
        out.inequality_entry_values = rows.entry_values(set->H);
        out.equality_entry_columns = rows.entry_columns(set->A);
        out.equality_entry_values = rows.entry_values(set->A);
        out.inequality_smallest = set->H.smallest;
        out.equality_smallest = set->A.smallest;
    }
    return out;
}

namespace {

}  // namespace

const PreparedSet* PreparedRows::set(const void* key) const noexcept {
    const auto found = std::lower_bound(sets_.begin(), sets_.end(), key,
                                        [](const PreparedSet& s, const void* k) { return std::less<>()(s.key, k); });
    return found != sets_.end() && found->key == key ? &*found : nullptr;
}

std::uint64_t PreparedRows::bytes() const noexcept {
    return sizeof(PreparedRows) + 8 * packed_.capacity() + 4 * tiles_.capacity() + 4 * entry_columns_.capacity() +
           8 * entry_values_.capacity() +
           sizeof(PreparedDynamics) * dynamics_.capacity() +
           sizeof(PreparedSet) * sets_.capacity() + sizeof(PreparedSetRows) * set_rows_.capacity() +
           sizeof(dynamics_rows_.front()) * dynamics_rows_.capacity();
}

std::uint64_t dynamics_bytes(const zkt::model::ModelHandle& model) noexcept {
    const auto stage_bytes = [](const zkt::model::StageDynamics& s) {
        return matrix_bytes(s.A) + matrix_bytes(s.B) + matrix_bytes(s.E) + 8 * (s.offset ? s.offset.size() : 0);
    };
    std::uint64_t bytes = 0;
    const std::uint64_t T = model.horizon();
    const zkt::model::StageDynamics* last = nullptr;
    for (std::uint64_t k = 0; k < T; ++k) {
        const zkt::model::StageDynamics* stage = model.find_stage(k);
        if (stage != nullptr && stage != last) bytes += stage_bytes(*stage);
        last = stage;
    }
    return bytes;
}

PreparedRows prepare_rows(const zkt::model::ModelHandle& model, const StageDomainRuns& runs, std::uint64_t budget) {
    PreparedRows out;
    Packer packer(budget);
    // The sets of the stage runs, each once, in the order the runs first meet them. A problem may
    // have a set of its own at every stage, so repeats are found by sorting, not by search.
    struct Met {
        const sets::HPolyhedronData* h;
        std::uint64_t first;  // the position of its first run
    };
    std::vector<Met> met;
    for (const std::vector<StageRun>* list : {&runs.states, &runs.controls}) {
        for (const StageRun& run : *list) {
            if (run.set == nullptr) continue;
            if (const auto* h = std::get_if<sets::HPolyhedronData>(&run.set->representation)) {
                met.push_back(Met{h, met.size()});
            }
        }
    }
    const auto by_key = [](const Met& a, const Met& b) { return std::less<>()(a.h, b.h); };
    std::stable_sort(met.begin(), met.end(), by_key);
    met.erase(std::unique(met.begin(), met.end(), [](const Met& a, const Met& b) { return a.h == b.h; }), met.end());
    std::sort(met.begin(), met.end(), [](const Met& a, const Met& b) { return a.first < b.first; });
    for (const Met& m : met) {
        const PreparedSet set{m.h, packer.add(m.h->H), packer.add(m.h->A)};
        // A set with no copy (too few rows, or past the budget) offers the row sums nothing they
        // read, so it is not kept: a problem may have a small set of its own at every stage.
        if (set.H.packed_at != 0 || set.A.packed_at != 0) {
            out.sets_.push_back(set);
        }
    }
    out.sets_.shrink_to_fit();
    std::sort(out.sets_.begin(), out.sets_.end(),
              [](const PreparedSet& a, const PreparedSet& b) { return std::less<>()(a.key, b.key); });
    // Only the sets' rows, which start from +0, skip zero tiles.
    std::vector<PreparedMatrix*> tiled;
    for (PreparedSet& set : out.sets_) {
        tiled.push_back(&set.H);
        tiled.push_back(&set.A);
    }
    packer.tile(out.tiles_, tiled);
    packer.single_entries(out.entry_columns_, out.entry_values_, tiled);

    const std::uint64_t T = model.horizon();
    const bool shared = T != 0 && model.find_stage(0) == model.find_stage(T - 1);
    if (shared) {
        out.dynamics_.push_back(prepare(packer, *model.find_stage(0)));
    } else if (T != 0 && dynamics_bytes(model) <= per_stage_scan_limit && packer.affords(T * sizeof(PreparedDynamics))) {
        packer.spend(T * sizeof(PreparedDynamics));
        out.shared_ = false;
        out.dynamics_.reserve(static_cast<std::size_t>(T));
        for (std::uint64_t k = 0; k < T; ++k) {
            out.dynamics_.push_back(prepare(packer, *model.find_stage(k)));
        }
    }
    out.packed_ = packer.pack();
    if (T != 0 && (shared || T <= described_stages_limit)) {
        const std::uint64_t described = shared ? 1 : T;
        out.dynamics_rows_.reserve(static_cast<std::size_t>(described));
        for (std::uint64_t k = 0; k < described; ++k) {
            const zkt::model::StageDynamics& stage = *model.find_stage(k);
            out.dynamics_rows_.push_back({numeric::detail::matrix_rows(stage.A), numeric::detail::matrix_rows(stage.B),
                                          numeric::detail::matrix_rows(stage.E)});
        }
    }
    // Described last: the descriptions point into the copies.
    for (const Met& m : met) {
        if (out.set_rows_.size() == described_sets_limit) break;
        if (is_dense(m.h->H) && is_dense(m.h->A)) {
            out.set_rows_.push_back(describe_set_rows(out, *m.h, numeric::detail::matrix_rows(m.h->H),
                                                      numeric::detail::matrix_rows(m.h->A)));
        }
    }
    out.set_rows_.shrink_to_fit();
    return out;
}

}  // namespace zkt::problem::detail
