#pragma once
// Which way the screen is captured: straight from the X server, or, on a Wayland
// desktop (where the X server, Xwayland, sees only the other X11 programs), through
// the desktop's ScreenCast portal and the PipeWire stream it hands back. A pure
// choice from a few environment variables, so that every case can be tried in a
// table without a desktop.
#include <string>

namespace platform {

enum class EScreenCapture { X11, Portal };

// The variables the choice reads; "" = unset.
struct TDisplayEnvironment {
    std::string capture;          // VISTREL_CAPTURE
    std::string wayland_display;  // WAYLAND_DISPLAY
    std::string session_type;     // XDG_SESSION_TYPE
    std::string display;          // DISPLAY
};

// The current process's values of those variables.
TDisplayEnvironment ReadDisplayEnvironment();

struct TDisplayBackendChoice {
    EScreenCapture capture = EScreenCapture::X11;
    // X11 programs (ours too) run under Xwayland: the frame takes another shape and
    // the user is told what a Wayland desktop cannot do. Independent of `capture`,
    // which VISTREL_CAPTURE may force either way.
    bool wayland_session = false;
    // Why: "WAYLAND_DISPLAY is set", "VISTREL_CAPTURE=x11", "VISTREL_CAPTURE=portal",
    // "XDG_SESSION_TYPE=wayland with an Xwayland DISPLAY", "an X11 session".
    std::string reason;
    // Non-empty for a bad VISTREL_CAPTURE value: capture stays X11 and nothing
    // records; callers show it.
    std::string error;
};

TDisplayBackendChoice ChooseDisplayBackend(const TDisplayEnvironment& env);

}  // namespace platform
