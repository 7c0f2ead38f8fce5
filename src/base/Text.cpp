/*
 * Folds case, trims and parses by comparing byte values, with no call that depends on the locale.
 * SameText is StartsWithText plus a length test, and Trim asks IsBlank about the bytes at each
 * end. ParseInteger gathers an unsigned magnitude first and applies the sign and the caller's
 * range last.
 */
#include "base/Text.h"

namespace base {

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c, TBlanks blanks) {
    switch (blanks) {
        case TBlanks::Space: return c == ' ' || (c >= '\t' && c <= '\r');
        case TBlanks::BlankOrLineEnd: return c == ' ' || c == '\t' || c == '\r' || c == '\n';
        // Unsigned, because where char is signed a byte such as 0xC3 is negative and would pass as
        // a control character.
        case TBlanks::Control: return static_cast<unsigned char>(c) <= ' ';
    }
    return false;
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithText(a, b);
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
    return true;
}

std::string Trim(std::string_view text, TBlanks blanks) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first], blanks)) ++first;
    while (last > first && IsBlank(text[last - 1], blanks)) --last;
    return std::string(text.substr(first, last - first));
}

std::optional<long long> ParseInteger(std::string_view text, long long low, long long high) {
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    // Empty text and a lone sign both end here, having no digit.
    if (i == text.size()) return std::nullopt;
    // The magnitude is gathered unsigned: LLONG_MIN's is one more than LLONG_MAX.
    const unsigned long long limit = negative ? 0ULL - static_cast<unsigned long long>(LLONG_MIN)
                                              : static_cast<unsigned long long>(LLONG_MAX);
    unsigned long long magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tested before the multiplication, so nothing wraps. For a positive number ending in 8,
        // (9223372036854775807 - 8) / 10 is 922337203685477579, so 922337203685477580 gathered so
        // far is refused; with a final 7 it passes.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // Negated while unsigned, since LLONG_MIN's magnitude does not fit in a long long.
    const long long value = negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace base
