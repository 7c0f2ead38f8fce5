// The capture device's region border through the device itself: where
// the ring is and what its window is (hollow, unmanaged, click-through), its colours
// before and after the first read, following a captured window, and its end at
// close. tests/e2e/cli_encode_border_test.cpp looks at it through "vistrel-cli
// encode" and at the recorded file.
#include <gtest/gtest.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "capture/FrameForm.h"
#include "capture/GDICapture.h"
#include "platform/RegionBorder.h"
#include "support/BorderTestSupport.h"

using namespace bordertest;
using capturetest::CloseDevice;
using capturetest::OpenDevice;
using capturetest::ReadPacket;
using capturetest::TOpenResult;
using guitest::TRectI;
using Options = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

namespace {

// Opens the capture device on a live X server and compares three views of its border: the window
// the device says it holds, that window's attributes and shape as the server reports them, and the
// pixels on the screen. The fixture keeps one device and one packet per test, and a test that
// opens again in a loop closes the device first. Reading a packet matters beyond its picture,
// because the first read starts the flashing. The last test needs neither server nor device: it
// calls the placement arithmetic directly with a locator of its own.
class CaptureBorder : public BorderTest {
protected:
    void SetUp() override {
        BorderTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it has
        // to be asked for here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        packet = av_packet_alloc();
    }
    // Google Test runs this after a skipped or failed SetUp as well, when packet is still null;
    // av_packet_free accepts that.
    void TearDown() override {
        av_packet_free(&packet);
        CloseDevice(&device);
    }
    // A failed assertion returns from this helper only, and device then keeps its old value. A
    // device that is already open is not closed here, so the caller closes it before opening
    // another.
    void Open(const std::string& name, const Options& options) {
        TOpenResult open = OpenDevice(name, options);
        ASSERT_EQ(open.result, 0) << name;
        device = open.context;
    }
    // Needs an open device, since device is dereferenced unchecked. The result is null when the
    // capture was opened without showframe.
    TFrameForm* Frame() const { return static_cast<Tgdi_capture*>(device->priv_data)->FrameForm; }
    // Gives 0 both when there is no frame and when the frame has no window; 0 is never a valid X
    // window id, so the tests read it as "no border".
    uint32_t BorderWindow() const { return Frame() && Frame()->Window() ? Frame()->Window()->WindowId() : 0; }
    // The border window's place, as the server has it.
    TRectI BorderGeometry() { return display->Geometry(BorderWindow()); }

    AVFormatContext* device = nullptr;
    AVPacket* packet = nullptr;
};

// The same rectangle is written twice, here for looking at the screen and below as device options;
// the two must be changed together.
const TRectI kRegion{100, 50, 64, 48};
const Options kRegionOptions{{"capture_offset", "100,50"}, {"video_size", "64x48"}, {"framerate", "10"}};

// Overlapping rectangles would be counted twice, so the sum is the covered area only for a list
// without overlaps.
int Area(const std::vector<xcb_rectangle_t>& rects) {
    int area = 0;
    for (const xcb_rectangle_t& r : rects) area += r.width * r.height;
    return area;
}

// Asks the server and waits for its answer. The rectangles are relative to the window's own
// origin, and they are copied out because the reply is freed here. An empty list means an empty
// shape or no reply.
std::vector<xcb_rectangle_t> ShapeRectangles(xcb_connection_t* conn, uint32_t window, xcb_shape_kind_t kind) {
    std::vector<xcb_rectangle_t> rects;
    xcb_shape_get_rectangles_reply_t* reply =
        xcb_shape_get_rectangles_reply(conn, xcb_shape_get_rectangles(conn, window, kind), nullptr);
    if (!reply) return rects;
    const xcb_rectangle_t* data = xcb_shape_get_rectangles_rectangles(reply);
    rects.assign(data, data + xcb_shape_get_rectangles_rectangles_length(reply));
    std::free(reply);
    return rects;
}

TEST_F(CaptureBorder, ARingTwoPixelsWideJustOutsideTheRegionThatIsHollowUnmanagedAndClickThrough) {
    Open("video=0", kRegionOptions);  // capture_flags at its default 7: showframe
    ASSERT_NE(BorderWindow(), 0u);
    // A border of 2 pixels moves the origin from 100,50 to 98,48 and adds 4 to both width and
    // height.
    const TRectI at = BorderGeometry();
    EXPECT_EQ(at.x, 98);
    EXPECT_EQ(at.y, 48);
    EXPECT_EQ(at.width, 64 + 4);
    EXPECT_EQ(at.height, 48 + 4);
    EXPECT_EQ(display->FindMappedByTitle(kBorderTitle), BorderWindow());

    xcb_connection_t* conn = display->Conn();
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, BorderWindow()), nullptr);
    ASSERT_NE(attributes, nullptr);
    EXPECT_TRUE(attributes->override_redirect) << "no window manager lists, decorates or focuses it";
    EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_VIEWABLE);
    std::free(attributes);

    // The window is the ring alone; no pixel of it takes a click.
    const std::vector<xcb_rectangle_t> bounding = ShapeRectangles(conn, BorderWindow(), XCB_SHAPE_SK_BOUNDING);
    // 68 * 52 = 3536 for the whole window less 64 * 48 = 3072 for the hole leaves 464 pixels of
    // ring.
    EXPECT_EQ(Area(bounding), 68 * 52 - 64 * 48);
    for (const xcb_rectangle_t& r : bounding) {
        // In window coordinates the hole spans x 2 to 65 and y 2 to 49. A rectangle misses it when
        // it lies wholly to the left, right, top or bottom. Together with the area above, this
        // rules out a shape of the right size in the wrong place.
        const bool clearOfTheHole = r.x + r.width <= 2 || r.x >= 2 + 64 || r.y + r.height <= 2 || r.y >= 2 + 48;
        EXPECT_TRUE(clearOfTheHole) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
    EXPECT_TRUE(ShapeRectangles(conn, BorderWindow(), XCB_SHAPE_SK_INPUT).empty());

    // On the screen: the ring in red, nothing inside, nothing beyond.
    const TRingLook look = LookAround(*display, kRegion);
    EXPECT_TRUE(look.Solid()) << look.Describe();
    EXPECT_EQ(look.Colour(), kRed) << "red until the first read";

    // The device's own picture of the region never holds the border.
    ASSERT_EQ(ReadPacket(device, packet), 0);
    // Rows are 64 * 4 bytes apart, four bytes to a pixel. The whole region is compared, so a
    // border reaching even one pixel inwards would show up.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(capturetest::PixelAt(packet->data, 64 * 4, x, y), kScene) << x << "," << y;
    av_packet_unref(packet);

    // A click on the ring reaches the window below it.
    const uint32_t below = display->CreatePatternWindow(TRectI{kRegion.x - 20, kRegion.y - 20, 120, 100});
    // The new window comes up on top; the flash thread puts the border back above
    // it within 10 ms.
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            // These two pixels are the left side of the ring, x 98 and 99 at y 70. Either border
            // colour will do, because the read above has already started the flashing.
            const std::vector<uint32_t> ring = display->Pixels(TRectI{98, 70, 2, 1});
            return ring.size() == 2 && IsBorderColour(ring[0]) && IsBorderColour(ring[1]);
        },
        std::chrono::seconds(2)));
    // Takes any presses already counted for this window, so that the wait below is satisfied by
    // the new click alone.
    display->TakeButtonPresses(below);
    ASSERT_EQ(guitest::RunCommand("xdotool mousemove 99 70 click 1"), 0);
    EXPECT_TRUE(guitest::WaitUntil([&] { return display->TakeButtonPresses(below) > 0; }, std::chrono::seconds(3)));
    display->Destroy(below);
}

TEST_F(CaptureBorder, RedUntilTheFirstReadThenRedAndBlueInTurnEveryHalfSecond) {
    Open("video=0", kRegionOptions);
    ASSERT_NE(BorderWindow(), 0u);
    // More than two flash periods without a read: red all along.
    for (const auto until = Clock::now() + std::chrono::milliseconds(1200); Clock::now() < until;) {
        const TRingLook look = LookAround(*display, kRegion);
        ASSERT_EQ(look.Colour(), kRed) << look.Describe();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_EQ(ReadPacket(device, packet), 0);
    av_packet_unref(packet);
    // Each change of colour, with when it was seen.
    std::vector<std::pair<uint32_t, Clock::time_point>> changes;
    // Starts at red, so the first entry recorded is the first change away from it, not the colour
    // seen at the start.
    uint32_t last = kRed;
    for (const auto until = Clock::now() + std::chrono::milliseconds(3100); Clock::now() < until;) {
        const TRingLook look = LookAround(*display, kRegion);
        ASSERT_TRUE(look.Solid()) << look.Describe();
        if (look.Colour() != last) {
            last = look.Colour();
            changes.emplace_back(last, Clock::now());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // About six changes fit into 3.1 seconds; asking for four leaves room for a slow machine.
    ASSERT_GE(changes.size(), 4u) << "a change every half second";
    for (size_t i = 1; i < changes.size(); ++i) {
        EXPECT_NE(changes[i].first, changes[i - 1].first);
        // Only the gaps between changes are measured, not the time from the read to the first
        // change. Each time is when a look noticed the new colour, so the tolerance has to absorb
        // the polling delay.
        const double apart = std::chrono::duration<double>(changes[i].second - changes[i - 1].second).count();
        EXPECT_NEAR(apart, 0.5, 0.15);
    }
}

TEST_F(CaptureBorder, WithoutShowframeThereIsNone) {
    // Three spellings that end without showframe: taking it away from the default flags, setting
    // the whole value to 0, and adding other flags while removing this one.
    for (const char* flags : {"-showframe", "0", "+client-showframe+cursor"}) {
        SCOPED_TRACE(flags);
        Options options = kRegionOptions;
        options["capture_flags"] = flags;
        Open("video=0", options);
        EXPECT_EQ(Frame(), nullptr);
        ASSERT_EQ(ReadPacket(device, packet), 0);
        av_packet_unref(packet);
        // Gives a border that came up late, after the read, time to appear before the screen is
        // checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(LookAround(*display, kRegion).None()) << LookAround(*display, kRegion).Describe();
        EXPECT_EQ(display->FindMappedByTitle(kBorderTitle), 0u);
        CloseDevice(&device);
    }
}

TEST_F(CaptureBorder, FollowsACapturedWindowThatMoves) {
    // A window (its own area, "client") and a window inside another one, moved with
    // its parent; offsets count from the window's origin.
    struct Case {
        const char* what;
        bool child;
        Options options;
        TRectI region;  // relative to the captured window
    };
    const Case cases[] = {
        {"a top-level window", false, {{"framerate", "10"}}, TRectI{0, 0, 200, 150}},
        {"a child window, with an offset", true,
         {{"framerate", "10"}, {"capture_offset", "10,5"}, {"video_size", "60x40"}},
         TRectI{10, 5, 60, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t top = client.CreateWindow(300, 300, 200, 150, 0x406080);
        uint32_t captured = top;
        int inX = 0, inY = 0;  // the captured window's place inside the top-level one
        if (c.child) {
            // For the child the offsets add up: with the parent at 300,300 the region starts at
            // 300 + 30 + 10 = 340 and 300 + 20 + 5 = 325, so the border belongs at 338,323.
            inX = 30;
            inY = 20;
            captured = client.CreateChild(top, inX, inY, 120, 90, 0x605040);
        }
        Open("video=" + std::to_string(captured), c.options);
        ASSERT_NE(BorderWindow(), 0u);
        auto regionAt = [&](int x, int y) {
            return TRectI{x + inX + c.region.x, y + inY + c.region.y, c.region.width, c.region.height};
        };
        TRectI region = regionAt(300, 300);
        EXPECT_EQ(BorderGeometry().x, region.x - 2);
        EXPECT_EQ(BorderGeometry().y, region.y - 2);
        EXPECT_TRUE(LookAround(*display, region).Solid()) << LookAround(*display, region).Describe();

        for (const auto& [x, y] : {std::pair{700, 450}, std::pair{710, 452}, std::pair{120, 600}}) {
            // Moving the parent leaves the child's position relative to it unchanged, so the child
            // case passes only if the border follows the place on the screen.
            client.Move(top, x, y);
            region = regionAt(x, y);
            ASSERT_TRUE(guitest::WaitUntil(
                [&] {
                    const TRectI at = BorderGeometry();
                    return at.x == region.x - 2 && at.y == region.y - 2;
                },
                std::chrono::seconds(2)));
            EXPECT_TRUE(LookAround(*display, region).Solid()) << LookAround(*display, region).Describe();
        }
        CloseDevice(&device);
        client.Destroy(top);
    }
}

TEST_F(CaptureBorder, CloseTakesTheBorderAwayFirstAndLeavesNothingBehind) {
    using capturetest::CountProcess;
    using capturetest::TProcessCounts;
    // A first open and close, so that whatever FFmpeg sets up once per process is there.
    Open("video=0", kRegionOptions);
    CloseDevice(&device);
    TProcessCounts settled = CountProcess();
    // The state to wait for: everything else as just counted, but shared memory and X resources at
    // zero, so that remains of the first close do not enter the baseline.
    settled.shm_segments = settled.x_connections = settled.x_shm = settled.x_images = 0;
    const TProcessCounts baseline = capturetest::WaitForCounts(settled, 2.0);
    ASSERT_EQ(baseline.x_connections, 0);

    // Covers a close while the border is still steadily red and a close after reads have set it
    // flashing.
    for (int reads : {0, 3}) {
        SCOPED_TRACE(reads);
        Open("video=0", kRegionOptions);
        // The id is kept because the device can no longer be asked for it after the close.
        const uint32_t window = BorderWindow();
        ASSERT_NE(window, 0u);
        const TProcessCounts open = CountProcess();
        EXPECT_EQ(open.threads, baseline.threads + 3) << "the screen thread, the flash thread, the border's event loop";
        EXPECT_EQ(open.x_connections, baseline.x_connections + 2) << "the capture's and the border's";
        for (int i = 0; i < reads; ++i) {
            ASSERT_EQ(ReadPacket(device, packet), 0);
            av_packet_unref(packet);
        }
        CloseDevice(&device);
        // Gone from the server when the close returns.
        xcb_connection_t* conn = display->Conn();
        // Asked once, with no waiting, since the window must be gone by the time CloseDevice
        // returns. A window that no longer exists yields an error instead of a reply, hence the
        // null; the process counts below are given two seconds to settle.
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), nullptr);
        EXPECT_EQ(attributes, nullptr);
        std::free(attributes);
        EXPECT_TRUE(LookAround(*display, kRegion).None()) << LookAround(*display, kRegion).Describe();
        const TProcessCounts now = capturetest::WaitForCounts(baseline, 2.0);
        EXPECT_TRUE(capturetest::SameCounts(now, baseline)) << "before: " << baseline.Describe()
                                                            << "\nafter:  " << now.Describe();
    }

    // An open that fails after the border is up (on the sound side) takes it down again.
    Options failing = kRegionOptions;
    failing["sample_fmt"] = "flt";
    // Calls OpenDevice directly because the fixture's Open asserts success. The test closes
    // nothing afterwards, so the failed open itself must have released what it had set up.
    TOpenResult open = OpenDevice("video=0:audio=-1", failing);
    EXPECT_EQ(open.result, AVERROR(EINVAL));
    EXPECT_EQ(display->FindMappedByTitle(kBorderTitle), 0u);
    EXPECT_TRUE(LookAround(*display, kRegion).None());
    const TProcessCounts now = capturetest::WaitForCounts(baseline, 2.0);
    EXPECT_TRUE(capturetest::SameCounts(now, baseline)) << "before: " << baseline.Describe()
                                                        << "\nafter:  " << now.Describe();
}

TEST(CaptureBorderOrigin, TheRegionOrTheWindowsOriginPlusTheOffsetMovedOutByTheBorder) {
    Tgdi_capture ctx{};
    ctx.x_off = 100;
    ctx.y_off = 50;
    int x = 0, y = 0;
    // The empty locator shows that window 0 is handled without a lookup: the offset alone gives
    // 100 - 2 = 98 and 50 - 2 = 48.
    ASSERT_TRUE(gdicapture_border_origin(&ctx, 2, nullptr, &x, &y)) << "window 0 asks nobody";
    EXPECT_EQ(x, 98);
    EXPECT_EQ(y, 48);

    ctx.window_handle = 77;
    ctx.client = 1;
    ctx.x_off = 10;
    ctx.y_off = -20;
    uint32_t asked = 0;
    bool askedClient = false;
    const TWindowLocator at300 = [&](uint32_t window, bool client, base::TRect* rect) {
        asked = window;
        askedClient = client;
        *rect = base::TRect{300, 200, 640, 480};
        return true;
    };
    ASSERT_TRUE(gdicapture_border_origin(&ctx, 2, at300, &x, &y));
    EXPECT_EQ(asked, 77u);
    EXPECT_TRUE(askedClient);
    // Origin plus offset less border: 300 + 10 - 2 = 308, and 200 - 20 - 2 = 178 with the negative
    // offset. The window's size plays no part.
    EXPECT_EQ(x, 308);
    EXPECT_EQ(y, 178);

    // Values that no earlier call produced, so that a write by the failing call would be noticed.
    x = y = -1;
    const TWindowLocator gone = [](uint32_t, bool, base::TRect*) { return false; };
    EXPECT_FALSE(gdicapture_border_origin(&ctx, 2, gone, &x, &y));
    EXPECT_EQ(x, -1) << "left alone";
}

}  // namespace
