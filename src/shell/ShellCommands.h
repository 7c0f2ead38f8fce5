#pragma once
// Small decisions behind the menu commands and the tray, kept apart from the
// widgets so they can be checked on their own.
#include <string>

namespace shellcmd {

// The steps recorder's command line after the program name:
// /sc 1 /arcmht 1 /output "<OutPutFolder>/problem.zip"
std::string PsrParameters(const std::string& outputFolder);

// One tick of the tray animation. The counter steps (c + 1) mod 3 and the tray
// then shows the image after it, so the user sees 2, 3, 1, 2, ... from a reset.
struct TTrayStep {
    int counter = 0;  // new fIconIndex
    int image = 0;    // index into the five tray images
};
TTrayStep TrayAnimationStep(int counter);

inline constexpr int kTrayIdleImage = 4;
inline constexpr int kTrayImageCount = 5;

}  // namespace shellcmd
