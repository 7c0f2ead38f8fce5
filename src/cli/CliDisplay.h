#pragma once
// The primary screen of the display, as vistrel-cli needs it.
#include <string>

#include "base/Rect.h"
#include "platform/DisplayBackend.h"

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

// The display could not be opened (MakeScreenGrab's `error`): what the user reads
// after "vistrel-cli: ". Through the screen-sharing portal every failure, the
// user's refusal among them, is said as it is after `failurePrefix` (a
// recording's "Record Failed:", as every failed recording says): no X display is
// involved there. From the X server the refusal cannot come up and anything is a
// display that cannot be opened, said so as it always was.
std::string DisplayOpenFailure(const std::string& error, const std::string& failurePrefix,
                               platform::EScreenCapture capture);

}  // namespace cli
