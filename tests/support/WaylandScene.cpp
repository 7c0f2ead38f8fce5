/*
 * Puts known colours at known places on the Wayland desktop and checks them, both on the screen
 * and in decoded frames. TSeamScene::Show derives its layout from Xwayland's screen width, opens
 * the native window, lays the X11 window over it and waits for the compositor to show both.
 * ShowsTheSeam holds a frame against the region and seam that Show stored, so Show comes first.
 * The other helpers switch a colour together with a tone, look up daemons, start a separate
 * session bus and read the test filter.
 */
#include "support/WaylandScene.h"

#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/RecordingCli.h"
#include "support/SoundSinks.h"
#include "support/TestPaths.h"
#include "support/WaylandDesktop.h"

namespace waylandtest {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The colour of output point (x, y) in the compositor's own picture; false
// when grim gave none (its words in *error).
bool ScreenColourAt(int x, int y, uint32_t* rgb, std::string* error) {
    const std::string geometry = std::to_string(x) + "," + std::to_string(y) + " 1x1";
    const recordingtest::TRunResult run =
        recordingtest::RunProgram("/usr/bin/grim", {"-g", geometry, "-t", "ppm", "-"}, {}, 10);
    // A 1x1 binary PPM ends in its one pixel's R, G, B bytes.
    if (run.exitCode != 0 || run.out.size() < 3 || run.out.rfind("P6", 0) != 0) {
        *error = "grim -g \"" + geometry + "\" failed (exit " + std::to_string(run.exitCode) + "): " + run.err;
        return false;
    }
    // Counted from the end, so the header's length does not matter: last bytes FF 80 00 give
    // 0xFF8000. The uint8_t cast keeps a char above 7F from being sign-extended.
    const auto byte = [&](size_t fromEnd) { return uint32_t(uint8_t(run.out[run.out.size() - fromEnd])); };
    *rgb = byte(3) << 16 | byte(2) << 8 | byte(1);
    return true;
}

// The X screen's width (Xwayland's: the output's width / its scale); 0 when
// the display cannot be reached.
int XScreenWidth() {
    const capturetest::TTestClient client;
    if (!client.ok()) return 0;
    // The setup data belongs to the connection, so the width is read while `client` still lives.
    return xcb_setup_roots_iterator(xcb_get_setup(client.connection())).data->width_in_pixels;
}

TArea Shrunk(const TArea& a, double scale) {
    const auto at = [scale](int value) { return static_cast<int>(std::lround(value / scale)); };
    return {at(a.x), at(a.y), at(a.width), at(a.height)};
}

std::string Hex(uint32_t rgb) {
    char text[8];
    snprintf(text, sizeof text, "%06X", rgb & 0xFFFFFFu);
    return text;
}

}  // namespace

std::string TArea::RegionArgument() const {
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "x" + std::to_string(height);
}

bool NearColour(uint32_t rgb, const uint8_t* bgra, int tolerance) {
    // The pixel's bytes are B, G, R, A, so red is at index 2. The subtraction is done in int and
    // may go negative before abs.
    return std::abs(bgra[2] - int(rgb >> 16 & 0xFF)) <= tolerance &&
           std::abs(bgra[1] - int(rgb >> 8 & 0xFF)) <= tolerance && std::abs(bgra[0] - int(rgb & 0xFF)) <= tolerance;
}

std::string DescribePixel(const uint8_t* bgra) {
    return Hex(uint32_t(bgra[2]) << 16 | uint32_t(bgra[1]) << 8 | bgra[0]);
}

::testing::AssertionResult WaitUntilShown(int x, int y, uint32_t rgb, milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    uint32_t shown = 0;
    std::string error;
    for (;;) {
        // An exact match, with no tolerance. The screen is asked before the clock, so even a zero
        // timeout gets one look.
        if (ScreenColourAt(x, y, &shown, &error) && shown == (rgb & 0xFFFFFFu)) return ::testing::AssertionSuccess();
        if (steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(milliseconds(20));
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "the compositor does not show " << Hex(rgb) << " at " << x << "," << y << " after " << timeout.count()
            << " ms: ";
    if (error.empty()) failure << "it shows " << Hex(shown);
    else failure << error;
    return failure;
}

TXColourWindow::TXColourWindow(const TArea& area, uint32_t rgb) {
    // Without a connection window_ stays 0, which Ready reports and the destructor heeds.
    if (client_.ok()) window_ = client_.CreateWindow(area.x, area.y, area.width, area.height, rgb);
}

TXColourWindow::~TXColourWindow() {
    if (window_) client_.Destroy(window_);
}

void TXColourWindow::Repaint(uint32_t rgb) {
    xcb_connection_t* conn = client_.connection();
    xcb_change_window_attributes(conn, window_, XCB_CW_BACK_PIXEL, &rgb);
    // A new background pixel alone changes nothing on the screen; the clear paints it. Width and
    // height 0 mean up to the window's far edges.
    xcb_clear_area(conn, 0, window_, 0, 0, 0, 0);
    client_.Sync();
}

::testing::AssertionResult TSeamScene::Show(const std::vector<std::string>& nativeArgs) {
    const int width = XScreenWidth();
    if (width <= 0) return ::testing::AssertionFailure() << "cannot reach Xwayland on " << getenv("DISPLAY");
    // The layout numbers are written for a width of 1920: a 960 wide screen gives scale 2, and the
    // window's x of 960 becomes 480.
    const double scale = 1920.0 / width;
    xWindow_ = Shrunk({960, 300, 400, 300}, scale);
    region_ = Shrunk({860, 350, 200, 200}, scale);
    // Taken from the rounded positions, not as half the region: at scale 1.5 the window starts at
    // 640 and the region, 133 wide, at 573, so the seam is column 67.
    seam_ = xWindow_.x - region_.x;
    ::testing::AssertionResult native = ShowColourWindow(&native_, kNativeColour, nativeArgs);
    if (!native) return native;
    x_ = std::make_unique<TXColourWindow>(xWindow_, kXColour);
    if (!x_->Ready()) return ::testing::AssertionFailure() << "cannot reach Xwayland on " << getenv("DISPLAY");
    // Both sides of the seam on the screen, each well inside its window (grim
    // takes the compositor's layout coordinates, which are Xwayland's).
    const int middle = xWindow_.y + xWindow_.height / 2;
    ::testing::AssertionResult left = WaitUntilShown(xWindow_.x - region_.width / 5, middle, kNativeColour);
    if (!left) return left;
    // At scale 1 the two points are (920, 450) and (1000, 450), 40 columns either side of the
    // seam.
    return WaitUntilShown(xWindow_.x + region_.width / 5, middle, kXColour);
}

::testing::AssertionResult TSeamScene::ShowsTheSeam(const media::BgraFrame& frame, int margin,
                                                     int tolerance) const {
    if (frame.Width != region_.width || frame.Height != region_.height)
        return ::testing::AssertionFailure() << "the frame at " << frame.Time << " s is " << frame.Width << "x"
                                             << frame.Height << ", not the region's " << region_.width << "x"
                                             << region_.height;
    std::ostringstream wrong;
    int checked = 0, wrongCount = 0;
    for (int y = 2; y < frame.Height; y += 6)
        for (int x = 0; x < frame.Width; ++x) {
            // With the seam at 100 and a margin of 4, columns 96 to 103 are left out.
            if (x >= seam_ - margin && x < seam_ + margin) continue;
            ++checked;
            if (NearColour(ColourAt(x), frame.At(x, y), tolerance)) continue;
            if (wrongCount++ < 6)
                wrong << " (" << x << "," << y << ") is " << DescribePixel(frame.At(x, y)) << ", not "
                      << Hex(ColourAt(x)) << ";";
        }
    if (wrongCount == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the frame at " << frame.Time << " s: " << wrongCount << " of " << checked
                                         << " points wrong, the seam at x " << seam_ << ":" << wrong.str();
}

avsync::TClock::time_point SwitchToneAndColour(TXColourWindow& window, soundtest::TToneSink& sink, uint32_t rgb) {
    // The unmute goes out first and is finished after the paint, as SwitchTones
    // does: the tone reaches a reader a few milliseconds after the server did it.
    sink.BeginUnmute();
    window.Repaint(rgb);
    // Read after Repaint's sync and before FinishUnmute, so the time spent there does not shift
    // the instant returned.
    const auto painted = avsync::TClock::now();
    sink.FinishUnmute();
    return painted;
}

pid_t DaemonPid(const std::string& name) {
    std::ifstream pids(testdesktop::WaylandWork() + "/pids");
    std::string listed;
    long pid = 0;
    // Takes pairs such as "sway 4321"; an absent file or a pair that does not parse ends the loop,
    // and the result is -1.
    while (pids >> listed >> pid)
        if (listed == name) return static_cast<pid_t>(pid);
    return -1;
}

TBareSessionBus::TBareSessionBus() {
    const std::string config = std::string(testpaths::kSourceDir) + "/scripts/wayland/bare-bus.conf";
    // --nofork keeps the daemon as the very process TClient started, so stopping that one ends the
    // bus. The address goes to stdout, which TClient reads.
    const std::vector<std::string> args{"--nofork", "--print-address=1", "--config-file=" + config};
    client_ = std::make_unique<TClient>("/usr/bin/dbus-daemon", args);
    std::string line;
    if (client_->WaitForLine("unix:", &line)) address_ = line;
}

TBareSessionBus::~TBareSessionBus() = default;

bool SelectedByName(const std::string& suite) {
    // The patterns before a '-' select; those after it leave out.
    const std::string filter = GTEST_FLAG_GET(filter);
    // For "PortalTest.*-*.Slow" only "PortalTest.*" is searched. It is a plain text search, so the
    // default filter "*" does not count as naming a suite.
    return filter.substr(0, filter.find('-')).find(suite) != std::string::npos;
}

}  // namespace waylandtest
