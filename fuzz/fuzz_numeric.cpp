// Dense, strided and CSR matrix factories and make_vector. Each case is also decided by a small
// reference model of the documented check order, so a wrong diagnostic, a check out of order or a
// stored value that differs from its source is a failure, not only a crash.

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"

#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace zkt;
using namespace zkt::fuzz;
using numeric::DenseLayout;

const Diagnostic shape_overflow = invalid_argument("numeric.dense.shape", "Dense shape product overflows size_t.");
const Diagnostic authored_storage =
    invalid_argument("numeric.dense.storage", "Authored dense storage must equal rows times columns.");
const Diagnostic row_major_extent =
    invalid_argument("numeric.dense.extent", "Row-major stride cannot be represented by ptrdiff_t.");
const Diagnostic unknown_layout = unsupported("numeric.dense.layout", "Unknown dense layout.");
const Diagnostic negative_stride = unsupported("numeric.dense.stride", "Negative strides are unsupported.");
const Diagnostic zero_stride = unsupported("numeric.dense.stride", "Nonempty shapes require positive strides.");
const Diagnostic layout_stride =
    unsupported("numeric.dense.stride", "Strides are inconsistent with the declared layout.");
const Diagnostic overlap = unsupported("numeric.dense.stride", "Overlapping coefficient addresses are unsupported.");
const Diagnostic extent_overflow = invalid_argument("numeric.dense.extent", "Dense addressed extent overflows size_t.");
const Diagnostic coverage =
    invalid_argument("numeric.dense.storage", "Dense storage does not cover the addressed extent.");
const Diagnostic dense_values = invalid_argument("numeric.values", "Numeric coefficients must be finite doubles.");
const Diagnostic vector_values = invalid_argument("numeric.values", "Vector values must be finite doubles.");
const Diagnostic csr_storage =
    invalid_argument("numeric.csr.storage", "CSR values and column indices must have equal sizes.");
const Diagnostic csr_count =
    invalid_argument("numeric.csr.offsets", "CSR requires rows plus one offsets without overflow.");
const Diagnostic csr_ends = invalid_argument("numeric.csr.offsets", "CSR offsets must start at zero and end at nnz.");
const Diagnostic csr_order =
    invalid_argument("numeric.csr.offsets", "CSR offsets must be nondecreasing and within nnz.");
const Diagnostic csr_columns =
    invalid_argument("numeric.csr.indices", "CSR columns must be in range, sorted and unique within each row.");
const Diagnostic csr_values = invalid_argument("numeric.values", "CSR values must be finite doubles.");

using Expected = std::optional<Diagnostic>;  // nullopt: the factory must succeed

unsigned __int128 wide(std::uint64_t x) { return x; }

Expected expected_strided(const numeric::DenseView& v) {
    const auto layout = static_cast<std::int32_t>(v.layout);
    if (layout < 0 || layout > 2) return unknown_layout;
    if (v.row_stride < 0 || v.col_stride < 0) return negative_stride;
    if (v.rows == 0 || v.cols == 0) return std::nullopt;
    if (v.row_stride == 0 || v.col_stride == 0) return zero_stride;
    const auto rs = static_cast<std::uint64_t>(v.row_stride);
    const auto cs = static_cast<std::uint64_t>(v.col_stride);
    if (v.layout == DenseLayout::row_major && !(cs == 1 && rs >= v.cols)) return layout_stride;
    if (v.layout == DenseLayout::column_major && !(rs == 1 && cs >= v.rows)) return layout_stride;
    std::uint64_t a = rs, b = cs;
    while (b != 0) {
        const std::uint64_t t = a % b;
        a = b;
        b = t;
    }
    if (cs / a < v.rows && rs / a < v.cols) return overlap;
    const unsigned __int128 extent = wide(v.rows - 1) * rs + wide(v.cols - 1) * cs + 1;
    if (extent > wide(~std::uint64_t{0})) return extent_overflow;
    if (wide(v.size) < extent) return coverage;
    for (std::uint64_t i = 0; i < v.rows; ++i)
        for (std::uint64_t j = 0; j < v.cols; ++j)
            if (!is_finite(v.data[i * rs + j * cs])) return dense_values;
    return std::nullopt;
}

// Checks a successful dense result against the coefficients it was made from.
void check_dense_matrix(const numeric::MatrixHandle& m, const numeric::DenseView& source) {
    ZKT_FUZZ_REQUIRE(m && !m.is_csr());
    ZKT_FUZZ_REQUIRE(m.rows() == source.rows && m.cols() == source.cols);
    const numeric::MatrixView matrix_view = m.view();
    const auto* view = std::get_if<numeric::DenseView>(&matrix_view);
    ZKT_FUZZ_REQUIRE(view != nullptr);
    ZKT_FUZZ_REQUIRE(view->rows == source.rows && view->cols == source.cols && view->layout == source.layout);
    if (source.rows == 0 || source.cols == 0) {
        ZKT_FUZZ_REQUIRE(view->row_stride == 0 && view->col_stride == 0 && view->size == 0);
        return;
    }
    ZKT_FUZZ_REQUIRE(view->row_stride == source.row_stride && view->col_stride == source.col_stride);
    for (std::uint64_t i = 0; i < source.rows; ++i)
        for (std::uint64_t j = 0; j < source.cols; ++j) {
            const double expected = source.data[i * static_cast<std::uint64_t>(source.row_stride) +
                                                j * static_cast<std::uint64_t>(source.col_stride)];
            ZKT_FUZZ_REQUIRE(same_bits(m.at(i, j), expected));
        }
}

template <class R>
void require_outcome(const R& result, const Expected& expected) {
    if (expected) {
        ZKT_FUZZ_REQUIRE(result.index() == 1);
        ZKT_FUZZ_REQUIRE_SAME_DIAGNOSTIC(std::get<1>(result), *expected);
    } else {
        if (result.index() == 1) print_diagnostic("unexpected", std::get<1>(result));
        ZKT_FUZZ_REQUIRE(result.index() == 0);
    }
}

void fuzz_dense(FuzzInput& in) {
    numeric::DenseMatrixDeclaration d;
    d.rows = in.size(6);
    d.cols = in.size(6);
    const unsigned __int128 product = wide(d.rows) * d.cols;
    std::uint64_t count = product <= max_list ? static_cast<std::uint64_t>(product) : in.below_or(4);
    if (in.rarely(8)) count = count > 0 && in.flag() ? count - 1 : count + 1;
    d.values = in.numbers(count);

    Expected expected;
    if (product > wide(~std::uint64_t{0})) {
        expected = shape_overflow;
    } else if (product != d.values.size()) {
        expected = authored_storage;
    } else if (product != 0 && d.cols > static_cast<std::uint64_t>(INT64_MAX)) {
        expected = row_major_extent;
    } else {
        for (double x : d.values)
            if (!is_finite(x)) {
                expected = dense_values;
                break;
            }
    }
    const auto result = numeric::make_dense_matrix(d);
    require_outcome(result, expected);
    if (result.index() == 0) {
        const bool empty = d.rows == 0 || d.cols == 0;
        const numeric::DenseView source{d.values.data(), d.values.size(), d.rows, d.cols,
                                        empty ? 0 : static_cast<std::int64_t>(d.cols), empty ? 0 : 1,
                                        DenseLayout::row_major};
        check_dense_matrix(std::get<0>(result), source);
    }
}

void fuzz_strided(FuzzInput& in) {
    numeric::DenseView v;
    v.layout = static_cast<DenseLayout>(in.enum_value(3));
    v.rows = in.size(5);
    v.cols = in.size(5);
    v.row_stride = in.stride(7);
    v.col_stride = in.stride(7);
    // Usually a buffer of exactly the addressed extent, sometimes one short or a little longer.
    std::uint64_t length = in.below_or(max_list);
    if (v.rows != 0 && v.cols != 0 && v.row_stride >= 0 && v.col_stride >= 0) {
        const unsigned __int128 extent = wide(v.rows - 1) * static_cast<std::uint64_t>(v.row_stride) +
                                         wide(v.cols - 1) * static_cast<std::uint64_t>(v.col_stride) + 1;
        if (extent <= max_list) {
            const std::uint8_t pick = in.byte() % 4;
            length = pick == 0 ? static_cast<std::uint64_t>(extent) - 1
                               : static_cast<std::uint64_t>(extent) + (pick == 3 ? in.below_or(3) : 0);
        }
    }
    const std::vector<double> buffer = in.numbers(length);
    v.data = buffer.empty() ? nullptr : buffer.data();
    v.size = buffer.size();

    const Expected expected = expected_strided(v);
    const auto result = numeric::make_strided_matrix(v);
    require_outcome(result, expected);
    if (result.index() == 0) check_dense_matrix(std::get<0>(result), v);
}

void fuzz_csr(FuzzInput& in) {
    numeric::CsrMatrixDeclaration d;
    d.rows = in.size(5);
    d.cols = in.size(6);
    // Start from a well-formed matrix of the declared shape (when it is small), then perturb it.
    const std::uint64_t built_rows = materialised(d.rows);
    d.offsets.push_back(0);
    for (std::uint64_t r = 0; r < built_rows; ++r) {
        std::uint64_t column = in.below_or(2);
        const std::uint64_t entries = in.below_or(3);
        for (std::uint64_t k = 0; k < entries && column < d.cols; ++k) {
            d.indices.push_back(column);
            d.values.push_back(in.number());
            column += 1 + in.below_or(2);
        }
        d.offsets.push_back(d.indices.size());
    }
    const std::uint64_t perturbations = in.below_or(3);
    for (std::uint64_t p = 0; p < perturbations; ++p) {
        switch (in.byte() % 6) {
            case 0:
                if (!d.offsets.empty()) d.offsets[in.below_or(d.offsets.size() - 1)] = in.below_or(8);
                break;
            case 1:
                if (!d.indices.empty()) d.indices[in.below_or(d.indices.size() - 1)] = in.size(7);
                break;
            case 2:
                if (in.flag()) d.values.push_back(in.number());
                else d.indices.push_back(in.below_or(7));
                break;
            case 3:
                if (in.flag() && !d.offsets.empty()) d.offsets.pop_back();
                else d.offsets.push_back(in.below_or(8));
                break;
            case 4:
                d.cols = in.size(6);
                break;
            default:
                d.rows = in.size(6);
                break;
        }
    }

    Expected expected;
    const std::uint64_t nnz = d.values.size();
    if (d.values.size() != d.indices.size()) {
        expected = csr_storage;
    } else if (d.rows == ~std::uint64_t{0} || d.offsets.size() != d.rows + 1) {
        expected = csr_count;
    } else if (d.offsets[0] != 0 || d.offsets[d.rows] != nnz) {
        expected = csr_ends;
    } else {
        for (std::uint64_t r = 0; r < d.rows && !expected; ++r) {
            if ((r >= 1 && d.offsets[r] > d.offsets[r + 1]) || d.offsets[r + 1] > nnz) {
                expected = csr_order;
                break;
            }
            for (std::uint64_t k = d.offsets[r]; k < d.offsets[r + 1]; ++k) {
                if (d.indices[k] >= d.cols || (k != d.offsets[r] && d.indices[k] <= d.indices[k - 1])) {
                    expected = csr_columns;
                    break;
                }
            }
        }
        if (!expected)
            for (double x : d.values)
                if (!is_finite(x)) {
                    expected = csr_values;
                    break;
                }
    }

    const auto result = numeric::make_csr_matrix(d);
    require_outcome(result, expected);
    if (result.index() != 0) return;
    const numeric::MatrixHandle& m = std::get<0>(result);
    ZKT_FUZZ_REQUIRE(m.is_csr() && m.rows() == d.rows && m.cols() == d.cols);
    const auto view = m.view();
    const auto* csr = std::get_if<numeric::CsrView>(&view);
    ZKT_FUZZ_REQUIRE(csr != nullptr);
    ZKT_FUZZ_REQUIRE(std::equal(csr->offsets.begin(), csr->offsets.end(), d.offsets.begin(), d.offsets.end()));
    ZKT_FUZZ_REQUIRE(std::equal(csr->indices.begin(), csr->indices.end(), d.indices.begin(), d.indices.end()));
    ZKT_FUZZ_REQUIRE(csr->values.size() == d.values.size());
    for (std::uint64_t r = 0; r < d.rows; ++r) {
        // Read every column up to one past the last stored one; absent entries are +0.0.
        const std::uint64_t limit = std::min<std::uint64_t>(d.cols, 8);
        std::uint64_t k = d.offsets[r];
        for (std::uint64_t j = 0; j < limit; ++j) {
            while (k < d.offsets[r + 1] && d.indices[k] < j) ++k;
            const double expected_value = (k < d.offsets[r + 1] && d.indices[k] == j) ? d.values[k] : 0.0;
            ZKT_FUZZ_REQUIRE(same_bits(m.at(r, j), expected_value));
        }
        for (std::uint64_t p = d.offsets[r]; p < d.offsets[r + 1]; ++p)
            ZKT_FUZZ_REQUIRE(same_bits(m.at(r, d.indices[p]), d.values[p]));
    }
}

void fuzz_vector(FuzzInput& in) {
    const std::vector<double> values = in.numbers(in.below_or(max_list));
    Expected expected;
    for (double x : values)
        if (!is_finite(x)) {
            expected = vector_values;
            break;
        }
    const auto result = numeric::make_vector(numeric::view_of(values));
    require_outcome(result, expected);
    if (result.index() != 0) return;
    const numeric::VectorHandle& v = std::get<0>(result);
    ZKT_FUZZ_REQUIRE(v && v.size() == values.size());
    for (std::uint64_t i = 0; i < values.size(); ++i) ZKT_FUZZ_REQUIRE(same_bits(v.at(i), values[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return run_case([&] {
        FuzzInput in(data, size);
        switch (in.byte() % 4) {
            case 0: fuzz_dense(in); break;
            case 1: fuzz_strided(in); break;
            case 2: fuzz_csr(in); break;
            default: fuzz_vector(in); break;
        }
    });
}
