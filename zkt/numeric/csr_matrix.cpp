#include <zkt/numeric/detail/finite.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/detail/size_arithmetic.hpp>
#include <zkt/numeric/detail/frozen_access.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace zkt::numeric {

namespace {

Diagnostic offsets_fault() {
    return invalid_argument("numeric.csr.offsets", "CSR offsets must be nondecreasing and within nnz.");
}

Diagnostic columns_fault() {
    return invalid_argument("numeric.csr.indices", "CSR columns must be in range, sorted and unique within each row.");
}

// The checks of make_csr_matrix, in order; the first failure, if any. The finiteness test is
// left out when the values are already known to be finite.
std::optional<Diagnostic> csr_fault(const CsrMatrixDeclaration& declaration, bool values_known_finite = false) {
    const auto& offsets = declaration.offsets;
    const auto& indices = declaration.indices;
    const auto& values = declaration.values;
    const std::uint64_t rows = declaration.rows;
    const std::uint64_t nnz = values.size();

    if (values.size() != indices.size()) {
        return invalid_argument("numeric.csr.storage", "CSR values and column indices must have equal sizes.");
    }
    if (rows == max_size || offsets.size() != rows + 1) {
        return invalid_argument("numeric.csr.offsets", "CSR requires rows plus one offsets without overflow.");
    }
    if (offsets[0] != 0 || offsets[rows] != nnz) {
        return invalid_argument("numeric.csr.offsets", "CSR offsets must start at zero and end at nnz.");
    }
    // Row by row, so that a column fault in an earlier row is found before an offset fault
    // in a later one. offsets[0] is 0, so row 0 cannot start after its end.
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t begin = offsets[r];
        const std::uint64_t end = offsets[r + 1];
        if ((r >= 1 && begin > end) || end > nnz) return offsets_fault();
        for (std::uint64_t k = begin; k < end; ++k) {
            if (indices[k] >= declaration.cols || (k != begin && indices[k] <= indices[k - 1])) {
                return columns_fault();
            }
        }
    }
    if (!values_known_finite && !all_finite(values)) {
        return invalid_argument("numeric.values", "CSR values must be finite doubles.");
    }
    return std::nullopt;
}

}  // namespace

Result<MatrixHandle> make_csr_matrix(const CsrMatrixDeclaration& declaration) {
    if (auto fault = csr_fault(declaration)) return std::move(*fault);
    using detail::SharedArray;
    return MatrixHandle(std::make_shared<const detail::MatrixStorage>(detail::MatrixStorage{detail::CsrData{
                            declaration.rows, declaration.cols,
                            SharedArray<std::uint64_t>::copy_of(declaration.offsets),
                            SharedArray<std::uint64_t>::copy_of(declaration.indices),
                            SharedArray<double>::copy_of(declaration.values)}}),
                        detail::MatrixKey{});
}

Result<MatrixHandle> make_csr_matrix(const Frozen<CsrMatrixDeclaration>& declaration) {
    if (auto fault = csr_fault(*declaration, declaration.known_finite(declaration->values))) {
        return std::move(*fault);
    }
    using detail::SharedArray;
    return MatrixHandle(std::make_shared<const detail::MatrixStorage>(detail::MatrixStorage{detail::CsrData{
                            declaration->rows, declaration->cols,
                            SharedArray<std::uint64_t>::share(detail::part(declaration, declaration->offsets)),
                            SharedArray<std::uint64_t>::share(detail::part(declaration, declaration->indices)),
                            SharedArray<double>::share(detail::part(declaration, declaration->values))}}),
                        detail::MatrixKey{});
}

namespace detail {

double csr_at(const CsrData& csr, std::uint64_t i, std::uint64_t j) noexcept {
    const auto first = csr.indices.begin() + static_cast<std::ptrdiff_t>(csr.offsets[i]);
    const auto last = csr.indices.begin() + static_cast<std::ptrdiff_t>(csr.offsets[i + 1]);
    const auto found = std::lower_bound(first, last, j);
    if (found == last || *found != j) return 0.0;
    return csr.values[static_cast<std::size_t>(found - csr.indices.begin())];
}

}  // namespace detail

}  // namespace zkt::numeric
