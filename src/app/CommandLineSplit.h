#pragma once
// A parameter text taken apart into arguments by the rules programs on Windows
// use for their command line, so that a text written for that form (for example
// /output "C:\My Folder\x.zip") reaches a program here as the same words:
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

}  // namespace shellcmd
