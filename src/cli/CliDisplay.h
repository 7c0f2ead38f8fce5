#pragma once
// The primary screen of the X display, as vistrel-cli needs it.
#include "recording/Region.h"

namespace platform { class TX11ScreenGrab; }

namespace cli {

// The primary monitor's rectangle (RandR); the whole root window when the server
// names no primary monitor.
recording::TRect PrimaryScreenRect(platform::TX11ScreenGrab& grab);

}  // namespace cli
