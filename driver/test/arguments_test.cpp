#include "arguments.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zkt::driver {
namespace {

TEST(ParseCount, AcceptsDecimalDigitsWithinRange) {
    EXPECT_EQ(parse_count("1"), 1u);
    EXPECT_EQ(parse_count("007"), 7u);
    EXPECT_EQ(parse_count("10000000"), 10000000u);
}

TEST(ParseCount, RejectsWithTheFixedMessages) {
    const struct {
        const char* text;
        const char* message;
        bool out_of_range;
    } cases[] = {
        {"", "counts must be positive decimal integers", false},
        {"+1", "counts must be positive decimal integers", false},
        {" 1", "counts must be positive decimal integers", false},
        {"1.0", "counts must be positive decimal integers", false},
        {"0x10", "counts must be positive decimal integers", false},
        {"-1", "counts must be positive decimal integers", false},
        {"0", "count outside 1..10000000", false},
        {"10000001", "count outside 1..10000000", false},
        {"18446744073709551615", "count outside 1..10000000", false},
        {"18446744073709551616", "stoull argument out of range", true},
        {"1234567890123456789012345", "stoull argument out of range", true},
    };
    for (const auto& c : cases) {
        try {
            parse_count(c.text);
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const std::out_of_range& failure) {
            EXPECT_TRUE(c.out_of_range) << c.text;
            EXPECT_STREQ(failure.what(), c.message);
        } catch (const std::invalid_argument& failure) {
            EXPECT_FALSE(c.out_of_range) << c.text;
            EXPECT_STREQ(failure.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace zkt::driver
