#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/detail/size_arithmetic.hpp>
#include <zkt/numeric/detail/frozen_access.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace zkt::numeric {

namespace {

// The row-major view of an authored matrix, or the first failure of the authored shape.
Result<DenseView> row_major_view(const DenseMatrixDeclaration& declaration) {
    const std::optional<std::uint64_t> count = checked_mul(declaration.rows, declaration.cols);
    if (!count) {
        return invalid_argument("numeric.dense.shape", "Dense shape product overflows size_t.");
    }
    if (*count != declaration.values.size()) {
        return invalid_argument("numeric.dense.storage", "Authored dense storage must equal rows times columns.");
    }

    DenseView view{nullptr, 0, declaration.rows, declaration.cols, 0, 0, DenseLayout::row_major};
    if (*count != 0) {
        if (declaration.cols > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return invalid_argument("numeric.dense.extent", "Row-major stride cannot be represented by ptrdiff_t.");
        }
        view.data = declaration.values.data();
        view.size = *count;
        view.row_stride = static_cast<std::int64_t>(declaration.cols);
        view.col_stride = 1;
    }
    return view;
}

}  // namespace

Result<MatrixHandle> make_dense_matrix(const DenseMatrixDeclaration& declaration) {
    auto view = row_major_view(declaration);
    if (view.index() != 0) return std::get<1>(std::move(view));
    return make_strided_matrix(std::get<0>(view));
}

Result<MatrixHandle> make_dense_matrix(const Frozen<DenseMatrixDeclaration>& declaration) {
    auto view = row_major_view(*declaration);
    if (view.index() != 0) return std::get<1>(std::move(view));
    const DenseView& checked = std::get<0>(view);
    auto extent = detail::checked_dense_extent(checked, declaration.known_finite(declaration->values));
    if (extent.index() != 0) return std::get<1>(std::move(extent));
    // A row-major extent is rows x cols: exactly the authored values, all of them kept.
    return MatrixHandle(std::make_shared<const detail::MatrixStorage>(detail::MatrixStorage{detail::DenseData{
                            checked.rows, checked.cols, checked.row_stride, checked.col_stride, checked.layout,
                            detail::SharedArray<double>::share(detail::part(declaration, declaration->values))}}),
                        detail::MatrixKey{});
}

}  // namespace zkt::numeric
