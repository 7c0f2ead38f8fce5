// Ctrl+F7 pressed twenty times in two seconds on the real program: twenty
// pictures, each a whole PNG of the region under its own name. Names have
// one-second resolution, so the ones of a second after its first carry "-2",
// "-3", ... and the first keeps the plain name.
#include <gtest/gtest.h>
#include <png.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/GuiTestSupport.h"
#include "support/RunningProgram.h"
#include "support/TestDesktop.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

// The width and height of a PNG libpng reads to its last row; 0x0 when it does not.
std::pair<int, int> WholePngSize(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {0, 0};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {0, 0};
    return {static_cast<int>(image.width), static_cast<int>(image.height)};
}

TEST(ScreenshotHotkeyBurst, TwentyPressesInTwoSecondsLeaveTwentyWholePictures) {
    VISTREL_NEEDS_DESKTOP();
    constexpr int kPresses = 20;
    TDisplay display;
    TRunningProgram program(display, "PNG");
    ASSERT_TRUE(program.Start());

    std::string keys;
    for (int i = 0; i < kPresses; ++i) keys += " ctrl+F7";
    ASSERT_EQ(RunCommand("xdotool key --delay 100" + keys), 0);
    // One picture a press, and no part file left.
    ASSERT_TRUE(program.WaitForPictures(kPresses, 20s));
    // And no more: the program takes input in order and writes each picture
    // before it looks at the next, so once a click after the presses has opened
    // the size menu, every picture of theirs is there.
    const TRectI frame = display.Geometry(program.Frame());
    ASSERT_TRUE(program.OpenMenu([&] {
        RunCommand("xdotool mousemove --sync " + std::to_string(frame.x + 58 + 10) + " " +
                   std::to_string(frame.y + 9) + " click 1");  // lbResolution
    }));
    const std::vector<std::string> names = program.Pictures();
    EXPECT_EQ(names.size(), static_cast<size_t>(kPresses));

    std::set<std::string> seconds;
    for (const std::string& name : names) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(name, m, std::regex(R"((\d{8}_\d{6})(-\d+)?\.png)"))) << name;
        if (!m[2].matched) seconds.insert(m[1]);
        // The default frame's region.
        EXPECT_EQ(WholePngSize(program.PicturePath(name)), std::make_pair(692, 377)) << name;
    }
    EXPECT_LT(seconds.size(), names.size()) << "the presses shared their seconds";
    EXPECT_TRUE(program.Process().Running());
}

}  // namespace
