/*
 * Splitting walks the text once with two flags, one for an open quote and one for a word begun,
 * while quoting holds back each run of backslashes until the next character shows how many to
 * write.
 */
#include "app/CommandLineSplit.h"

namespace shellcmd {

// A quote left open is no error: the last word then runs to the end of the text, blanks included.
std::vector<std::string> SplitCommandLine(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        // Set before any character is stored, so that a bare pair of quotes still yields an empty
        // word.
        inWord = true;
        if (c == '\\') {
            // Three backslashes and a quote give one backslash and a literal quote. With two, one
            // backslash is stored and the quote stays unread, so the next round treats it as
            // opening or closing.
            size_t n = 0;
            while (i < text.size() && text[i] == '\\') ++n, ++i;
            if (i < text.size() && text[i] == '"') {
                word.append(n / 2, '\\');
                if (n % 2 == 1) {
                    word += '"';
                    ++i;
                }
            } else {
                word.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            // The stretch stays quoted after a doubled quote, so "a"" b" is the single word a" b.
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                word += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        word += c;
        ++i;
    }
    if (inWord) words.push_back(word);
    return words;
}

std::string QuoteCommandLineWord(const std::string& word) {
    std::string text = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: doubled there, plus one for the quote.
        text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    // The closing quote must stay a quote.
    text.append(2 * backslashes, '\\');
    return text + "\"";
}

}  // namespace shellcmd
