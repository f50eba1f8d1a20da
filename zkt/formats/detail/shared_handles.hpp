#pragma once

// The small matrices and vectors a reader meets again and again (the same H at every stage of
// a problem, the same bounds at many) are made once and shared by every set that has them: a
// handle shares its numbers, so sets with equal numbers may share one. Only small dense ones
// are kept, and only so many, so that a file of sets that are all unlike costs little more.

#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace zkt::formats::detail {

class SharedHandles {
public:
    // Handles with at most this many numbers are kept; at most `most_kept` of each kind.
    static constexpr std::size_t most_values = 16;
    static constexpr std::size_t most_kept = std::size_t{1} << 14;

    // A handle made before with exactly these rows, columns and numbers (bit for bit, in row-major
    // order), or nothing.
    std::optional<numeric::MatrixHandle> matrix(std::uint64_t rows, std::uint64_t cols,
                                                std::span<const double> values) const;
    std::optional<numeric::VectorHandle> vector(std::span<const double> values) const;

    // Keeps a handle just made for the ones after it (a dense one, or none is kept).
    void keep(const numeric::MatrixHandle& matrix);
    void keep(const numeric::VectorHandle& vector);

    // Replaces a handle just made with the one made before with the same numbers, or keeps it.
    void share(numeric::MatrixHandle& matrix);
    void share(numeric::VectorHandle& vector);

private:
    static std::uint64_t hash(std::uint64_t rows, std::uint64_t cols, std::span<const double> values) noexcept;

    std::unordered_multimap<std::uint64_t, numeric::MatrixHandle> matrices_;
    std::unordered_multimap<std::uint64_t, numeric::VectorHandle> vectors_;
};

}  // namespace zkt::formats::detail
