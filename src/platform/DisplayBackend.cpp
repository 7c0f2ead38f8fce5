/*
 * Turns a snapshot of four environment variables into a capture choice by a chain of early
 * returns, where the first matching rule wins. The explicit override is tested before the session
 * hints, and X11 is what remains when no rule matches.
 */
#include "platform/DisplayBackend.h"

#include <cstdlib>

namespace platform {
namespace {

// getenv returns null for an unset name, which std::string must not be built from; unset and
// set-but-empty therefore look the same to the rules below.
std::string Variable(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

bool IsWaylandSession(const TDisplayEnvironment& env) {
    return !env.wayland_display.empty() || env.session_type == "wayland";
}

}  // namespace

TDisplayEnvironment ReadDisplayEnvironment() {
    TDisplayEnvironment env;
    env.capture = Variable("VISTREL_CAPTURE");
    env.wayland_display = Variable("WAYLAND_DISPLAY");
    env.session_type = Variable("XDG_SESSION_TYPE");
    env.display = Variable("DISPLAY");
    return env;
}

TDisplayBackendChoice ChooseDisplayBackend(const TDisplayEnvironment& env) {
    TDisplayBackendChoice choice;
    // Filled in before the first return, so forced and rejected choices carry it too.
    choice.wayland_session = IsWaylandSession(env);
    if (env.capture == "x11") {
        choice.reason = "VISTREL_CAPTURE=x11";
        return choice;
    }
    if (env.capture == "portal") {
        choice.capture = EScreenCapture::Portal;
        choice.reason = "VISTREL_CAPTURE=portal";
        return choice;
    }
    // The match is exact and case-sensitive: "Portal" or "X11" ends here, with `reason` left
    // empty.
    if (!env.capture.empty()) {
        choice.error = "VISTREL_CAPTURE must be x11 or portal, not '" + env.capture + "'";
        return choice;
    }
    if (!env.wayland_display.empty()) {
        choice.capture = EScreenCapture::Portal;
        choice.reason = "WAYLAND_DISPLAY is set";
        return choice;
    }
    // A Wayland session whose WAYLAND_DISPLAY did not reach us (a program started
    // from an X11 terminal, say) still shows only Xwayland's windows to X11 grabs.
    if (env.session_type == "wayland" && !env.display.empty()) {
        choice.capture = EScreenCapture::Portal;
        choice.reason = "XDG_SESSION_TYPE=wayland with an Xwayland DISPLAY";
        return choice;
    }
    choice.reason = "an X11 session";
    return choice;
}

}  // namespace platform
