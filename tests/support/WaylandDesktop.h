#pragma once
// Tests of kind "wayland" begin with VISTREL_NEEDS_WAYLAND(): they need the
// Wayland test desktop (scripts/test-env.sh --wayland): a compositor
// (WAYLAND_DISPLAY), Xwayland (DISPLAY) and a session bus. Elsewhere, the X11
// test desktops included, such a test is skipped with the reason. Inside the
// Wayland desktop (it names its folder in VISTREL_WAYLAND_WORK) a missing part
// is a failure, as TestDesktop.h's are: the desktop promised it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TestDesktop.h"

namespace testdesktop {

inline bool InsideWayland() { return Inside() && std::getenv("VISTREL_WAYLAND_WORK") != nullptr; }
inline bool HasWayland() {
    return std::getenv("WAYLAND_DISPLAY") && std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}
// The Wayland desktop's folder: the daemons' logs and "pids" ("NAME PID" lines).
inline std::string WaylandWork() {
    const char* work = std::getenv("VISTREL_WAYLAND_WORK");
    return work ? work : "";
}

}  // namespace testdesktop

#define VISTREL_NEEDS_WAYLAND()                                                                          \
    do {                                                                                                 \
        if (!::testdesktop::HasWayland()) {                                                              \
            if (::testdesktop::InsideWayland())                                                          \
                FAIL() << "the Wayland test desktop has no WAYLAND_DISPLAY, DISPLAY or session bus";     \
            GTEST_SKIP() << "needs a Wayland desktop (run it inside scripts/test-env.sh --wayland)";      \
        }                                                                                                \
    } while (0)
