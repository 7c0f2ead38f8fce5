#pragma once
// The primary screen of the display, as vistrel-cli needs it.
#include <string>

#include "base/Rect.h"

namespace platform { class IScreenGrab; }

namespace cli {

// The display's primary monitor as a recorded region.
base::TRect PrimaryScreenRect(platform::IScreenGrab& grab);

// Empty when the region is no larger than the screen (the root window,
// screenWidth x screenHeight); otherwise the refusal for the user, naming both.
// Checked before anything opens: such a recording would be black round the whole
// screen at best, and at the sizes a slip of the keyboard gives, frames larger than
// the encoder can take.
std::string RegionSizeProblem(const base::TRect& region, int screenWidth, int screenHeight);

}  // namespace cli
