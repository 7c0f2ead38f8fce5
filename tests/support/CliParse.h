#pragma once
// vistrel-cli's command line read in the test's own process: the words a user
// types (without the program's name) and what the parser made of them.
#include <string>
#include <vector>

#include "cli/CliCommands.h"

namespace clitest {

struct TParse {
    bool ok = false;
    cli::TCliArguments arguments;
    std::string error;
};

// Parses `words` as the arguments after "vistrel-cli".
TParse Parse(std::vector<std::string> words);

// The words as one line, for failure messages.
std::string Line(const std::vector<std::string>& words);

}  // namespace clitest
