#pragma once
// The Wayland tests' own programs (tests/wayland/clients/, built with the
// tests), and a runner that starts one, reads the lines it prints and stops it.
//   kColourWindow   wl_colour_window --colour RRGGBB [--flash-ms N --colour2 RRGGBB] [--app-id ID]:
//                   "ready" once shown, then "button B X Y" per press
//   kVirtualPointer wl_virtual_pointer X Y [--click] [--hold-ms N]: the compositor's pointer
//   kDmabufSource   pw_dmabuf_source: a PipeWire source of DMA-BUF buffers only, "node N"
//   kFakeShortcutsPortal fake_shortcuts_portal: a GlobalShortcuts portal on the session bus it is
//                   given, "ready", then "bound ID TRIGGER" per shortcut; an id on stdin is Activated
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace waylandtest {

inline constexpr const char* kColourWindow = VISTREL_WL_COLOUR_WINDOW;
inline constexpr const char* kVirtualPointer = VISTREL_WL_VIRTUAL_POINTER;
inline constexpr const char* kDmabufSource = VISTREL_PW_DMABUF_SOURCE;
inline constexpr const char* kFakeShortcutsPortal = VISTREL_FAKE_SHORTCUTS_PORTAL;

// Long enough that a busy machine is only slow, never a failure.
inline constexpr std::chrono::seconds kClientTimeout{10};

// One run of a program whose stdout and stderr come back line by line.
class TClient {
public:
    // Starts `program` with `args` at once; a start that fails shows as an exit
    // status 127 and a line saying so.
    TClient(const std::string& program, const std::vector<std::string>& args);
    // Stop(), when still running.
    ~TClient();
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    // Waits for the next line that begins with `prefix` (lines taken by an
    // earlier wait are not seen again); success with the line in *line.
    ::testing::AssertionResult WaitForLine(const std::string& prefix, std::string* line = nullptr,
                                           std::chrono::milliseconds timeout = kClientTimeout);
    // Waits for the end; the status as waitpid gives it, -1 when it did not end in time.
    int WaitExit(std::chrono::milliseconds timeout = kClientTimeout);
    // SIGTERM, then SIGKILL when it does not end in time; the exit status (as WaitExit).
    int Stop();
    // All it printed so far, for failure messages.
    std::string Output();

private:
    // Reads what the pipe holds, waiting up to `timeout` for something to come.
    void Read(std::chrono::milliseconds timeout);

    std::string program_;
    pid_t pid_ = -1;
    int status_ = -1;
    int pipe_ = -1;
    std::string pending_;              // the unfinished last line
    std::vector<std::string> lines_;
    size_t next_ = 0;                  // the first line no wait has taken yet
};

// A press that wl_colour_window printed.
struct TButton {
    int button = 0, x = 0, y = 0;
};
inline constexpr int kLeftButton = 272;  // BTN_LEFT

// Starts wl_colour_window with the colour (and `extraArgs`) into *window and
// waits for its "ready".
::testing::AssertionResult ShowColourWindow(std::unique_ptr<TClient>* window, uint32_t rgb,
                                            const std::vector<std::string>& extraArgs = {});
// The next "button B X Y" line of a wl_colour_window.
::testing::AssertionResult WaitForButton(TClient& window, TButton* button);
// Runs wl_virtual_pointer to its end: the pointer to X Y (and a left click).
::testing::AssertionResult MovePointer(int x, int y, bool click, int holdMs = 50);

}  // namespace waylandtest
