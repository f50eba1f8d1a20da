#include <zkt/numeric/detail/finite.hpp>
#include <zkt/numeric/detail/inline_values.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/detail/size_arithmetic.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

namespace zkt::numeric {

namespace {

bool known_layout(DenseLayout layout) noexcept {
    switch (layout) {
        case DenseLayout::row_major:
        case DenseLayout::column_major:
        case DenseLayout::strided:
            return true;
    }
    return false;
}

bool consistent_with_layout(DenseLayout layout, std::uint64_t rows, std::uint64_t cols, std::uint64_t row_stride,
                            std::uint64_t col_stride) noexcept {
    switch (layout) {
        case DenseLayout::row_major:
            return col_stride == 1 && row_stride >= cols;
        case DenseLayout::column_major:
            return row_stride == 1 && col_stride >= rows;
        case DenseLayout::strided:
            return true;
    }
    return false;
}

// With a = row_stride / g and b = col_stride / g coprime, (i, j) and (i', j') share an
// address exactly when b < rows and a < cols (take i' = i + b, j' = j - a).
bool addresses_overlap(std::uint64_t rows, std::uint64_t cols, std::uint64_t row_stride,
                       std::uint64_t col_stride) noexcept {
    const std::uint64_t g = binary_gcd(row_stride, col_stride);
    return col_stride / g < rows && row_stride / g < cols;
}

// (rows - 1) * row_stride + (cols - 1) * col_stride + 1, or nothing on overflow.
std::optional<std::uint64_t> addressed_extent(std::uint64_t rows, std::uint64_t cols, std::uint64_t row_stride,
                                              std::uint64_t col_stride) noexcept {
    const auto down = checked_mul(rows - 1, row_stride);
    if (!down) return std::nullopt;
    const auto across = checked_mul(cols - 1, col_stride);
    if (!across) return std::nullopt;
    const auto last = checked_add(*down, *across);
    if (!last) return std::nullopt;
    return checked_add(*last, 1);
}

// Every offset formed here is at most extent - 1, so none wraps.
bool addressed_values_finite(const DenseView& view, std::uint64_t row_stride, std::uint64_t col_stride) noexcept {
    for (std::uint64_t i = 0; i < view.rows; ++i) {
        const double* row = view.data + i * row_stride;
        if (col_stride == 1) {
            if (!all_finite(std::span<const double>(row, static_cast<std::size_t>(view.cols)))) return false;
            continue;
        }
        for (std::uint64_t j = 0; j < view.cols; ++j) {
            if (!std::isfinite(row[j * col_stride])) return false;
        }
    }
    return true;
}

}  // namespace

namespace detail {

Result<std::uint64_t> checked_dense_extent(const DenseView& view, bool values_known_finite) {
    if (!known_layout(view.layout)) {
        return unsupported("numeric.dense.layout", "Unknown dense layout.");
    }
    if (view.row_stride < 0 || view.col_stride < 0) {
        return unsupported("numeric.dense.stride", "Negative strides are unsupported.");
    }
    if (view.rows == 0 || view.cols == 0) {
        return std::uint64_t{0};
    }
    if (view.row_stride == 0 || view.col_stride == 0) {
        return unsupported("numeric.dense.stride", "Nonempty shapes require positive strides.");
    }
    const auto row_stride = static_cast<std::uint64_t>(view.row_stride);
    const auto col_stride = static_cast<std::uint64_t>(view.col_stride);
    if (!consistent_with_layout(view.layout, view.rows, view.cols, row_stride, col_stride)) {
        return unsupported("numeric.dense.stride", "Strides are inconsistent with the declared layout.");
    }
    if (addresses_overlap(view.rows, view.cols, row_stride, col_stride)) {
        return unsupported("numeric.dense.stride", "Overlapping coefficient addresses are unsupported.");
    }
    const std::optional<std::uint64_t> extent = addressed_extent(view.rows, view.cols, row_stride, col_stride);
    if (!extent) {
        return invalid_argument("numeric.dense.extent", "Dense addressed extent overflows size_t.");
    }
    if (view.size < *extent) {
        return invalid_argument("numeric.dense.storage", "Dense storage does not cover the addressed extent.");
    }
    if (!values_known_finite && !addressed_values_finite(view, row_stride, col_stride)) {
        return invalid_argument("numeric.values", "Numeric coefficients must be finite doubles.");
    }
    return *extent;
}

}  // namespace detail

Result<MatrixHandle> make_strided_matrix(const DenseView& view) {
    auto extent = detail::checked_dense_extent(view);
    if (extent.index() != 0) return std::get<1>(std::move(extent));
    const bool empty = view.rows == 0 || view.cols == 0;
    // Gaps between addressed coefficients are copied as they are; they are never read.
    const std::span<const double> addressed(view.data, static_cast<std::size_t>(std::get<0>(extent)));
    const auto record = [&](detail::SharedArray<double> values) {
        return detail::MatrixStorage{detail::DenseData{view.rows, view.cols, empty ? 0 : view.row_stride,
                                                       empty ? 0 : view.col_stride, view.layout, std::move(values)}};
    };
    if (!addressed.empty() && addressed.size() <= detail::most_inline_values) {
        return MatrixHandle(detail::inline_record<detail::MatrixStorage>(addressed, record), detail::MatrixKey{});
    }
    return MatrixHandle(
        std::make_shared<const detail::MatrixStorage>(record(detail::SharedArray<double>::copy_of(addressed))),
        detail::MatrixKey{});
}

}  // namespace zkt::numeric
