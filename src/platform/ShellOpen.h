#pragma once
// Opens a folder or web address with the desktop's default handler (xdg-open),
// without waiting and without a shell: the target is passed as one argument, so
// no character in it can run anything. The program's GUI uses Qt's own opener;
// this one serves code without Qt.
#include <string>

namespace platform {

// True when the opener was started; what it then does is not observed.
bool ShellOpen(const std::string& target);

}  // namespace platform
