// How the screen is captured, chosen from the environment: the override, a
// Wayland desktop seen by its WAYLAND_DISPLAY or its session type, an X11 session,
// and the text a bad override gets.
#include <gtest/gtest.h>

#include "platform/DisplayBackend.h"

namespace {

using platform::EScreenCapture;

struct BackendCase {
    const char* what;
    platform::TDisplayEnvironment env;  // capture, wayland_display, session_type, display
    EScreenCapture capture;
    bool wayland_session;
    const char* reason;
    const char* error;
};

const BackendCase kCases[] = {
    {"plain X11 session", {"", "", "x11", ":0"}, EScreenCapture::X11, false, "an X11 session", ""},
    {"nothing set at all", {"", "", "", ""}, EScreenCapture::X11, false, "an X11 session", ""},
    {"a test desktop on Xvfb", {"", "", "", ":99"}, EScreenCapture::X11, false, "an X11 session", ""},
    {"Wayland desktop", {"", "wayland-0", "wayland", ":1"}, EScreenCapture::Portal, true, "WAYLAND_DISPLAY is set",
     ""},
    {"WAYLAND_DISPLAY alone", {"", "/run/user/0/wayland-1", "", ""}, EScreenCapture::Portal, true,
     "WAYLAND_DISPLAY is set", ""},
    {"Wayland session type with Xwayland, no WAYLAND_DISPLAY", {"", "", "wayland", ":1"}, EScreenCapture::Portal, true,
     "XDG_SESSION_TYPE=wayland with an Xwayland DISPLAY", ""},
    // Without a DISPLAY there is no Xwayland to ask, and nothing else to fall back on.
    {"Wayland session type without DISPLAY", {"", "", "wayland", ""}, EScreenCapture::X11, true, "an X11 session",
     ""},
    {"override x11 on a Wayland desktop", {"x11", "wayland-0", "wayland", ":1"}, EScreenCapture::X11, true,
     "VISTREL_CAPTURE=x11", ""},
    {"override portal on an X11 session", {"portal", "", "x11", ":0"}, EScreenCapture::Portal, false,
     "VISTREL_CAPTURE=portal", ""},
    {"override x11 on an X11 session", {"x11", "", "x11", ":0"}, EScreenCapture::X11, false, "VISTREL_CAPTURE=x11",
     ""},
    {"bad override on a Wayland desktop", {"pipewire", "wayland-0", "wayland", ":1"}, EScreenCapture::X11, true, "",
     "VISTREL_CAPTURE must be x11 or portal, not 'pipewire'"},
    {"override in capitals is not a known value", {"X11", "", "", ":0"}, EScreenCapture::X11, false, "",
     "VISTREL_CAPTURE must be x11 or portal, not 'X11'"},
};

TEST(DisplayBackend, TheEnvironmentChoosesTheCaptureAndSaysWhy) {
    for (const BackendCase& c : kCases) {
        const platform::TDisplayBackendChoice choice = platform::ChooseDisplayBackend(c.env);
        EXPECT_EQ(choice.capture, c.capture) << c.what;
        EXPECT_EQ(choice.wayland_session, c.wayland_session) << c.what;
        EXPECT_EQ(choice.reason, c.reason) << c.what;
        EXPECT_EQ(choice.error, c.error) << c.what;
    }
}

}  // namespace
