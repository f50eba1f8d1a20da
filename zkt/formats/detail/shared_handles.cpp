#include <zkt/formats/detail/shared_handles.hpp>

#include <bit>
#include <cstring>
#include <variant>

namespace zkt::formats::detail {
namespace {

// Bit for bit: -0.0 and 0.0 are different numbers to keep.
bool same_bits(std::span<const double> a, std::span<const double> b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The numbers of a dense row-major matrix with no gaps, or nothing.
std::optional<std::span<const double>> packed_values(const numeric::MatrixHandle& matrix) noexcept {
    const numeric::MatrixView view = matrix.view();
    const auto* dense = std::get_if<numeric::DenseView>(&view);
    if (dense == nullptr) return std::nullopt;
    const std::uint64_t count = dense->rows * dense->cols;
    if (count != 0 && (dense->col_stride != 1 || dense->row_stride != static_cast<std::int64_t>(dense->cols))) {
        return std::nullopt;
    }
    return std::span<const double>(dense->data, static_cast<std::size_t>(count));
}

}  // namespace

std::uint64_t SharedHandles::hash(std::uint64_t rows, std::uint64_t cols, std::span<const double> values) noexcept {
    // FNV-1a over the shape and the bits of the numbers.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto mix = [&h](std::uint64_t word) {
        h ^= word;
        h *= 0x100000001b3ULL;
    };
    mix(rows);
    mix(cols);
    for (const double value : values) mix(std::bit_cast<std::uint64_t>(value));
    return h;
}

std::optional<numeric::MatrixHandle> SharedHandles::matrix(std::uint64_t rows, std::uint64_t cols,
                                                           std::span<const double> values) const {
    if (values.size() > most_values) return std::nullopt;
    const auto [first, last] = matrices_.equal_range(hash(rows, cols, values));
    for (auto it = first; it != last; ++it) {
        const numeric::MatrixHandle& kept = it->second;
        if (kept.rows() == rows && kept.cols() == cols && same_bits(*packed_values(kept), values)) return kept;
    }
    return std::nullopt;
}

std::optional<numeric::VectorHandle> SharedHandles::vector(std::span<const double> values) const {
    if (values.size() > most_values) return std::nullopt;
    const auto [first, last] = vectors_.equal_range(hash(0, values.size(), values));
    for (auto it = first; it != last; ++it) {
        if (same_bits(it->second.values(), values)) return it->second;
    }
    return std::nullopt;
}

void SharedHandles::keep(const numeric::MatrixHandle& matrix) {
    const auto values = packed_values(matrix);
    if (!values || values->size() > most_values || matrices_.size() >= most_kept) return;
    matrices_.emplace(hash(matrix.rows(), matrix.cols(), *values), matrix);
}

void SharedHandles::keep(const numeric::VectorHandle& vector) {
    if (vector.size() > most_values || vectors_.size() >= most_kept) return;
    vectors_.emplace(hash(0, vector.size(), vector.values()), vector);
}

void SharedHandles::share(numeric::MatrixHandle& matrix) {
    const auto values = packed_values(matrix);
    if (!values) return;
    if (auto shared = this->matrix(matrix.rows(), matrix.cols(), *values)) {
        matrix = *shared;
    } else {
        keep(matrix);
    }
}

void SharedHandles::share(numeric::VectorHandle& vector) {
    if (auto shared = this->vector(vector.values())) {
        vector = *shared;
    } else {
        keep(vector);
    }
}

}  // namespace zkt::formats::detail
