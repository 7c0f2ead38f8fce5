// The one way the program takes a picture of a region of the screen
// (platform::GrabScreenRegion, used by the GUI and vistrel-cli alike) and the one
// primary-screen rectangle (IScreenGrab::PrimaryMonitorRect), on the test
// desktop's X server through the X11 backend, with and without MIT-SHM.
#include <gtest/gtest.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/X11ScreenGrab.h"
#include "support/CaptureTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/TestDesktop.h"

namespace {

// Compares grabbed pictures pixel by pixel with a pattern computed from root coordinates, so a
// shifted, stretched or wrongly filled picture shows up as a count of wrong pixels. The fixture
// covers the whole screen with that pattern before a test and keeps the screen size, from which
// the tests build regions that cross or miss the edges. The last test changes the RandR setup over
// the fixture's connection and reads it back through a grab opened on its own, so the change must
// have reached the server before the grab asks.
struct Region {
    const char* what;
    base::TRect rect;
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
    // googletest calls this even when SetUp stopped early, so pattern can still be 0, which stands
    // for no window.
    void TearDown() override {
        if (pattern) display.Destroy(pattern);
    }
    // What a picture shows at a root point: the pattern, black off the screen.
    uint32_t Expected(int x, int y) const {
        // Both ranges are half-open: on a screen 1920 wide, x = 1919 still shows the pattern and x
        // = 1920 is black.
        return x >= 0 && y >= 0 && x < width && y < height ? guitest::TDisplay::PatternColor(x, y) : 0u;
    }
    guitest::TDisplay display;
    uint32_t pattern = 0;
    int width = 0, height = 0;
};

TEST_F(ScreenRegion, PictureHasTheRegionsSizeWithTheScreen1To1AndBlackOffIt) {
    // The sizes on the screen differ by case: the third region keeps 100 columns and 60 rows of
    // pattern, the fifth has a black border of 50 columns and 40 rows on each side. In the last, x
    // starts at the final column and rows -239 to 0 are covered, so the one lit pixel is at (0,
    // 239) of the picture.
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
            // Done after Open and before the grab, so the same regions are also fetched by the
            // path that has no shared memory.
            if (!shm) grab.DisableShm();
            std::string error;
            const std::unique_ptr<platform::IScreenImage> image = platform::GrabScreenRegion(grab, r.rect, &error);
            ASSERT_TRUE(image) << error;
            ASSERT_EQ(image->Width(), r.rect.width);
            ASSERT_EQ(image->Height(), r.rect.height);
            // Mismatches are counted rather than expected one by one, so a bad picture gives one
            // failure and not one for each pixel. The size is asserted first because the loops run
            // over the image's own size, and a picture cut short could otherwise count no errors.
            int wrong = 0;
            for (int y = 0; y < image->Height(); ++y)
                for (int x = 0; x < image->Width(); ++x)
                    wrong += capturetest::PixelAt(image->Pixels(), image->Stride(), x, y) !=
                             Expected(r.rect.x + x, r.rect.y + y);
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(ScreenRegion, RegionWithNothingOnTheScreenIsRefusedSayingWhy) {
    // The touching cases pin the edges: x = -10 with width 10 covers columns -10 to -1, and x =
    // width is the first column past the right edge. For INT_MAX - 5 with width 10 the right edge
    // does not fit an int, so a plain int sum of the two could not be relied on to reject it.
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
        std::string error;
        EXPECT_EQ(platform::GrabScreenRegion(grab, c.region.rect, &error), nullptr) << "no image is made for nothing";
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The display's one output shown as a smaller monitor inside the root window and
// named primary, through RandR; everything is put back when the object goes.
class TSmallPrimaryMonitor {
public:
    // Any early return leaves ok_ false and mode_ 0, so a half-built object has nothing for the
    // destructor to undo. The server's CRTC position, mode and primary output are saved before
    // anything is changed.
    TSmallPrimaryMonitor(xcb_connection_t* conn, uint32_t root, const base::TRect& place)
        : conn_(conn), root_(root) {
        // RandR expects a client to announce its version before other requests; the answer itself
        // is not needed and is freed unread.
        free(xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr));
        xcb_randr_get_screen_resources_current_reply_t* resources = xcb_randr_get_screen_resources_current_reply(
            conn_, xcb_randr_get_screen_resources_current(conn_, root_), nullptr);
        if (!resources || resources->num_outputs < 1 || resources->num_crtcs < 1) {
            free(resources);
            return;
        }
        // The id lists lie inside the reply, so the ids are copied out before it is freed.
        output_ = xcb_randr_get_screen_resources_current_outputs(resources)[0];
        crtc_ = xcb_randr_get_screen_resources_current_crtcs(resources)[0];
        free(resources);
        xcb_randr_get_crtc_info_reply_t* before =
            xcb_randr_get_crtc_info_reply(conn_, xcb_randr_get_crtc_info(conn_, crtc_, XCB_CURRENT_TIME), nullptr);
        xcb_randr_get_output_primary_reply_t* primary =
            xcb_randr_get_output_primary_reply(conn_, xcb_randr_get_output_primary(conn_, root_), nullptr);
        if (!before || !primary) {
            free(before);
            free(primary);
            return;
        }
        old_mode_ = before->mode;
        old_x_ = before->x;
        old_y_ = before->y;
        old_primary_ = primary->output;
        free(before);
        free(primary);

        // The totals add blanking to the visible size, and the clock is chosen for 60 frames a
        // second: 800x600 gives 900 by 630, so 60 * 900 * 630 = 34020000.
        xcb_randr_mode_info_t info{};
        info.width = static_cast<uint16_t>(place.width);
        info.height = static_cast<uint16_t>(place.height);
        info.htotal = static_cast<uint16_t>(place.width + 100);
        info.vtotal = static_cast<uint16_t>(place.height + 30);
        info.dot_clock = 60u * info.htotal * info.vtotal;
        static const char name[] = "vistrel-test-primary";
        info.name_len = sizeof name - 1;
        xcb_randr_create_mode_reply_t* mode =
            xcb_randr_create_mode_reply(conn_, xcb_randr_create_mode(conn_, root_, info, info.name_len, name), nullptr);
        if (!mode) return;
        mode_ = mode->mode;
        free(mode);
        // The output must list the mode before a CRTC can drive the output with it. This request
        // is not checked by itself; if it fails, the configuration that follows is refused and ok_
        // stays false.
        xcb_randr_add_output_mode(conn_, output_, mode_);
        // xcb_request_check returns null on success and waits for the server, so the primary
        // output is in place before another connection can ask for it.
        ok_ = SetCrtc(mode_, place.x, place.y) && !xcb_request_check(conn_, xcb_randr_set_output_primary_checked(
                                                                                conn_, root_, output_));
    }
    // The order matters: the CRTC goes back to its old mode first, since a mode in use cannot be
    // taken off its output or destroyed. The closing round trip makes sure the server has handled
    // the requests before the next check reads the screen.
    ~TSmallPrimaryMonitor() {
        if (!mode_) return;
        SetCrtc(old_mode_, old_x_, old_y_);
        xcb_randr_set_output_primary(conn_, root_, old_primary_);
        xcb_randr_delete_output_mode(conn_, output_, mode_);
        xcb_randr_destroy_mode(conn_, mode_);
        free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }
    bool ok() const { return ok_; }

private:
    // Drives the single output unrotated at the given position. A missing reply and a refused
    // configuration both count as failure.
    bool SetCrtc(uint32_t mode, int x, int y) {
        xcb_randr_set_crtc_config_reply_t* reply = xcb_randr_set_crtc_config_reply(
            conn_,
            xcb_randr_set_crtc_config(conn_, crtc_, XCB_CURRENT_TIME, XCB_CURRENT_TIME, static_cast<int16_t>(x),
                                      static_cast<int16_t>(y), mode, XCB_RANDR_ROTATION_ROTATE_0, 1, &output_),
            nullptr);
        const bool done = reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
        free(reply);
        return done;
    }
    xcb_connection_t* conn_;
    uint32_t root_;
    // A mode_ other than 0 means the server holds a mode that the destructor has to remove.
    uint32_t output_ = 0, crtc_ = 0, mode_ = 0, old_mode_ = 0, old_primary_ = 0;
    int old_x_ = 0, old_y_ = 0;
    bool ok_ = false;
};

TEST_F(ScreenRegion, PrimaryScreenIsTheMonitorRandRNamesOrElseTheRoot) {
    platform::TX11ScreenGrab grab;
    ASSERT_TRUE(grab.Open(nullptr)) << grab.LastError();
    // Asks the grab afresh on each call; the grab stays open throughout, so a rectangle remembered
    // from Open would fail the middle check.
    auto primary = [&] {
        const base::TRect r = grab.PrimaryMonitorRect();
        return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "x" +
               std::to_string(r.height);
    };
    const std::string root = "0,0," + std::to_string(width) + "x" + std::to_string(height);
    // The test desktop names no primary output: the whole root.
    EXPECT_EQ(primary(), root);
    {
        // The block ends the monitor's life before the last check. The rectangle must fit the
        // root, which here means at least 900 by 650.
        TSmallPrimaryMonitor monitor(display.Conn(), display.Root(), {100, 50, 800, 600});
        ASSERT_TRUE(monitor.ok()) << "the X server would not show a smaller primary monitor";
        EXPECT_EQ(primary(), "100,50,800x600");
    }
    EXPECT_EQ(primary(), root) << "the test desktop as it was";
}

}  // namespace
