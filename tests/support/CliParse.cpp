/*
 * Runs the command-line parser on plain words, with the program's name put in front as argv[0].
 */
#include "support/CliParse.h"

namespace clitest {

TParse Parse(std::vector<std::string> words) {
    words.insert(words.begin(), "vistrel-cli");
    std::vector<char*> argv;
    // These pointers lead into words, which must not change until the parser returns.
    for (std::string& word : words) argv.push_back(word.data());
    TParse parse;
    parse.ok = cli::ParseCliArguments(static_cast<int>(argv.size()), argv.data(), parse.arguments, parse.error);
    return parse;
}

std::string Line(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) line += " " + word;
    return line;
}

}  // namespace clitest
