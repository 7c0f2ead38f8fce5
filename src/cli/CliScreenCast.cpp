/*
 * Has a changed screen-sharing token stored and turns a failure into a warning, so the calling
 * command carries on.
 */
#include <iostream>

#include "app/ScreenCastSession.h"
#include "cli/CliCommands.h"

namespace cli {

void KeepScreenCastToken(screencast::TRestoreTokenFile& token) {
    std::string why;
    if (!token.KeepChanged(&why))
        std::cerr << "vistrel-cli: warning: the screen-sharing permission is not kept, so the desktop will ask "
                     "again: "
                  << why << std::endl;
}

}  // namespace cli
