#pragma once
// Text helpers shared by the settings readers, the device's input name and the
// menus: case folding for keyword comparisons, trimming and one strict integer
// reader. All of them work on ASCII bytes, so the process's locale plays no part.
#include <climits>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// `text` with the ASCII letters A-Z turned into a-z; every other byte as it is.
// Keywords compared this way are ASCII, so the process's locale plays no part.
std::string Lower(std::string text);

// Equal but for the case of the ASCII letters.
bool SameText(std::string_view a, std::string_view b);

// `text` begins with `prefix`, but for the case of the ASCII letters.
bool StartsWithText(std::string_view text, std::string_view prefix);

// Which bytes a trim takes off the ends. The readers differ on purpose: the
// settings file drops every control character around a value, the filters'
// argument fields only what a typed line can carry.
enum class TBlanks {
    Space,          // " \t\n\v\f\r", what the C locale calls white space
    BlankOrLineEnd, // " \t\r\n"
    Control,        // every byte at or below ' ': blanks and control characters
};

// `text` without the leading and trailing bytes of the class `blanks`.
std::string Trim(std::string_view text, TBlanks blanks = TBlanks::Space);

// A whole decimal integer: an optional '+' or '-' and at least one digit 0-9,
// nothing before, between or after them (no blanks either). Empty when the text
// is anything else or its value lies outside [low, high].
std::optional<long long> ParseInteger(std::string_view text, long long low = LLONG_MIN, long long high = LLONG_MAX);

}  // namespace base
