#pragma once
// The primary screen of the X display, as vistrel-cli needs it.
#include <string>

#include "recording/Region.h"

namespace platform { class TX11ScreenGrab; }

namespace cli {

// The primary monitor's rectangle (RandR); the whole root window when the server
// names no primary monitor.
recording::TRect PrimaryScreenRect(platform::TX11ScreenGrab& grab);

// Empty when the screen (the root window, screenWidth x screenHeight) can give a
// picture of the region's size; otherwise the refusal for the user, naming both.
// Checked before anything opens: the capture would cut such a region down
// silently, and the encoder would be asked for a frame it cannot take.
std::string RegionSizeProblem(const recording::TRect& region, int screenWidth, int screenHeight);

}  // namespace cli
