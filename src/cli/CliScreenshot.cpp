#include <algorithm>
#include <ctime>
#include <iostream>
#include <stdexcept>

#include "base/LocalTime.h"
#include "cli/CliCommands.h"
#include "cli/CliDisplay.h"
#include "platform/X11ScreenGrab.h"
#include "settings/Options.h"
#include "app/ScreenshotNames.h"
#include "app/ScreenshotWriter.h"

namespace cli {

int RunScreenshot(const TCliArguments& arguments, TOptions& settings) {
    platform::TX11ScreenGrab display;
    if (!display.Open(nullptr)) {
        std::cerr << "vistrel-cli: cannot open the X display: " << display.LastError() << std::endl;
        return 1;
    }
    recording::TRect region = arguments.region ? *arguments.region : PrimaryScreenRect(display);
    // Only what lies on the screen can be grabbed.
    const int left = std::max(region.x, 0), top = std::max(region.y, 0);
    const int right = std::min(region.x + region.width, display.ScreenWidth());
    const int bottom = std::min(region.y + region.height, display.ScreenHeight());
    if (right <= left || bottom <= top) {
        std::cerr << "vistrel-cli: the region " << region.x << "," << region.y << "," << region.width << "x"
                  << region.height << " lies outside the screen (" << display.ScreenWidth() << "x"
                  << display.ScreenHeight() << ")" << std::endl;
        return 1;
    }
    region = recording::TRect{left, top, right - left, bottom - top};

    platform::TX11ShmImage image;
    if (!image.Create(&display, region.width, region.height) || !image.Grab(display.RootWindow(), region.x, region.y)) {
        std::cerr << "vistrel-cli: screen grab failed: " << image.LastError() << std::endl;
        return 1;
    }

    std::string path = arguments.output;
    if (path.empty()) {
        const std::tm local = base::LocalTimeNow();
        path = screenshot::FilePath(settings.GetCaptureFolder(), screenshot::FileName(local, settings.ImgFormat));
    }
    // The program's own writer: PNG at level 6, or JPEG at quality 45 for ".jpg".
    try {
        if (screenshot::IsJpegPath(path))
            screenshot::WriteJpeg(path, image.Pixels(), region.width, region.height, image.Stride());
        else
            screenshot::WritePng(path, image.Pixels(), region.width, region.height, image.Stride());
    } catch (const std::exception& error) {
        std::cerr << "vistrel-cli: " << error.what() << std::endl;
        return 1;
    }
    std::cout << "Wrote " << path << " (" << region.width << "x" << region.height << ")" << std::endl;
    return 0;
}

}  // namespace cli
