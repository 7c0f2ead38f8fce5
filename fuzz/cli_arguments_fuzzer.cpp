// vistrel-cli's command line: words separated by NUL bytes after the program name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CliCommands.h"

// Aborts when a parser breaks its contract: a region accepted with a side of zero or less, a
// negative duration accepted for Record, or a refusal that leaves the error text empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words{"vistrel-cli"};
    // `<=` keeps a trailing empty word: the bytes "a", NUL give "a" and "", and empty input gives
    // one empty word. Input past 32 words, program name included, is dropped.
    for (size_t start = 0; start <= text.size() && words.size() < 32;) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // These pointers lead into the strings of `words`, which must not grow or change from here on.
    // The closing null is not counted in the length passed on.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    cli::TCliArguments arguments;
    std::string error;
    if (cli::ParseCliArguments(static_cast<int>(words.size()), argv.data(), arguments, error)) {
        if (arguments.region && (arguments.region->width <= 0 || arguments.region->height <= 0)) std::abort();
        if (arguments.command == cli::TCliCommand::Record && arguments.seconds < 0) std::abort();
    } else if (error.empty()) {
        std::abort();
    }

    // Here the whole input is one region text, NUL bytes included.
    base::TRect region;
    if (cli::ParseRegion(text, region) && (region.width <= 0 || region.height <= 0)) std::abort();
    return 0;
}
