#pragma once

// The rows of matrices as the row sums read them (numeric/detail/matrix_rows.hpp), and the
// rows of the polyhedra a verification applied last.

#include <zkt/numeric/detail/matrix_rows.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

namespace zkt::verification {

using numeric::detail::matrix_block_rows;
using numeric::detail::matrix_rows;
using numeric::detail::MatrixRows;

// The rows of the two H-polyhedra a verification applied last (commonly one control set for
// every stage and one state set), keyed by the address of their immutable data, which
// outlives the verification.
class PolyhedronRows {
public:
    struct Entry {
        const void* key = nullptr;  // null: the entry holds nothing yet (its rows are unset)
        MatrixRows inequalities;
        MatrixRows equalities;
    };

    // `H` and `A` are the polyhedron's matrices; `key` identifies the polyhedron.
    const Entry& of(const void* key, const numeric::MatrixHandle& H, const numeric::MatrixHandle& A) {
        if (entries_[0].key == key) {
            return entries_[0];
        }
        if (entries_[1].key == key) {
            std::swap(entries_[0], entries_[1]);
            return entries_[0];
        }
        if (entries_[0].key != nullptr) {
            entries_[1] = entries_[0];
        }
        entries_[0] = Entry{key, matrix_rows(H), matrix_rows(A)};
        return entries_[0];
    }

private:
    std::array<Entry, 2> entries_;
};

}  // namespace zkt::verification
