#pragma once
// Tests that need a service of the test desktop (scripts/test-env.sh) begin with
// one of the VISTREL_NEEDS_* lines. Outside the test desktop such a test is
// skipped with the reason. Inside it (VISTREL_TEST_ENV=1) a missing service is a
// failure: the desktop promised it, and a skip would count as a pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace testdesktop {

inline bool Inside() {
    const char* value = std::getenv("VISTREL_TEST_ENV");
    return value && std::string_view(value) == "1";
}
inline bool HasDisplay() { return std::getenv("DISPLAY") != nullptr; }
inline bool HasSoundServer() { return std::getenv("XDG_RUNTIME_DIR") || std::getenv("PULSE_SERVER"); }

}  // namespace testdesktop

#define VISTREL_NEEDS(available, what)                                                        \
    do {                                                                                      \
        if (!(available)) {                                                                   \
            if (::testdesktop::Inside()) FAIL() << "the test desktop has no " what;          \
            GTEST_SKIP() << "needs " what " (run it inside scripts/test-env.sh)";             \
        }                                                                                     \
    } while (0)
#define VISTREL_NEEDS_DISPLAY() VISTREL_NEEDS(::testdesktop::HasDisplay(), "an X display")
#define VISTREL_NEEDS_SOUND_SERVER() VISTREL_NEEDS(::testdesktop::HasSoundServer(), "a sound server")
#define VISTREL_NEEDS_DESKTOP() \
    VISTREL_NEEDS(::testdesktop::HasDisplay() && ::testdesktop::HasSoundServer(), "an X display and a sound server")
