#pragma once
// Small decisions behind the menu commands and the tray, kept apart from the
// widgets so they can be checked on their own.
#include <string>
#include <vector>

namespace shellcmd {

// The steps recorder's arguments after the program name, each one word however
// the folder is named: /sc 1 /arcmht 1 /output <OutPutFolder>/problem.zip
std::vector<std::string> PsrArguments(const std::string& outputFolder);
// The same as the desktop's recorder takes them in one text, for the log:
// /sc 1 /arcmht 1 /output "<OutPutFolder>/problem.zip", the path quoted by
// QuoteCommandLineWord so that the text splits back into PsrArguments.
std::string PsrParameters(const std::string& outputFolder);

// Whether a page setting (ProductPage, HelpPage) may go to the desktop's opener:
// only http and https addresses without blanks or control characters. The value
// comes from a file the user (or anyone with write access to it) can edit, and an
// opener handed a local file or another scheme could run a program.
bool IsWebAddress(const std::string& target);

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
