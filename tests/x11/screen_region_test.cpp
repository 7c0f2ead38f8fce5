// The one way the program takes a picture of a region of the screen
// (platform::GrabScreenRegion, used by the GUI and vistrel-cli alike), on the test
// desktop's X server.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/X11ScreenGrab.h"
#include "support/CaptureTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/TestDesktop.h"

namespace {

struct Region {
    const char* what;
    platform::TX11Rect rect;
};

// A pattern over the whole screen that a shifted or stretched copy cannot match.
class ScreenRegion : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DISPLAY();
        width = display.Width();
        height = display.Height();
        pattern = display.CreatePatternWindow(guitest::TRectI{0, 0, width, height});
    }
    void TearDown() override {
        if (pattern) display.Destroy(pattern);
    }
    // What a picture shows at a root point: the pattern, black off the screen.
    uint32_t Expected(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height ? guitest::TDisplay::PatternColor(x, y) : 0u;
    }
    guitest::TDisplay display;
    uint32_t pattern = 0;
    int width = 0, height = 0;
};

TEST_F(ScreenRegion, PictureHasTheRegionsSizeWithTheScreen1To1AndBlackOffIt) {
    const Region regions[] = {
        {"inside", {100, 100, 301, 211}},
        {"the whole screen", {0, 0, width, height}},
        {"past the right and bottom edges", {width - 100, height - 60, 320, 240}},
        {"past the top and left edges", {-100, -60, 320, 240}},
        {"past every edge", {-50, -40, width + 100, height + 80}},
        {"one pixel on the screen", {width - 1, -239, 320, 240}},
    };
    for (const bool shm : {true, false}) {
        for (const Region& r : regions) {
            SCOPED_TRACE(std::string(r.what) + (shm ? "" : ", without MIT-SHM"));
            platform::TX11ScreenGrab grab;
            ASSERT_TRUE(grab.Open(nullptr)) << grab.LastError();
            if (!shm) grab.DisableShm();
            platform::TX11ShmImage image;
            std::string error;
            ASSERT_TRUE(platform::GrabScreenRegion(grab, r.rect, &image, &error)) << error;
            ASSERT_EQ(image.Width(), r.rect.width);
            ASSERT_EQ(image.Height(), r.rect.height);
            int wrong = 0;
            for (int y = 0; y < image.Height(); ++y)
                for (int x = 0; x < image.Width(); ++x)
                    wrong += capturetest::PixelAt(image.Pixels(), image.Stride(), x, y) !=
                             Expected(r.rect.x + x, r.rect.y + y);
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(ScreenRegion, RegionWithNothingOnTheScreenIsRefusedSayingWhy) {
    const struct {
        Region region;
        std::string says;
    } cases[] = {
        {{"right of the screen", {width, 0, 10, 10}}, "lies outside the screen"},
        {{"below it", {0, height, 10, 10}}, "lies outside the screen"},
        {{"left of it, touching", {-10, 5, 10, 10}}, "the region -10,5,10x10 lies outside the screen (" +
                                                         std::to_string(width) + "x" + std::to_string(height) + ")"},
        {{"above it, touching", {5, -10, 10, 10}}, "lies outside the screen"},
        {{"far enough to wrap round", {INT_MAX - 5, 0, 10, 10}}, "lies outside the screen"},
        {{"empty", {0, 0, 0, 10}}, "the region 0,0,0x10 is empty"},
    };
    platform::TX11ScreenGrab grab;
    ASSERT_TRUE(grab.Open(nullptr)) << grab.LastError();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region.what);
        platform::TX11ShmImage image;
        std::string error;
        EXPECT_FALSE(platform::GrabScreenRegion(grab, c.region.rect, &image, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(image.Pixels(), nullptr) << "no image is made for nothing";
    }
}

}  // namespace
