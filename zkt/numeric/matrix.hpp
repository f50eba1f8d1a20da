#pragma once

#include <zkt/numeric/result.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace zkt::numeric {

// How dense coefficients are laid out: by rows, by columns, or by explicit strides.
enum class DenseLayout : std::int32_t {
    row_major = 0,
    column_major = 1,
    strided = 2,
};

// Non-owning dense coefficients: (i, j) lives at data[i * row_stride + j * col_stride].
struct DenseView {
    const double* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::int64_t row_stride = 0;
    std::int64_t col_stride = 0;
    DenseLayout layout = DenseLayout::row_major;
};

// Authored dense matrix, values in row-major order.
struct DenseMatrixDeclaration {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::vector<double> values;
};

// Authored compressed sparse row matrix.
struct CsrMatrixDeclaration {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> indices;
    std::vector<double> values;
};

// Non-owning CSR read view.
struct CsrView {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::span<const std::uint64_t> offsets;
    std::span<const std::uint64_t> indices;
    std::span<const double> values;
};

// Alternative 0 dense, alternative 1 CSR.
using MatrixView = std::variant<DenseView, CsrView>;

class MatrixHandle;
Result<MatrixHandle> make_strided_matrix(const DenseView& view);
Result<MatrixHandle> make_csr_matrix(const CsrMatrixDeclaration& declaration);

namespace detail {

// Proof that matrix storage has passed a factory's checks: only the validating factories can
// make one, so no one else can wrap storage in a MatrixHandle.
class MatrixKey {
    MatrixKey() = default;
    friend Result<MatrixHandle> numeric::make_strided_matrix(const DenseView& view);
    friend Result<MatrixHandle> numeric::make_csr_matrix(const CsrMatrixDeclaration& declaration);
};

struct DenseData {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::int64_t row_stride = 0;
    std::int64_t col_stride = 0;
    DenseLayout layout = DenseLayout::row_major;
    std::vector<double> values;
};

struct CsrData {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> indices;
    std::vector<double> values;
};

struct MatrixStorage {
    std::variant<DenseData, CsrData> data;
};

double csr_at(const CsrData& csr, std::uint64_t i, std::uint64_t j) noexcept;

}  // namespace detail

// Shared, immutable, finite matrix, made only by the factories below (a default-made handle
// holds nothing). Copies share the storage; reads never allocate.
class MatrixHandle {
public:
    MatrixHandle() = default;
    MatrixHandle(std::shared_ptr<const detail::MatrixStorage> storage, detail::MatrixKey) noexcept
        : storage_(std::move(storage)) {}

    // Reads require a handle made by a factory.
    std::uint64_t rows() const noexcept {
        return std::visit([](const auto& data) { return data.rows; }, storage_->data);
    }
    std::uint64_t cols() const noexcept {
        return std::visit([](const auto& data) { return data.cols; }, storage_->data);
    }

    // Requires i < rows() and j < cols(); not checked.
    double at(std::uint64_t i, std::uint64_t j) const noexcept {
        if (const auto* dense = std::get_if<detail::DenseData>(&storage_->data)) {
            // Strides of stored data are nonnegative and every addressed offset lies inside
            // values, so the offset is formed in unsigned arithmetic without wrapping.
            return dense->values[static_cast<std::size_t>(i * static_cast<std::uint64_t>(dense->row_stride) +
                                                          j * static_cast<std::uint64_t>(dense->col_stride))];
        }
        return detail::csr_at(*std::get_if<detail::CsrData>(&storage_->data), i, j);
    }

    bool is_csr() const noexcept { return storage_->data.index() == 1; }
    // A non-owning view of the stored coefficients, valid while the storage lives.
    MatrixView view() const noexcept;

    const std::shared_ptr<const detail::MatrixStorage>& storage() const noexcept { return storage_; }
    // False for a default-made handle.
    explicit operator bool() const noexcept { return storage_ != nullptr; }

private:
    std::shared_ptr<const detail::MatrixStorage> storage_;
};

// The matrix factories validate completely, then publish; each returns the first failure only
// and throws only std::bad_alloc.
// - make_dense_matrix, the common one for authored matrices: rows * cols must fit
//   (invalid_argument "numeric.dense.shape") and exactly that many values be given
//   ("numeric.dense.storage"); it then makes a row-major matrix as make_strided_matrix does.
// - make_strided_matrix copies the coefficients a view addresses: unsupported
//   "numeric.dense.layout" or "numeric.dense.stride" (an unknown layout; negative, zero,
//   inconsistent or overlapping strides), invalid_argument "numeric.dense.extent",
//   "numeric.dense.storage" or "numeric.values" (an extent that overflows or is not covered, a
//   nonfinite value).
// - make_csr_matrix copies a CSR matrix: invalid_argument "numeric.csr.storage",
//   "numeric.csr.offsets", "numeric.csr.indices" or "numeric.values".
Result<MatrixHandle> make_dense_matrix(const DenseMatrixDeclaration& declaration);

}  // namespace zkt::numeric
