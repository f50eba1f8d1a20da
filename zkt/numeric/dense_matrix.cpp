#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/detail/size_arithmetic.hpp>

#include <cstdint>
#include <limits>

namespace zkt::numeric {

Result<MatrixHandle> make_dense_matrix(const DenseMatrixDeclaration& declaration) {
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
    return make_strided_matrix(view);
}

}  // namespace zkt::numeric
