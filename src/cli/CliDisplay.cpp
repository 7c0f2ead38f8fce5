/*
 * Supplies the record and screenshot commands with their default region and the wording for a
 * refused region or display.
 */
#include "cli/CliDisplay.h"

#include "platform/ScreenCastPermission.h"
#include "platform/ScreenGrab.h"

namespace cli {

base::TRect PrimaryScreenRect(platform::IScreenGrab& grab) { return grab.PrimaryMonitorRect(); }

// Only the size counts, not the position: on a 1920x1080 screen, 1920x1080 at -100,0 passes and
// 1921x1080 is refused.
std::string RegionSizeProblem(const base::TRect& region, int screenWidth, int screenHeight) {
    if (region.width <= screenWidth && region.height <= screenHeight) return {};
    return "the region " + std::to_string(region.width) + "x" + std::to_string(region.height) + " at " +
           std::to_string(region.x) + "," + std::to_string(region.y) + " is larger than the screen, which is " +
           std::to_string(screenWidth) + "x" + std::to_string(screenHeight);
}

std::string DisplayOpenFailure(const std::string& error, const std::string& failurePrefix,
                               platform::EScreenCapture capture) {
    // The prefix is joined on without a separator, so it must bring its own.
    if (capture == platform::EScreenCapture::Portal || error == platform::kScreenSharingRefused)
        return failurePrefix + error;
    return "cannot open the X display: " + error;
}

}  // namespace cli
