#pragma once
// Text helpers shared by the settings readers, the device's input name and the
// menus: case folding for keyword comparisons and one strict integer reader.
#include <climits>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// `text` with the ASCII letters A-Z turned into a-z; every other byte as it is.
// Keywords compared this way are ASCII, so the process's locale plays no part.
std::string Lower(std::string text);

// A whole decimal integer: an optional '+' or '-' and at least one digit 0-9,
// nothing before, between or after them (no blanks either). Empty when the text
// is anything else or its value lies outside [low, high].
std::optional<long long> ParseInteger(std::string_view text, long long low = LLONG_MIN, long long high = LLONG_MAX);

}  // namespace base
