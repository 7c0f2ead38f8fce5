// The shared text helpers: the strict integer reader's edges and ASCII case folding.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "base/Text.h"

namespace {

// One optional sign and then digits up to the very end of the text make a number. Anything else
// gives nullopt, not the part that could be read.
TEST(BaseText, ParseIntegerTakesOnlyAWholeSignedDecimal) {
    const struct {
        // A std::string carries its own length, so the case of a digit followed by a zero byte
        // arrives as two bytes and is refused.
        std::string text;
        // Both limits belong to the range: 65536 passes in [0, 65536] and -1 does not. A number
        // outside the range gives nullopt, not the nearest limit.
        long long low, high;
        std::optional<long long> value;
    } cases[] = {
        {"0", LLONG_MIN, LLONG_MAX, 0},
        {"42", LLONG_MIN, LLONG_MAX, 42},
        {"+42", LLONG_MIN, LLONG_MAX, 42},
        {"-42", LLONG_MIN, LLONG_MAX, -42},
        {"-0", LLONG_MIN, LLONG_MAX, 0},
        {"007", LLONG_MIN, LLONG_MAX, 7},
        {"", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"+", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"-", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"+-1", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"--1", LLONG_MIN, LLONG_MAX, std::nullopt},
        {" 1", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"1 ", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"\t1", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"- 1", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"12a", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"0x10", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"1.0", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"1e3", LLONG_MIN, LLONG_MAX, std::nullopt},
        {std::string("1\0", 2), LLONG_MIN, LLONG_MAX, std::nullopt},
        {"9223372036854775807", LLONG_MIN, LLONG_MAX, LLONG_MAX},
        {"9223372036854775808", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"-9223372036854775808", LLONG_MIN, LLONG_MAX, LLONG_MIN},
        {"-9223372036854775809", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"99999999999999999999999", LLONG_MIN, LLONG_MAX, std::nullopt},
        {"2147483647", INT_MIN, INT_MAX, INT_MAX},
        {"2147483648", INT_MIN, INT_MAX, std::nullopt},
        {"-2147483648", INT_MIN, INT_MAX, INT_MIN},
        {"-2147483649", INT_MIN, INT_MAX, std::nullopt},
        {"65536", 0, 65536, 65536},
        {"-1", 0, 65536, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base::ParseInteger(c.text, c.low, c.high), c.value)
            << '"' << c.text << "\" in [" << c.low << ", " << c.high << "]";
}

// In ASCII, @ and [ sit directly beside A to Z, and the backquote and { beside a to z. A letter
// range one too wide would add 32 to @ and give a backquote, so these four signs pin both ends of
// the range.
TEST(BaseText, LowerFoldsAsciiLettersOnly) {
    EXPECT_EQ(base::Lower("Best Quality"), "best quality");
    EXPECT_EQ(base::Lower("SHOT.JPG"), "shot.jpg");
    // Bytes of a UTF-8 name pass through untouched.
    EXPECT_EQ(base::Lower("\xC3\x84Z@[`{"), "\xC3\x84z@[`{");
}

}  // namespace
