// The shared trim and case-insensitive comparisons: each reader's blank class
// takes off exactly its own bytes, and case folding stops at ASCII.
#include <gtest/gtest.h>

#include <string>

#include "base/Text.h"

namespace {

using base::TBlanks;

// Space takes off the blank, \t, \n, \v, \f and \r; BlankOrLineEnd leaves \v and \f in place;
// Control takes off low bytes such as 0, 1 and 0x1F together with the blank, but not 0x7F. Blanks
// inside the text stay in each class.
TEST(BaseTextTrim, EachBlankClassTakesOffOnlyItsOwnBytes) {
    const struct {
        // Held as std::string because some cases begin or end with a zero byte, which would cut a
        // plain C string short.
        std::string text;
        TBlanks blanks;
        std::string trimmed;
    } cases[] = {
        {"  a b  ", TBlanks::Space, "a b"},
        {"\t\n\v\f\r a \r\f\v\n\t", TBlanks::Space, "a"},
        {"\x01" "a\x1F", TBlanks::Space, "\x01" "a\x1F"},
        {"\xA0" "a\xA0", TBlanks::Space, "\xA0" "a\xA0"},
        {" \t\r\na\n\r\t ", TBlanks::BlankOrLineEnd, "a"},
        {"\va\f", TBlanks::BlankOrLineEnd, "\va\f"},
        {"\x01\x1F a \x7F", TBlanks::Control, "a \x7F"},
        {std::string("\0a\0", 3), TBlanks::Control, "a"},
        {std::string("\0a", 2), TBlanks::Space, std::string("\0a", 2)},
        {"", TBlanks::Space, ""},
        {" \t ", TBlanks::Space, ""},
        {" \t ", TBlanks::BlankOrLineEnd, ""},
        {"\x01 \x02", TBlanks::Control, ""},
        {"a", TBlanks::Control, "a"},
    };
    // The message gives the class number and the length, since many of these texts hold bytes that
    // do not print.
    for (const auto& c : cases)
        EXPECT_EQ(base::Trim(c.text, c.blanks), c.trimmed)
            << "class " << static_cast<int>(c.blanks) << ", text of " << c.text.size() << " bytes";
}

TEST(BaseTextTrim, DefaultClassIsTheCLocaleWhiteSpace) {
    EXPECT_EQ(base::Trim("\v 12 \f"), "12");
    // The literal is split because a hex escape runs on over following hex digits, so 12 would
    // become part of it. Byte 1 has to stay, which tells the default class from Control.
    EXPECT_EQ(base::Trim("\x01" "12"), "\x01" "12");
}

// The pairs @ and backquote, [ and {, and the last bytes 0x84 and 0xA4 each differ by 0x20, just
// as A and a do. A comparison that merely ignored that bit would call them the same.
TEST(BaseTextCompare, SameTextIgnoresAsciiCaseOnly) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"Full Screen", "full screen", true},
        {"FIT TO 16:9", "Fit to 16:9", true},
        {"", "", true},
        {"Full Screen", "Full Screen ", false},
        {"Full", "Full Screen", false},
        {"@[`{", "`{@[", false},
        {"\xC3\x84", "\xC3\xA4", false},
        {"\xC3\x84", "\xC3\x84", true},
    };
    // Both orders are tried, so a text that is only the beginning of the other is refused on
    // either side.
    for (const auto& c : cases) {
        EXPECT_EQ(base::SameText(c.a, c.b), c.same) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(base::SameText(c.b, c.a), c.same) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

// The second argument is the prefix. An empty one matches any text, and one longer than the text
// does not match.
TEST(BaseTextCompare, StartsWithTextMatchesAPrefixInAnyCase) {
    EXPECT_TRUE(base::StartsWithText("ctrl+Shift+A", "Ctrl+"));
    EXPECT_TRUE(base::StartsWithText("Alt+", "ALT+"));
    EXPECT_TRUE(base::StartsWithText("x", ""));
    EXPECT_FALSE(base::StartsWithText("Alt", "Alt+"));
    EXPECT_FALSE(base::StartsWithText("Shift-A", "Shift+"));
    EXPECT_FALSE(base::StartsWithText("", "A"));
}

}  // namespace
