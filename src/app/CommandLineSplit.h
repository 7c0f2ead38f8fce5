#pragma once
// The parameter text of the rules programs on Windows use for their command line
// (for example /output "C:\My Folder\x.zip"), taken apart into words and made
// from them. Programs here are started with their words as they are; the text
// serves where one line must show them (a log), written so that splitting it
// gives the same words back. The rules:
// - blanks and tabs outside double quotes separate words;
// - a double quote starts or ends a quoted stretch, in which blanks are kept;
//   two double quotes inside a quoted stretch give one literal double quote;
// - 2n backslashes before a double quote give n backslashes and the quote acts
//   as above; 2n+1 give n backslashes and a literal double quote; backslashes
//   before anything else are literal.
// No shell is involved: no variables, globs or other characters are special.
#include <string>
#include <vector>

namespace shellcmd {

std::vector<std::string> SplitCommandLine(const std::string& text);

// `word` in double quotes, escaped so that SplitCommandLine reads it back as one
// word equal to it, whatever it holds.
std::string QuoteCommandLineWord(const std::string& word);

}  // namespace shellcmd
