/*
 * Builds the steps recorder's arguments as a list and as one text, both from the same archive
 * path, vets web addresses, and steps the tray's animation. The functions keep no state: the
 * tray's counter is handed in and returned.
 */
#include "app/ShellCommands.h"

#include <string_view>

#include "app/CommandLineSplit.h"
#include "base/Text.h"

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
    for (char c : target) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Without the unsigned cast, bytes above 0x7F could be negative and be refused as blanks.
        if (u <= 0x20 || u == 0x7F) return false;
    }
    for (std::string_view scheme : {"http://", "https://"})
        if (target.size() > scheme.size() && base::StartsWithText(target, scheme)) return true;
    return false;
}

TTrayStep TrayAnimationStep(int counter) {
    TTrayStep s;
    // Counter 0 gives counter 1 and image 2; counter 2 wraps to 0 and image 1.
    s.counter = (counter + 1) % 3;
    // The counter's image is set, then the tray moves on by one of its own.
    s.image = (s.counter + 1) % kTrayImageCount;
    return s;
}

}  // namespace shellcmd
