/*
 * Turns a handle's stored matrix into a view by visiting its storage variant. The dense view
 * carries a raw pointer into the stored values, so the storage must outlive it.
 */
#include <zkt/numeric/matrix.hpp>

namespace zkt::numeric {

namespace {

struct ViewOf {
    MatrixView operator()(const detail::DenseData& dense) const noexcept {
        return DenseView{dense.values.data(), dense.values.size(), dense.rows,      dense.cols,
                         dense.row_stride,    dense.col_stride,    dense.layout};
    }
    MatrixView operator()(const detail::CsrData& csr) const noexcept {
        return CsrView{csr.rows, csr.cols, csr.offsets, csr.indices, csr.values};
    }
};

}  // namespace

MatrixView MatrixHandle::view() const noexcept { return std::visit(ViewOf{}, storage_->data); }

}  // namespace zkt::numeric
