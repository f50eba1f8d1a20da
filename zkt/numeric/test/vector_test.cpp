// make_vector and the vector reads.
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace zkt::numeric {
namespace {

using test::diagnostic_of;
using test::Rejection;

TEST(MakeVector, RejectsTheFirstNonfiniteValue) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    static const double infinite[] = {1.0, inf};
    static const double negative_infinite[] = {-inf};
    static const double not_a_number[] = {0.0, 0.0, nan};
    const auto expected = invalid_argument("numeric.values", "Vector values must be finite doubles.");
    const Rejection<VectorView> table[] = {
        {"infinity", {infinite, 2}, expected},
        {"negative infinity", {negative_infinite, 1}, expected},
        {"NaN", {not_a_number, 3}, expected},
    };
    for (const auto& row : table) {
        const auto result = make_vector(row.input);
        ASSERT_NE(diagnostic_of(result), nullptr) << row.name;
        EXPECT_EQ(*diagnostic_of(result), row.expected) << row.name;
    }
    // Only the first count elements are looked at.
    EXPECT_EQ(make_vector({not_a_number, 2}).index(), 0u);
}

TEST(MakeVector, EmptyVectorIsValid) {
    const auto result = make_vector({nullptr, 0});
    ASSERT_EQ(result.index(), 0u);
    EXPECT_EQ(std::get<0>(result).size(), 0u);
    EXPECT_TRUE(std::get<0>(result).values().empty());
}

TEST(MakeVector, CopiesValuesUnchangedAndSharesThem) {
    const double subnormal = std::numeric_limits<double>::denorm_min();
    std::vector<double> source = {-0.0, subnormal, -subnormal, 1e308};
    const auto result = make_vector(view_of(source));
    ASSERT_EQ(result.index(), 0u);
    const VectorHandle v = std::get<0>(result);
    source[0] = 5.0;  // the handle holds its own copy
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.at(0)), std::bit_cast<std::uint64_t>(-0.0));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.at(1)), std::bit_cast<std::uint64_t>(subnormal));
    EXPECT_EQ(v.at(2), -subnormal);
    EXPECT_EQ(v.values().data(), v.storage()->values.data());

    const VectorHandle copy = v;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.values().data(), v.values().data());
}

// Small vectors and matrices keep their numbers in their own record (rooms of 2, 4, 8 and 16),
// larger ones in a buffer: whatever the size, the numbers read back as given, from one record
// that copies of the handle share and that outlives the source and the first handle.
TEST(SmallHandles, KeepTheirNumbersWhateverTheRoom) {
    for (std::uint64_t count = 1; count <= 20; ++count) {
        SCOPED_TRACE(count);
        VectorHandle vector;
        MatrixHandle column;
        MatrixHandle strided;
        {
            auto source = std::make_unique<std::vector<double>>();
            for (std::uint64_t i = 0; i < 2 * count; ++i) source->push_back(0.5 + static_cast<double>(i));
            const VectorHandle first = std::get<0>(make_vector(VectorView{source->data(), count}));
            vector = first;
            const auto end = source->begin() + static_cast<std::ptrdiff_t>(count);
            const std::vector<double> first_values(source->begin(), end);
            column = std::get<0>(make_dense_matrix(DenseMatrixDeclaration{count, 1, first_values}));
            // Every other value of the source, as one row: the gaps are copied too.
            strided = std::get<0>(make_strided_matrix(DenseView{source->data(), 2 * count, 1, count,
                                                                static_cast<std::int64_t>(2 * count), 2,
                                                                DenseLayout::strided}));
            std::fill(source->begin(), source->end(), -1.0);
        }
        ASSERT_EQ(vector.size(), count);
        for (std::uint64_t i = 0; i < count; ++i) {
            const double expected = 0.5 + static_cast<double>(i);
            EXPECT_EQ(vector.at(i), expected);
            EXPECT_EQ(vector.values()[i], expected);
            EXPECT_EQ(column.at(i, 0), expected);
            EXPECT_EQ(strided.at(0, i), 0.5 + static_cast<double>(2 * i));
        }
        EXPECT_EQ(vector.values().data(), vector.storage()->values.data());
        EXPECT_EQ(std::get<DenseView>(column.view()).data,
                  std::get<detail::DenseData>(column.storage()->data).values.data());
    }
}

}  // namespace
}  // namespace zkt::numeric
