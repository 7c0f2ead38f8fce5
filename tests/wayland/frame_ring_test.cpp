// The real program's frame on the Wayland test desktop, over a native window that
// fills the output: the frame is four override-redirect windows exactly where its
// geometry says (sway would tile or centre a managed one) and they follow a move
// and a resize by the ring's grips; a click in the ring's hole with the
// compositor's own pointer reaches the native window while one on the ring does
// not; and the compositor's own picture of the hole is the native window, not
// black.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/GuiTestSupport.h"
#include "support/RecordingCli.h"
#include "support/RunningProgram.h"
#include "support/WaylandClients.h"
#include "support/WaylandDesktop.h"
#include "support/WaylandScene.h"

using namespace guitest;

namespace {

constexpr uint32_t kNativeRgb = 0xE0A020;  // neither the ring, the header nor the background
constexpr int kHeader = 20, kRing = 5;      // the frame's header bar and ring
constexpr int kFrameWidth = 702, kFrameHeight = 407;

bool Same(const std::vector<TRectI>& a, const std::vector<TRectI>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TRectI& p, const TRectI& q) {
        return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
    });
}
std::string Text(const TRectI& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// The four windows of a frame at `f`: the header with the ring's top edge, then
// left and right (down to the bottom, corners included) and the bottom between.
std::vector<TRectI> FrameWindows(const TRectI& f) {
    const int top = kHeader + kRing, side = f.height - top;
    return {{f.x, f.y, f.width, top},
            {f.x, f.y + top, kRing, side},
            {f.x + f.width - kRing, f.y + top, kRing, side},
            {f.x + kRing, f.y + f.height - kRing, f.width - 2 * kRing, kRing}};
}
TRectI HoleOf(const TRectI& f) {
    return {f.x + kRing, f.y + kHeader + kRing, f.width - 2 * kRing, f.height - kHeader - 2 * kRing};
}

class FrameRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_WAYLAND();
        ASSERT_TRUE(waylandtest::ShowColourWindow(&native, kNativeRgb));
        ASSERT_TRUE(waylandtest::WaitUntilShown(20, 20, kNativeRgb));
        display = std::make_unique<TDisplay>();
        home = std::make_unique<TTempHome>();
        program = std::make_unique<TProgram>(*home);
        ASSERT_NE(WaitForMainWindow(*display, program->Pid(), kShowTimeout), 0u) << program->Output();
        frame = {(display->Width() - kFrameWidth) / 2, (display->Height() - kFrameHeight) / 2, kFrameWidth,
                 kFrameHeight};
    }

    // The program's mapped windows, sorted as FrameWindows lists them.
    std::vector<TRectI> Windows() {
        std::vector<TRectI> all;
        for (uint32_t w : display->MappedWindowsOf(program->Pid())) all.push_back(display->Geometry(w));
        // Header 0, sides 1 (left before right), bottom 2.
        auto rank = [](const TRectI& r) { return r.width == kRing ? 1 : r.height == kRing ? 2 : 0; };
        std::sort(all.begin(), all.end(), [&](const TRectI& a, const TRectI& b) {
            return rank(a) != rank(b) ? rank(a) < rank(b) : a.x < b.x;
        });
        return all;
    }
    // Waits until the program's windows are exactly those of a frame at `f`.
    ::testing::AssertionResult WindowsAt(const TRectI& f) {
        const std::vector<TRectI> wanted = FrameWindows(f);
        std::vector<TRectI> seen;
        if (WaitUntil([&] { return Same(seen = Windows(), wanted); }, kShowTimeout))
            return ::testing::AssertionSuccess();
        std::ostringstream what;
        what << "the program's windows are";
        for (const TRectI& r : seen) what << " [" << Text(r) << "]";
        what << ", not those of a frame at " << Text(f) << ":";
        for (const TRectI& r : wanted) what << " [" << Text(r) << "]";
        return ::testing::AssertionFailure() << what.str();
    }
    bool OverrideRedirect(uint32_t window) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(display->Conn(), xcb_get_window_attributes(display->Conn(), window), nullptr);
        const bool on = a && a->override_redirect;
        free(a);
        return on;
    }
    // Press, move there in two steps, release, with XTest: our windows are X
    // windows and follow the pointer's root position themselves.
    void Drag(int x, int y, int dx, int dy) {
        auto at = [](int px, int py) { return " mousemove --sync " + std::to_string(px) + " " + std::to_string(py); };
        RunCommand("xdotool" + at(x, y) + " mousedown 1" + at(x + dx / 2, y + dy / 2) + at(x + dx, y + dy) +
                   " mouseup 1 2>&1");
    }

    std::unique_ptr<waylandtest::TClient> native;
    std::unique_ptr<TDisplay> display;
    std::unique_ptr<TTempHome> home;
    std::unique_ptr<TProgram> program;
    TRectI frame;
};

TEST_F(FrameRingTest, FourOverrideRedirectWindowsFollowTheFrame) {
    ASSERT_TRUE(WindowsAt(frame));
    for (uint32_t w : display->MappedWindowsOf(program->Pid()))
        EXPECT_TRUE(OverrideRedirect(w)) << "window " << w << " at " << Text(display->Geometry(w));

    // Each grip as on X11: the right and the bottom edge size, the header moves.
    const struct {
        const char* what;
        int x, y, dx, dy;
        TRectI after;
    } drags[] = {
        {"right edge", frame.x + kFrameWidth - 2, frame.y + 200, 100, 0, {frame.x, frame.y, kFrameWidth + 100, kFrameHeight}},
        {"bottom edge", frame.x + 300, frame.y + kFrameHeight - 2, 0, 60,
         {frame.x, frame.y, kFrameWidth + 100, kFrameHeight + 60}},
        {"header", frame.x + 300, frame.y + 10, -200, -100,
         {frame.x - 200, frame.y - 100, kFrameWidth + 100, kFrameHeight + 60}},
    };
    for (const auto& d : drags) {
        Drag(d.x, d.y, d.dx, d.dy);
        EXPECT_TRUE(WindowsAt(d.after)) << "after dragging the " << d.what;
    }
}

TEST_F(FrameRingTest, ClickInTheHoleReachesTheNativeWindowAndOneOnTheRingDoesNot) {
    ASSERT_TRUE(WindowsAt(frame));
    const TRectI hole = HoleOf(frame);
    const int cx = hole.x + hole.width / 2, cy = hole.y + hole.height / 2;
    waylandtest::TButton button;
    ASSERT_TRUE(waylandtest::MovePointer(cx, cy, true));
    ASSERT_TRUE(waylandtest::WaitForButton(*native, &button)) << native->Output();
    EXPECT_EQ(button.button, waylandtest::kLeftButton);
    EXPECT_EQ(button.x, cx);
    EXPECT_EQ(button.y, cy);

    // The native window tells its presses in order: the next one it tells after
    // a click on the left edge and one more in the hole must be the hole's.
    ASSERT_TRUE(waylandtest::MovePointer(frame.x + 2, cy, true));
    ASSERT_TRUE(waylandtest::MovePointer(cx + 10, cy + 10, true));
    ASSERT_TRUE(waylandtest::WaitForButton(*native, &button)) << native->Output();
    EXPECT_EQ(button.x, cx + 10) << "the ring let a press through to the window beneath";
    EXPECT_EQ(button.y, cy + 10);
}

TEST_F(FrameRingTest, TheCompositorShowsTheNativeWindowInTheHoleAndTheRingRound) {
    ASSERT_TRUE(WindowsAt(frame));
    // A pointer over the hole would be drawn into the compositor's picture.
    ASSERT_TRUE(waylandtest::MovePointer(5, 5, false));
    const TRectI hole = HoleOf(frame);
    for (const TRectI& band : FrameWindows(frame))
        EXPECT_TRUE(waylandtest::WaitUntilShown(band.x + band.width / 2, band.y + band.height - 2, kIdleRingRgb))
            << "band at " << Text(band);

    const std::string geometry = std::to_string(hole.x) + "," + std::to_string(hole.y) + " " +
                                 std::to_string(hole.width) + "x" + std::to_string(hole.height);
    const recordingtest::TRunResult run =
        recordingtest::RunProgram("/usr/bin/grim", {"-g", geometry, "-t", "ppm", "-"}, {}, 10);
    ASSERT_EQ(run.exitCode, 0) << "grim -g \"" << geometry << "\": " << run.err;
    const std::string header = "P6\n" + std::to_string(hole.width) + " " + std::to_string(hole.height) + "\n255\n";
    ASSERT_EQ(run.out.rfind(header, 0), 0u) << "grim's picture is no " << hole.width << "x" << hole.height << " PPM";
    ASSERT_EQ(run.out.size(), header.size() + static_cast<size_t>(hole.width) * hole.height * 3);
    int wrong = 0;
    std::string first;
    for (size_t i = header.size(); i < run.out.size(); i += 3) {
        const uint32_t rgb = uint32_t(uint8_t(run.out[i])) << 16 | uint32_t(uint8_t(run.out[i + 1])) << 8 |
                             uint32_t(uint8_t(run.out[i + 2]));
        if (rgb == kNativeRgb) continue;
        if (wrong++ == 0) {
            const size_t n = (i - header.size()) / 3;
            std::ostringstream at;
            at << std::hex << rgb << std::dec << " at " << hole.x + int(n % hole.width) << ","
               << hole.y + int(n / hole.width);
            first = at.str();
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels of the hole that are not the native window's; the first: " << first;
}

}  // namespace
