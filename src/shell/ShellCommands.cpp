#include "shell/ShellCommands.h"

namespace shellcmd {

std::string PsrParameters(const std::string& outputFolder) {
    std::string folder = outputFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return "/sc 1 /arcmht 1 /output \"" + folder + "/problem.zip\"";
}

TTrayStep TrayAnimationStep(int counter) {
    TTrayStep s;
    s.counter = (counter + 1) % 3;
    // The counter's image is set, then the tray moves on by one of its own.
    s.image = (s.counter + 1) % kTrayImageCount;
    return s;
}

}  // namespace shellcmd
