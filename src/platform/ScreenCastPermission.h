#pragma once
// What the desktop's screen-sharing permission leaves for us to keep: the portal's
// restore token, which lets a later session start without asking the user again.
// The platform layer cannot read the settings, so the program hands the stored
// token in (Options.ini's portalrestoretoken=) before the first grab and reads it
// back after a grab was made, to store it when it changed. Thread-safe.
#include <string>

namespace platform {

// What MakeScreenGrab's error says, exactly, when the user cancelled the portal's dialog.
inline constexpr const char* kScreenSharingRefused = "Screen sharing was not allowed";

void SetScreenCastRestoreToken(const std::string& token);
// The token the portal handed back at the last start ("" when none came); the one
// handed in until a session started. A token the portal refused is dropped.
std::string ScreenCastRestoreToken();

}  // namespace platform
