#pragma once
// Scenes for the programs' end-to-end tests on the Wayland test desktop
// (scripts/test-env.sh --wayland): a native Wayland window and an X11 window
// under Xwayland side by side, known colours at known places, checked in what
// vistrel-cli wrote; the compositor asked (through grim) whether it shows the
// scene before a recording starts; the desktop's daemons by name; and a session
// bus without any portal.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/AvSyncScene.h"
#include "support/CaptureTestSupport.h"
#include "support/MediaProbe.h"
#include "support/WaylandClients.h"

namespace soundtest {
class TToneSink;
}

namespace waylandtest {

struct TArea {
    int x = 0, y = 0, width = 0, height = 0;
    // As vistrel-cli's --region wants it: "X,Y,WxH".
    std::string RegionArgument() const;
};

// Whether a decoded B,G,R,A pixel is 0xRRGGBB within `tolerance` per channel.
bool NearColour(uint32_t rgb, const uint8_t* bgra, int tolerance);
std::string DescribePixel(const uint8_t* bgra);  // "RRGGBB", for failure messages
// 0xRRGGBB as the A/V measurements take a colour, and back.
inline avsync::TColour ColourOf(uint32_t rgb) { return {int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)}; }
inline uint32_t RgbOf(avsync::TColour c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b); }

// Waits until the compositor shows `rgb` at point (x, y) of its layout (at
// any output scale the same as Xwayland's X coordinates), by its own screenshot
// (grim): what is on the screen, not what a client asked for.
::testing::AssertionResult WaitUntilShown(int x, int y, uint32_t rgb,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

// An X11 window of one colour under Xwayland, exactly at `area` and above the
// native windows: override-redirect, since sway tiles every managed window.
class TXColourWindow {
public:
    TXColourWindow(const TArea& area, uint32_t rgb);
    ~TXColourWindow();
    TXColourWindow(const TXColourWindow&) = delete;
    TXColourWindow& operator=(const TXColourWindow&) = delete;
    bool Ready() const { return window_ != 0; }
    // The whole window turns `rgb` (its background, so it stays so when
    // exposed); returns once Xwayland has painted it.
    void Repaint(uint32_t rgb);

private:
    capturetest::TTestClient client_;
    uint32_t window_ = 0;
};

// The colour tests' scene: a native window red over the whole output (sway
// tiles it alone) and an X11 window green over it, right of the middle. The
// region lies across the X window's left edge, the seam: red left of it, green
// right. Laid out in X coordinates for a 1920x1080 Xwayland screen, and shrunk
// with it on a scaled output (Xwayland's screen is the output's size / scale).
class TSeamScene {
public:
    static constexpr uint32_t kNativeColour = 0xFF0000;
    static constexpr uint32_t kXColour = 0x00FF00;

    // Both windows, and the compositor showing them; `nativeArgs` go to
    // wl_colour_window (a flash keeps the screen changing).
    ::testing::AssertionResult Show(const std::vector<std::string>& nativeArgs = {});
    // Where to record, in X coordinates; known once shown.
    const TArea& Region() const { return region_; }
    // The X window, in X coordinates, and the window itself (to repaint); known once shown.
    const TArea& XWindowArea() const { return xWindow_; }
    TXColourWindow& XWindow() { return *x_; }
    // The colour the region shows in its column x (the X window is taller than the region).
    uint32_t ColourAt(int x) const { return x < seam_ ? kNativeColour : kXColour; }
    // Whether `frame` is the region's size and shows each colour on its side of
    // the seam in every column of a comb of rows (columns within `margin` of the
    // seam are not asked: a lossy picture blurs the edge), none of them black.
    ::testing::AssertionResult ShowsTheSeam(const media::BgraFrame& frame, int margin, int tolerance) const;

private:
    TArea xWindow_, region_;
    int seam_ = 0;  // in the region's pixels
    std::unique_ptr<TClient> native_;
    std::unique_ptr<TXColourWindow> x_;
};

// The change tests' scene: an X11 window round kRegion whose colour switches
// together with a tone (SwitchToneAndColour); the region's centre, where
// avsync::FindColourChange looks, is the window's.
struct TChangeScene {
    static constexpr TArea kWindow{760, 340, 400, 400};
    static constexpr TArea kRegion{860, 440, 200, 200};
};

// The tone of `sink` starts and `window` turns `rgb` at the same instant, as
// soundtest::SwitchTones does with the root window (which Xwayland does not
// show); returns the instant Xwayland had painted.
avsync::TClock::time_point SwitchToneAndColour(TXColourWindow& window, soundtest::TToneSink& sink, uint32_t rgb);

// The PID of the Wayland desktop's daemon `name` (its "pids" file: portal-wlr,
// portal, pipewire, sway, ...); -1 when it is not listed.
pid_t DaemonPid(const std::string& name);

// A session bus of its own that starts nothing and has no portal: the bus of a
// desktop without screen sharing (scripts/wayland/bare-bus.conf).
class TBareSessionBus {
public:
    TBareSessionBus();
    ~TBareSessionBus();
    TBareSessionBus(const TBareSessionBus&) = delete;
    TBareSessionBus& operator=(const TBareSessionBus&) = delete;
    // For DBUS_SESSION_BUS_ADDRESS; empty when the bus did not start.
    const std::string& Address() const { return address_; }

private:
    std::unique_ptr<TClient> client_;  // dbus-daemon, stopped with the object
    std::string address_;
};

// Whether the tests to run were named with --gtest_filter and the name holds
// `suite`: for a case that spoils the desktop for the tests after it, and so
// runs in a desktop of its own.
bool SelectedByName(const std::string& suite);

}  // namespace waylandtest
