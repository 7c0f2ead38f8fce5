#include "app/ShellCommands.h"

#include <cctype>

#include "app/CommandLineSplit.h"

namespace shellcmd {
namespace {

std::string ProblemArchivePath(const std::string& outputFolder) {
    std::string folder = outputFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/problem.zip";
}

}  // namespace

std::vector<std::string> PsrArguments(const std::string& outputFolder) {
    return {"/sc", "1", "/arcmht", "1", "/output", ProblemArchivePath(outputFolder)};
}

std::string PsrParameters(const std::string& outputFolder) {
    return "/sc 1 /arcmht 1 /output " + QuoteCommandLineWord(ProblemArchivePath(outputFolder));
}

bool IsWebAddress(const std::string& target) {
    std::string lower;
    for (char c : target) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
        lower += static_cast<char>(std::tolower(u));
    }
    for (const char* scheme : {"http://", "https://"}) {
        const std::string s = scheme;
        if (lower.size() > s.size() && lower.compare(0, s.size(), s) == 0) return true;
    }
    return false;
}

TTrayStep TrayAnimationStep(int counter) {
    TTrayStep s;
    s.counter = (counter + 1) % 3;
    // The counter's image is set, then the tray moves on by one of its own.
    s.image = (s.counter + 1) % kTrayImageCount;
    return s;
}

}  // namespace shellcmd
