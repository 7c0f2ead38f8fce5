// The window picker's rules: where the frame goes for a picked window, which
// windows count as the desktop, and the shipped capture cursor.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/FrameGeometry.h"
#include "app/WindowPick.h"
#include "support/TestPaths.h"

// Checks the picker's geometry, its rule for windows that cannot be picked, and its cursor
// decoder. A frame is built around a window and the recorded region is computed back from it,
// which must give the same window, including one partly off the screen and one of a single pixel.
// The cursor is read from the source tree, and truncated copies of the same bytes then go to the
// decoder.
TEST(WindowPick, TheRecordedRegionOfTheSnappedFrameIsThePickedWindow) {
    const base::TRect windows[] = {{100, 50, 800, 600}, {0, 0, 1, 1}, {-40, -30, 300, 200}, {1500, 900, 420, 180}};
    for (const base::TRect& w : windows) {
        const base::TRect f = frame::FrameAroundRegion(w);
        EXPECT_EQ(frame::RecordedRegion(f, false, base::TRect{}), w) << w.x << "," << w.y;
    }
    // 800 x 600 at (100, 50) with a 20-pixel header: 810 x 630 at (95, 25).
    EXPECT_EQ(frame::FrameAroundRegion({100, 50, 800, 600}), (base::TRect{95, 25, 810, 630}));
}

TEST(WindowPick, DesktopAndWindowsAsLargeAsTheScreenCannotBePicked) {
    // The desktop flag decides alone, even for a 10 x 10 window. Otherwise both sides must reach
    // the screen's 1920 x 1080: one pixel less in either direction makes the window pickable.
    struct Case {
        bool desktop;
        base::TRect window;
        bool expected;
    } cases[] = {
        {true, {0, 0, 10, 10}, true},
        {false, {0, 0, 1920, 1080}, true},
        {false, {-5, -5, 1930, 1090}, true},
        {false, {0, 0, 1919, 1080}, false},
        {false, {0, 0, 1920, 1079}, false},
        {false, {300, 200, 484, 316}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picker::IsDesktopOrFullScreen(c.desktop, c.window, 1920, 1080), c.expected)
            << c.window.width << "x" << c.window.height;
}

TEST(WindowPick, TheShippedCaptureCursorIsACrosshairWithItsHotSpotInTheMiddle) {
    platform::TCursorPixels c;
    std::string error;
    ASSERT_TRUE(picker::LoadCursorFile(std::string(testpaths::kSourceDir) + "/assets/runtime/capture.cur", &c, &error))
        << error;
    EXPECT_EQ(c.width, 32);
    EXPECT_EQ(c.height, 32);
    EXPECT_EQ(c.hotX, 15);
    EXPECT_EQ(c.hotY, 15);
    // Pixels are stored row by row with alpha in the top byte, so the hot spot is element 15 * 32
    // + 15 = 495 and a shift by 24 leaves its opacity.
    auto at = [&](int x, int y) { return c.argb[static_cast<size_t>(y) * c.width + x]; };
    EXPECT_EQ(at(15, 15) >> 24, 0xFFu) << "the hot spot is drawn";
    EXPECT_EQ(at(0, 0) >> 24, 0u) << "the corners are transparent";
    EXPECT_EQ(at(3, 15) >> 24, 0xFFu) << "the left arm";
    EXPECT_EQ(at(15, 28) >> 24, 0xFFu) << "the lower arm";

    // A file cut anywhere is refused, never read past its end.
    std::ifstream f(std::string(testpaths::kSourceDir) + "/assets/runtime/capture.cur", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A .cur file starts with a 6-byte header and 16-byte entries, so 5 and 21 each stop one byte
    // short of a boundary. The successful load above rules out an empty file, for which size() - 1
    // would wrap.
    for (size_t n : {size_t(0), size_t(5), size_t(21), size_t(61), bytes.size() - 1}) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        EXPECT_FALSE(picker::DecodeCursorFile(cut, &c, &error)) << n << " bytes";
    }
}
