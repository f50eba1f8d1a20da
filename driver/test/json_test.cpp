/*
 * Pins the exact text the JSON writers append for strings and numbers, and the shorter form used
 * for plain doubles. Each case starts from an empty string, because the writers append to what
 * they are given.
 */
#include "json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zkt::driver {
namespace {

TEST(JsonString, EscapesQuotesBackslashesAndControlBytesOnly) {
    std::string out;
    append_json_string(out, std::string_view("a\"b\\c\td\ne\x01\x1f\x7f\x80\xff", 14));
    EXPECT_EQ(out, std::string("\"a\\\"b\\\\c\\u0009d\\u000ae\\u0001\\u001f\x7f\x80\xff\""));
}

TEST(JsonString, EmptyTextIsTwoQuotes) {
    std::string out;
    append_json_string(out, "");
    EXPECT_EQ(out, "\"\"");
}

TEST(JsonNumber, SeventeenSignificantDigitsAndNullForNonfinite) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {1.0, "1"},
        {-0.0, "-0"},
        {1e-8 + 1e-8 * 0.25, "1.2499999999999999e-08"},
        {1e-8 + 1e-8 * 1.0, "2e-08"},
        {0.1, "0.10000000000000001"},
        {1e300, "1.0000000000000001e+300"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_number(out, c.value);
        EXPECT_EQ(out, c.text) << c.text;
    }
}

TEST(DefaultDouble, WritesAsAStreamDoesByDefault) {
    // Six significant digits: 1234567 rounds to 1.23457e+06, and 0.00001 takes an exponent where
    // 0.0001 does not.
    const struct {
        double value;
        const char* text;
    } cases[] = {{1.0, "1"}, {0.0, "0"}, {1.25, "1.25"}, {1234567.0, "1.23457e+06"}, {0.0001, "0.0001"},
                 {0.00001, "1e-05"}, {1.0 / 3.0, "0.333333"}};
    for (const auto& c : cases) {
        std::string out;
        append_default_double(out, c.value);
        EXPECT_EQ(out, c.text) << c.text;
    }
}

}  // namespace
}  // namespace zkt::driver
