// make_vector and the vector reads.
#include <zkt/numeric/vector.hpp>

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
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

}  // namespace
}  // namespace zkt::numeric
