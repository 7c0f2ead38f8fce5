#include <ctime>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "base/LocalTime.h"
#include "cli/CliCommands.h"
#include "cli/CliDisplay.h"
#include "platform/Platform.h"
#include "settings/Options.h"
#include "app/ScreenshotNames.h"
#include "app/ScreenshotWriter.h"

namespace cli {

int RunScreenshot(const TCliArguments& arguments, TOptions& settings, screencast::TRestoreTokenFile& token) {
    std::string error;
    const std::unique_ptr<platform::IScreenGrab> display = platform::MakeScreenGrab(nullptr, &error);
    if (!display) {
        std::cerr << "vistrel-cli: " << DisplayOpenFailure(error, "", platform::SessionDisplayBackend().capture)
                  << std::endl;
        return 1;
    }
    const base::TRect region = arguments.region ? *arguments.region : PrimaryScreenRect(*display);
    // The rule `record` follows, checked before any memory is asked for the
    // picture: a region the screen cannot hold is a slip, not a picture to take.
    // One that sticks out of the screen is taken, black where it is off it.
    const std::string problem = RegionSizeProblem(region, display->ScreenWidth(), display->ScreenHeight());
    if (!problem.empty()) {
        std::cerr << "vistrel-cli: " << problem << std::endl;
        return 1;
    }
    const std::unique_ptr<platform::IScreenImage> image =
        platform::GrabScreenRegion(*display, {region.x, region.y, region.width, region.height}, &error);
    if (!image) {
        std::cerr << "vistrel-cli: " << error << std::endl;
        return 1;
    }
    KeepScreenCastToken(token);

    std::string path = arguments.output;
    if (path.empty()) {
        const std::tm local = base::LocalTimeNow();
        path = screenshot::FilePath(settings.GetCaptureFolder(), screenshot::FileName(local, settings.ImgFormat));
    }
    // The program's own writer: PNG at level 6, or JPEG at quality 45 for ".jpg".
    std::string written;
    if (!screenshot::WriteImage(path, image->Pixels(), region.width, region.height, image->Stride(), written, error)) {
        std::cerr << "vistrel-cli: " << error << std::endl;
        return 1;
    }
    path = written;
    std::cout << "Wrote " << path << " (" << region.width << "x" << region.height << ")" << std::endl;
    return 0;
}

}  // namespace cli
