// make_dense_matrix, make_strided_matrix and the dense reads.
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace zkt::numeric {
namespace {

using test::diagnostic_of;
using test::Rejection;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// 2^63 - 1, the largest stride the signed field can hold. Two of them still fit in 64 unsigned
// bits, but three do not, which lets the table reach each overflow step separately.
constexpr std::int64_t max_stride = std::numeric_limits<std::int64_t>::max();
// Its square is 2^66, which wraps to 0 in 64 bits. An unchecked product would therefore match an
// empty value list and let the shape through.
constexpr std::uint64_t two_to_33 = std::uint64_t{1} << 33;

// On a diagnostic, logs its message and then throws from std::get, so no test goes on without a
// matrix.
MatrixHandle value_of(const Result<MatrixHandle>& result) {
    EXPECT_EQ(result.index(), 0u) << (result.index() == 1 ? std::get<1>(result).message : "");
    return std::get<0>(result);
}

// The reference points into the handle's shared record, so some handle to that record must stay
// alive while it is used. A CSR handle makes std::get throw.
const detail::DenseData& dense_of(const MatrixHandle& handle) {
    return std::get<detail::DenseData>(handle.storage()->data);
}

// ---- make_dense_matrix -------------------------------------------------------------------

// Builds the declaration in a function of its own: GCC 12 at -O2 gives a false
// maybe-uninitialized warning for vectors list-initialised inside a table of aggregates.
DenseMatrixDeclaration declared(std::uint64_t rows, std::uint64_t cols, std::initializer_list<double> values) {
    return DenseMatrixDeclaration{rows, cols, std::vector<double>(values)};
}

// The shape product is checked first, then the value count, then the coefficients. The largest
// product that fits is (2^32 - 1) * (2^32 + 1) = 2^64 - 1, while 2^32 * (2^32 + 1) is 2^64 + 2^32
// and must be refused.
TEST(MakeDenseMatrix, RejectsInDocumentedOrder) {
    const Rejection<DenseMatrixDeclaration> table[] = {
        {"shape product overflows before the value count is compared",
         declared(two_to_33, two_to_33, {}),
         invalid_argument("numeric.dense.shape", "Dense shape product overflows size_t.")},
        {"one past the largest product",
         declared(std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 1, {}),
         invalid_argument("numeric.dense.shape", "Dense shape product overflows size_t.")},
        {"value count short of rows times cols, even with a NaN among them",
         declared(2, 3, {1, 2, nan, 4, 5}),
         invalid_argument("numeric.dense.storage", "Authored dense storage must equal rows times columns.")},
        {"values given for an empty shape",
         declared(0, 5, {1}),
         invalid_argument("numeric.dense.storage", "Authored dense storage must equal rows times columns.")},
        {"nonfinite coefficient, reported by the strided factory unchanged",
         declared(2, 3, {1, 2, 3, 4, nan, 6}),
         invalid_argument("numeric.values", "Numeric coefficients must be finite doubles.")},
        {"infinite coefficient",
         declared(1, 1, {-inf}),
         invalid_argument("numeric.values", "Numeric coefficients must be finite doubles.")},
    };
    for (const auto& row : table) {
        const auto result = make_dense_matrix(row.input);
        // ASSERT, so that a wrongly accepted input ends the test here and the null pointer is not
        // dereferenced below.
        ASSERT_NE(diagnostic_of(result), nullptr) << row.name;
        EXPECT_EQ(*diagnostic_of(result), row.expected) << row.name;
    }
}

TEST(MakeDenseMatrix, EmptyShapesHaveZeroStridesAndNoValues) {
    // cols = 0 makes any row count valid, even one whose product check would divide by zero.
    for (const auto& [rows, cols] : {std::pair<std::uint64_t, std::uint64_t>{0, 5}, {5, 0},
                                     {std::numeric_limits<std::uint64_t>::max(), 0}}) {
        const MatrixHandle m = value_of(make_dense_matrix({rows, cols, {}}));
        EXPECT_EQ(m.rows(), rows);
        EXPECT_EQ(m.cols(), cols);
        const auto& dense = dense_of(m);
        // Zero, not the 5 and 1 that a packed row-major 0 x 5 would suggest: make_strided_matrix
        // likewise stores zero strides for an empty shape.
        EXPECT_EQ(dense.row_stride, 0);
        EXPECT_EQ(dense.col_stride, 0);
        EXPECT_EQ(dense.layout, DenseLayout::row_major);
        EXPECT_TRUE(dense.values.empty());
    }
}

TEST(MakeDenseMatrix, StoresRowMajorAndKeepsSignedZerosAndSubnormals) {
    // The smallest positive subnormal; it would turn into 0 if any step flushed subnormals.
    const double subnormal = std::numeric_limits<double>::denorm_min();
    const std::vector<double> values = {1, -0.0, subnormal, 4, 5, -subnormal};
    const MatrixHandle m = value_of(make_dense_matrix({2, 3, values}));
    const auto& dense = dense_of(m);
    // Rows are packed without padding, so the row stride equals cols and (i, j) is found at 3 * i
    // + j.
    EXPECT_EQ(dense.row_stride, 3);
    EXPECT_EQ(dense.col_stride, 1);
    EXPECT_EQ(dense.layout, DenseLayout::row_major);
    for (std::uint64_t i = 0; i < 2; ++i) {
        for (std::uint64_t j = 0; j < 3; ++j) {
            // Bit patterns, so that -0.0 and subnormals are seen to survive unchanged.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(m.at(i, j)), std::bit_cast<std::uint64_t>(values[3 * i + j]));
        }
    }
    EXPECT_TRUE(std::signbit(m.at(0, 1)));
}

// ---- make_strided_matrix -----------------------------------------------------------------

DenseView view(const double* data, std::uint64_t size, std::uint64_t rows, std::uint64_t cols,
               std::int64_t row_stride, std::int64_t col_stride, DenseLayout layout) {
    // Arguments follow the field order of DenseView. Nothing is copied here, so the buffer must
    // live until make_strided_matrix has taken its copy.
    return DenseView{data, size, rows, cols, row_stride, col_stride, layout};
}

TEST(MakeStridedMatrix, RejectsInDocumentedOrder) {
    // Every row also breaks a later check where it can, to show the earlier check wins.
    static const double buffer[8] = {1, 2, 3, 4, 5, 6, 7, nan};
    const auto rm = DenseLayout::row_major;
    const auto cm = DenseLayout::column_major;
    const auto st = DenseLayout::strided;
    // Matches none of the three enumerators that known_layout accepts.
    const auto bad_layout = static_cast<DenseLayout>(7);
    const auto layout = unsupported("numeric.dense.layout", "Unknown dense layout.");
    // This and the next three share code and field, so the message alone shows which stride check
    // fired.
    const auto negative = unsupported("numeric.dense.stride", "Negative strides are unsupported.");
    const auto zero = unsupported("numeric.dense.stride", "Nonempty shapes require positive strides.");
    // The row-major 2 x 3 case with strides 2 and 1 would also collide, since (0, 2) and (1, 0)
    // both land on offset 2. The layout check comes first and gives this message.
    const auto inconsistent = unsupported("numeric.dense.stride", "Strides are inconsistent with the declared layout.");
    // With both strides 1 a 2 x 2 shape needs an extent of 3 but declares size 1, so this case
    // also shows that overlap is checked before coverage.
    const auto overlap = unsupported("numeric.dense.stride", "Overlapping coefficient addresses are unsupported.");
    // Each step of the extent can fail: the product 3 * (2^63 - 1), the sum (2^63 - 1) + 2 * (2^63
    // - 3), and the final + 1. Strides this large pass the overlap check because the reduced
    // stride is not below the other dimension.
    const auto extent = invalid_argument("numeric.dense.extent", "Dense addressed extent overflows size_t.");
    const auto coverage = invalid_argument("numeric.dense.storage", "Dense storage does not cover the addressed extent.");
    // The NaN sits at offset 7, the last one addressed both by 2 x 4 row-major (1 * 4 + 3) and by
    // 4 x 2 column-major (3 * 1 + 1 * 4). With a declared size of 7 the coverage check stops
    // first, so the NaN is not reported.
    const auto finite = invalid_argument("numeric.values", "Numeric coefficients must be finite doubles.");

    const Rejection<DenseView> table[] = {
        {"layout 7 with negative strides", view(buffer, 8, 2, 2, -1, -1, bad_layout), layout},
        {"layout -1", view(buffer, 8, 2, 2, 2, 1, static_cast<DenseLayout>(-1)), layout},
        {"negative stride on an empty shape: sign before emptiness", view(nullptr, 0, 0, 3, -1, 1, st), negative},
        {"negative column stride", view(buffer, 8, 2, 2, 2, -1, st), negative},
        {"1 x 4 row-major with row stride 0", view(buffer, 8, 1, 4, 0, 1, rm), zero},
        {"column stride 0", view(buffer, 8, 2, 2, 1, 0, st), zero},
        {"row-major 2 x 3 with row stride 2", view(buffer, 8, 2, 3, 2, 1, rm), inconsistent},
        {"row-major with column stride 2", view(buffer, 8, 2, 2, 4, 2, rm), inconsistent},
        {"column-major with row stride 2", view(buffer, 8, 2, 2, 2, 4, cm), inconsistent},
        {"column-major 3 x 2 with column stride 2", view(buffer, 8, 3, 2, 1, 2, cm), inconsistent},
        {"strided 2 x 2 with both strides 1, storage also short", view(buffer, 1, 2, 2, 1, 1, st), overlap},
        {"strided 4 x 4 with strides 4 and 6: (0, 2) and (3, 0) share offset 12",
         view(buffer, 8, 4, 4, 4, 6, st), overlap},
        {"product (rows - 1) * row_stride overflows", view(buffer, 8, 4, 2, max_stride, 1, st), extent},
        {"sum of the two products overflows", view(buffer, 8, 2, 3, max_stride, max_stride - 2, st), extent},
        {"final + 1 overflows: 2 * (2^63 - 1) + 1 + 1 = 2^64", view(buffer, 8, 3, 2, max_stride, 1, st), extent},
        {"extent overflow even with a huge declared size",
         view(buffer, std::numeric_limits<std::uint64_t>::max(), 4, 2, max_stride, 1, st), extent},
        {"size one short of the extent, NaN addressed", view(buffer, 7, 2, 4, 4, 1, rm), coverage},
        {"NaN addressed and covered", view(buffer, 8, 2, 4, 4, 1, rm), finite},
        {"NaN at the last column-major position", view(buffer, 8, 4, 2, 1, 4, cm), finite},
    };
    for (const auto& row : table) {
        const auto result = make_strided_matrix(row.input);
        // Keeps a wrongly accepted view from leading to a null dereference on the next line.
        ASSERT_NE(diagnostic_of(result), nullptr) << row.name;
        EXPECT_EQ(*diagnostic_of(result), row.expected) << row.name;
    }
}

TEST(MakeStridedMatrix, EmptyShapeSucceedsWithoutLookingAtDataOrStrides) {
    // Zero strides, no data and a layout-inconsistent stride are all fine once the shape is empty.
    const MatrixHandle m = value_of(make_strided_matrix(view(nullptr, 0, 3, 0, 0, 5, DenseLayout::column_major)));
    const auto& dense = dense_of(m);
    EXPECT_EQ(m.rows(), 3u);
    EXPECT_EQ(m.cols(), 0u);
    // The caller's strides 0 and 5 are replaced by 0 and 0; only the shape and the layout are
    // carried over.
    EXPECT_EQ(dense.row_stride, 0);
    EXPECT_EQ(dense.col_stride, 0);
    EXPECT_EQ(dense.layout, DenseLayout::column_major);
    EXPECT_TRUE(dense.values.empty());
}

TEST(MakeStridedMatrix, OverlapDetectionMatchesTheStrideExamples) {
    // The widest view below, 4 x 3 with strides 4 and 6, has extent 12 + 12 + 1 = 25. With 64
    // finite values, index 1 can come only from the overlap check.
    const std::vector<double> buffer(64, 1.0);
    const auto st = DenseLayout::strided;
    // (0, 1) and (1, 0) both land on offset 1.
    EXPECT_EQ(make_strided_matrix(view(buffer.data(), 64, 2, 2, 1, 1, st)).index(), 1u);
    // Packed row-major: 1 < 2 holds, but 3 < 3 fails.
    EXPECT_EQ(make_strided_matrix(view(buffer.data(), 64, 2, 3, 3, 1, st)).index(), 0u);
    // g = 1 and 3 < 3 fails, so no two coefficients collide.
    EXPECT_EQ(make_strided_matrix(view(buffer.data(), 64, 3, 2, 2, 3, st)).index(), 0u);
    // Strides 4 and 6 share the factor 2 and reduce to 2 and 3: a collision needs 3 < rows and
    // 2 < cols, as (0, 2) and (3, 0) at offset 12 in a 4 x 3 shape.
    EXPECT_EQ(make_strided_matrix(view(buffer.data(), 64, 4, 3, 4, 6, st)).index(), 1u);
    // Row 3 is gone, so (3, 0) no longer exists to meet (0, 2): 3 < 3 fails.
    EXPECT_EQ(make_strided_matrix(view(buffer.data(), 64, 3, 3, 4, 6, st)).index(), 0u);
    // Column 2 is gone, so the other half of the condition fails: 2 < 2.
    EXPECT_EQ(make_strided_matrix(view(buffer.data(), 64, 4, 2, 4, 6, st)).index(), 0u);
}

// Brute force: the overlap verdict must agree with comparing every pair of addresses.
TEST(MakeStridedMatrix, OverlapVerdictAgreesWithExhaustiveComparison) {
    // The largest offset formed is 4 * 7 + 4 * 7 = 56, so 256 finite values rule out a coverage or
    // finiteness failure, and a diagnostic can mean only overlap.
    const std::vector<double> buffer(256, 1.0);
    for (std::uint64_t rows = 1; rows <= 5; ++rows) {
        for (std::uint64_t cols = 1; cols <= 5; ++cols) {
            for (std::int64_t rs = 1; rs <= 7; ++rs) {
                for (std::int64_t cs = 1; cs <= 7; ++cs) {
                    // One flag per offset, made anew for each shape and stride pair. Finding a
                    // flag already set is the same as finding two coefficients with equal
                    // addresses, without a loop over pairs.
                    std::vector<bool> used(256, false);
                    bool collides = false;
                    for (std::uint64_t i = 0; i < rows; ++i) {
                        for (std::uint64_t j = 0; j < cols; ++j) {
                            const auto offset = static_cast<std::size_t>(i * static_cast<std::uint64_t>(rs) +
                                                                         j * static_cast<std::uint64_t>(cs));
                            // The flag must be read before it is set, or each coefficient would
                            // collide with itself.
                            collides = collides || used[offset];
                            used[offset] = true;
                        }
                    }
                    const auto result =
                        make_strided_matrix(view(buffer.data(), 256, rows, cols, rs, cs, DenseLayout::strided));
                    // For 2 x 2 with strides 1 and 1 the offsets are 0 1 1 2, so collides is true
                    // and index 1 is expected.
                    EXPECT_EQ(result.index() == 1, collides)
                        << rows << "x" << cols << " strides " << rs << "," << cs;
                }
            }
        }
    }
}

TEST(MakeStridedMatrix, CoverageOneShortOfTheExtentFailsAndEqualSucceeds) {
    // 2 x 3 row-major with row stride 4: extent (2-1)*4 + (3-1)*1 + 1 = 7.
    const std::vector<double> buffer = {1, 2, 3, 99, 4, 5, 6};
    const auto rm = DenseLayout::row_major;
    // The buffer really holds 7 values; declaring 6 is enough to fail, since the check goes by the
    // declared size.
    const auto short_result = make_strided_matrix(view(buffer.data(), 6, 2, 3, 4, 1, rm));
    ASSERT_NE(diagnostic_of(short_result), nullptr);
    EXPECT_EQ(diagnostic_of(short_result)->message, "Dense storage does not cover the addressed extent.");

    const MatrixHandle m = value_of(make_strided_matrix(view(buffer.data(), 7, 2, 3, 4, 1, rm)));
    EXPECT_EQ(dense_of(m).values.size(), 7u);  // exactly the extent, not the declared size
    // Row 1 starts at offset 4, past the padding value 99 at offset 3.
    EXPECT_EQ(m.at(1, 0), 4.0);
    EXPECT_EQ(m.at(1, 2), 6.0);

    // A single row adds 0 * 4, so the extent is 2 + 1 = 3 and the other four declared values are
    // not copied.
    const MatrixHandle roomy = value_of(make_strided_matrix(view(buffer.data(), 7, 1, 3, 4, 1, rm)));
    EXPECT_EQ(dense_of(roomy).values.size(), 3u);
}

TEST(MakeStridedMatrix, GapsAreCopiedButNotCheckedOrRead) {
    const double gap_nan[] = {1, 2, nan, 3, 4};
    // Row stride 3 over two columns addresses offsets 0, 1, 3 and 4. The NaN at offset 2 is
    // skipped by the finiteness check, yet it lies inside the extent of 5 and is copied.
    const MatrixHandle m = value_of(make_strided_matrix(view(gap_nan, 5, 2, 2, 3, 1, DenseLayout::row_major)));
    const auto& values = dense_of(m).values;
    // ASSERT, because values[2] is read next.
    ASSERT_EQ(values.size(), 5u);
    EXPECT_TRUE(std::isnan(values[2]));
    EXPECT_EQ(m.at(0, 1), 2.0);
    EXPECT_EQ(m.at(1, 0), 3.0);
    EXPECT_NE(values.data(), gap_nan);  // a private copy
}

TEST(MakeStridedMatrix, ColumnMajorReads) {
    const std::vector<double> buffer = {0, 1, 2, 3, 4, 5};
    // Each value equals its offset, so a read must return i + 3 * j: (2, 1) gives 2 + 3 = 5.
    const MatrixHandle m = value_of(make_strided_matrix(view(buffer.data(), 6, 3, 2, 1, 3, DenseLayout::column_major)));
    EXPECT_EQ(m.at(2, 1), 5.0);
    EXPECT_EQ(m.at(1, 0), 1.0);
    EXPECT_EQ(m.at(0, 1), 3.0);
    EXPECT_EQ(dense_of(m).layout, DenseLayout::column_major);

    // Padded column-major (leading dimension 4): the pads are copied, never read.
    const std::vector<double> padded = {0, 1, 2, -1, 3, 4, 5};
    const MatrixHandle p =
        value_of(make_strided_matrix(view(padded.data(), 7, 3, 2, 1, 4, DenseLayout::column_major)));
    // Offset 2 * 1 + 1 * 4 = 6. Ignoring the padding would read offset 5 and return 4.
    EXPECT_EQ(p.at(2, 1), 5.0);
    EXPECT_EQ(p.at(2, 0), 2.0);
}

TEST(MakeStridedMatrix, StridedLayoutReadsAnyNonOverlappingPattern) {
    // 3 x 2 with row stride 2 and column stride 3: offsets 0 3 / 2 5 / 4 7.
    const std::vector<double> buffer = {10, -1, 20, 11, 30, 21, -1, 31};
    // Neither stride is 1, so only the strided layout accepts this view. Its extent is 2 * 2 + 1 *
    // 3 + 1 = 8, and there is no collision since 3 < 3 fails. The -1 entries at offsets 1 and 6
    // are not addressed.
    const MatrixHandle m = value_of(make_strided_matrix(view(buffer.data(), 8, 3, 2, 2, 3, DenseLayout::strided)));
    EXPECT_EQ(m.at(0, 0), 10.0);
    EXPECT_EQ(m.at(0, 1), 11.0);
    EXPECT_EQ(m.at(1, 0), 20.0);
    EXPECT_EQ(m.at(2, 1), 31.0);
}

TEST(MatrixView, DenseViewDescribesTheStoredValuesWithoutCopying) {
    const std::vector<double> buffer = {0, 1, 2, 3, 4, 5, 6};
    const MatrixHandle m = value_of(make_strided_matrix(view(buffer.data(), 7, 3, 2, 1, 4, DenseLayout::column_major)));
    const MatrixView first = m.view();
    ASSERT_EQ(first.index(), 0u);
    EXPECT_FALSE(m.is_csr());
    const DenseView& v = std::get<0>(first);
    EXPECT_EQ(v.data, dense_of(m).values.data());
    // A second view gives the same pointer, so asking again does not allocate or move the values.
    EXPECT_EQ(v.data, std::get<0>(m.view()).data);
    // The size is the stored extent, 2 * 1 + 1 * 4 + 1 = 7, and so counts the padding at offset 3.
    EXPECT_EQ(v.size, 7u);
    EXPECT_EQ(v.rows, 3u);
    EXPECT_EQ(v.cols, 2u);
    EXPECT_EQ(v.row_stride, 1);
    EXPECT_EQ(v.col_stride, 4);
    EXPECT_EQ(v.layout, DenseLayout::column_major);

    // The view is a valid input again and rebuilds an equal matrix.
    const MatrixHandle again = value_of(make_strided_matrix(v));
    // v points into m's record, so m must stay alive through the rebuild. The padding lies inside
    // the extent and is copied too, which is why the whole vectors compare equal.
    EXPECT_EQ(dense_of(again).values, dense_of(m).values);
}

TEST(MatrixHandle, CopiesShareOneRecord) {
    const MatrixHandle m = value_of(make_dense_matrix({1, 2, {1, 2}}));
    const MatrixHandle copy = m;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.storage().get(), m.storage().get());
    // The two owners are m and copy. This also needs storage() to return a reference: a returned
    // shared_ptr copy would make the count 3.
    EXPECT_EQ(m.storage().use_count(), 2);
    // A default-constructed handle has no record and tests false, so the bool conversion is the
    // way to detect it.
    EXPECT_FALSE(static_cast<bool>(MatrixHandle{}));
}

// Storage reaches a handle only through a factory's checks: a caller cannot wrap a record of
// its own (say a row stride of 1000 over one value), because only the factories can make the
// key the handles' constructors ask for.
static_assert(!std::is_constructible_v<MatrixHandle, std::shared_ptr<const detail::MatrixStorage>>);
// Without this, code outside the factories could write MatrixKey{} and pass it along with its own
// record, making the assertion above useless.
static_assert(!std::is_default_constructible_v<detail::MatrixKey>);
// The same pair of rules for vectors: storage alone is not enough, and the key cannot be made
// here.
static_assert(!std::is_constructible_v<VectorHandle, std::shared_ptr<const detail::VectorStorage>>);
static_assert(!std::is_default_constructible_v<detail::VectorKey>);

}  // namespace
}  // namespace zkt::numeric
