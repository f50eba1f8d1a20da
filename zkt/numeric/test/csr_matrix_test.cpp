// make_csr_matrix and the CSR reads.
#include <zkt/numeric/matrix.hpp>

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zkt::numeric {
namespace {

using test::diagnostic_of;
using test::Rejection;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// As a row count this makes rows + 1 wrap to 0; as a column count over zero rows it is accepted.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the result
// holds a diagnostic, its message is logged and std::get then throws, which ends the test.
MatrixHandle value_of(const Result<MatrixHandle>& result) {
    EXPECT_EQ(result.index(), 0u) << (result.index() == 1 ? std::get<1>(result).message : "");
    return std::get<0>(result);
}

// Inputs with two faults show which check wins: list sizes, offset count, offset ends, then offset
// order and columns row by row, and finiteness last.
TEST(MakeCsrMatrix, RejectsInDocumentedOrder) {
    const auto storage = invalid_argument("numeric.csr.storage", "CSR values and column indices must have equal sizes.");
    // The three offset faults share code and field, so the message alone tells which check fired.
    const auto count = invalid_argument("numeric.csr.offsets", "CSR requires rows plus one offsets without overflow.");
    const auto ends = invalid_argument("numeric.csr.offsets", "CSR offsets must start at zero and end at nnz.");
    const auto order = invalid_argument("numeric.csr.offsets", "CSR offsets must be nondecreasing and within nnz.");
    // Offsets 0 2 1 3 with columns 1 1 0 repeat a column in row 0 before the offsets fall in row
    // 1, so the column fault is reported. Checking all offsets before any column would give the
    // other diagnostic.
    const auto columns =
        invalid_argument("numeric.csr.indices", "CSR columns must be in range, sorted and unique within each row.");
    // A NaN in row 0 does not hide a column fault in row 1, so values are judged after the
    // structure of every row.
    const auto finite = invalid_argument("numeric.values", "CSR values must be finite doubles.");

    // Fields: rows, cols, offsets, indices, values.
    const Rejection<CsrMatrixDeclaration> table[] = {
        {"three values, two indices, offsets also wrong", {1, 3, {5}, {0, 1}, {1, 2, nan}}, storage},
        {"rows + 1 would overflow", {max_u64, 3, {0}, {}, {}}, count},
        {"too few offsets", {2, 3, {0, 0}, {}, {}}, count},
        {"too many offsets", {1, 3, {0, 0, 0}, {}, {}}, count},
        {"no offsets at all for zero rows", {0, 3, {}, {}, {}}, count},
        {"zero rows but one stored entry", {0, 3, {0}, {0}, {1}}, ends},
        {"first offset not zero", {2, 3, {1, 1, 2}, {0, 1}, {1, 2}}, ends},
        {"last offset short of nnz", {1, 3, {0, 1}, {0, 1}, {1, 2}}, ends},
        {"offsets 0 2 1 3 fail at row 1", {3, 3, {0, 2, 1, 3}, {0, 1, 2}, {1, 2, 3}}, order},
        {"inner offset beyond nnz at row 0", {3, 3, {0, 5, 1, 3}, {0, 1, 2}, {1, 2, 3}}, order},
        {"column fault in row 0 before an offset fault in row 1", {3, 3, {0, 2, 1, 3}, {1, 1, 0}, {1, 2, 3}}, columns},
        {"duplicate column", {1, 3, {0, 2}, {1, 1}, {1, 2}}, columns},
        {"unsorted columns", {1, 3, {0, 2}, {2, 1}, {1, 2}}, columns},
        {"column equal to cols", {2, 3, {0, 1, 2}, {0, 3}, {1, 2}}, columns},
        {"column fault in a later row, NaN also present", {2, 3, {0, 1, 3}, {2, 0, 3}, {nan, 2, 3}}, columns},
        {"NaN in an otherwise valid matrix", {2, 3, {0, 1, 2}, {0, 2}, {1, nan}}, finite},
        {"infinity", {1, 1, {0, 1}, {0}, {-std::numeric_limits<double>::infinity()}}, finite},
    };
    for (const auto& row : table) {
        const auto result = make_csr_matrix(row.input);
        // Stops the test before the next line could dereference a null pointer.
        ASSERT_NE(diagnostic_of(result), nullptr) << row.name;
        EXPECT_EQ(*diagnostic_of(result), row.expected) << row.name;
    }
}

TEST(MakeCsrMatrix, ZeroRowsIsValidWithAnyColumnCount) {
    // Zero rows need one offset, and that single 0 is both the start and the end, matching nnz =
    // 0.
    for (const std::uint64_t cols : {std::uint64_t{0}, std::uint64_t{4}, max_u64}) {
        const MatrixHandle m = value_of(make_csr_matrix({0, cols, {0}, {}, {}}));
        EXPECT_TRUE(m.is_csr());
        EXPECT_EQ(m.rows(), 0u);
        EXPECT_EQ(m.cols(), cols);
    }
}

// 3 x 4:
//   [ 0   2.5  0   -0 ]   row 0 stores an explicit 0.0 at column 0 and -0.0 at column 3
//   [ 0   0    0    0 ]   row 1 is empty
//   [ 7   0    0    9 ]
CsrMatrixDeclaration sample() { return {3, 4, {0, 3, 3, 5}, {0, 1, 3, 0, 3}, {0.0, 2.5, -0.0, 7.0, 9.0}}; }

TEST(CsrAt, BinarySearchFindsStoredEntriesAndReadsAbsentOnesAsPositiveZero) {
    const MatrixHandle m = value_of(make_csr_matrix(sample()));
    // Plain zeros are enough here, since -0.0 compares equal to 0.0; the sign checks below tell
    // the two apart.
    const double expected[3][4] = {{0, 2.5, 0, 0}, {0, 0, 0, 0}, {7, 0, 0, 9}};
    for (std::uint64_t i = 0; i < 3; ++i) {
        for (std::uint64_t j = 0; j < 4; ++j) EXPECT_EQ(m.at(i, j), expected[i][j]) << i << "," << j;
    }
    // Explicit zeros are kept as stored; absent entries are +0.0.
    EXPECT_FALSE(std::signbit(m.at(0, 0)));
    EXPECT_TRUE(std::signbit(m.at(0, 3)));
    // Column 2 lies between the stored columns 1 and 3, and row 1 has equal start and end offsets
    // (3 and 3), so both reads find no entry.
    EXPECT_FALSE(std::signbit(m.at(0, 2)));
    EXPECT_FALSE(std::signbit(m.at(1, 3)));

    // Five entries, including the two explicit zeros, show that the factory does not drop zeros.
    const auto& csr = std::get<detail::CsrData>(m.storage()->data);
    EXPECT_EQ(csr.values.size(), 5u);
    EXPECT_EQ(std::vector<std::uint64_t>(csr.indices.begin(), csr.indices.end()),
              (std::vector<std::uint64_t>{0, 1, 3, 0, 3}));
}

TEST(CsrAt, LongRowAgreesWithLinearSearch) {
    // Every third column of a 1 x 300 row is stored.
    CsrMatrixDeclaration declaration{1, 300, {0, 0}, {}, {}};
    // Stores columns 1, 4, ..., 298, which is 100 entries. Each value equals its column, so a hit
    // on the wrong entry shows up as a wrong number.
    for (std::uint64_t j = 1; j < 300; j += 3) {
        declaration.indices.push_back(j);
        declaration.values.push_back(static_cast<double>(j));
    }
    // Set after the loop, when nnz is known; an end offset left at 0 would be rejected.
    declaration.offsets[1] = declaration.values.size();
    const MatrixHandle m = value_of(make_csr_matrix(declaration));
    // Columns 0 and 299 are absent ones lying before the first and after the last stored column.
    for (std::uint64_t j = 0; j < 300; ++j) EXPECT_EQ(m.at(0, j), j % 3 == 1 ? static_cast<double>(j) : 0.0) << j;
}

TEST(MatrixView, CsrViewSpansTheStoredLists) {
    const MatrixHandle m = value_of(make_csr_matrix(sample()));
    const MatrixView first = m.view();
    ASSERT_EQ(first.index(), 1u);
    const CsrView& v = std::get<1>(first);
    const auto& csr = std::get<detail::CsrData>(m.storage()->data);
    EXPECT_EQ(v.rows, 3u);
    EXPECT_EQ(v.cols, 4u);
    // Equal pointers here and below show that the spans refer to the handle's own lists and are
    // not copies.
    EXPECT_EQ(v.offsets.data(), csr.offsets.data());
    // Rows plus one: 3 + 1 = 4.
    EXPECT_EQ(v.offsets.size(), 4u);
    EXPECT_EQ(v.indices.data(), csr.indices.data());
    EXPECT_EQ(v.indices.size(), 5u);
    EXPECT_EQ(v.values.data(), csr.values.data());
    EXPECT_EQ(v.values.size(), 5u);
    // Compares bits because 0.0 == -0.0 would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.values[2]), std::bit_cast<std::uint64_t>(-0.0));
}

}  // namespace
}  // namespace zkt::numeric
