#pragma once
// Watches the whole desktop's pointer buttons and keys, for a steps recorder:
// each button press and each key press anywhere, with the window it went to.
// Key presses carry no key: what is typed is never looked at, so it cannot end
// up in a report.
//
// Threads. Start() runs a thread of its own with a display connection of its
// own; the callbacks run on that thread. Stop() (also in the destructor) ends it
// and returns once no callback runs any more; Start and Stop belong to one
// thread, the owner's.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// The application window an input went to: the window the window manager manages
// (under X11 the one with WM_STATE), not its frame or a child.
struct TInputWindow {
    uint32_t id = 0;        // 0: none (the desktop)
    std::string title;      // outside input: other programs choose it
    std::string program;    // WM_CLASS instance name, e.g. "xterm"
    int64_t pid = 0;        // the process that says it owns the window, 0 if unknown
};

struct TInputEvent {
    enum class TKind { ButtonPress, KeyPress };
    TKind kind = TKind::ButtonPress;
    int button = 0;        // 1 left, 2 middle, 3 right, 4/5 wheel up/down, ...
    int x = 0, y = 0;      // pointer position on the screen (button presses)
    TInputWindow window;   // under the pointer (buttons) or with the focus (keys)
};

struct TDisplayDescription {
    std::string vendor;    // e.g. "The X.Org Foundation"
    std::string release;   // e.g. "12101007"
    int width = 0, height = 0;
};

class IInputWatch {
public:
    virtual ~IInputWatch() = default;
    // `onEvent` for each press; `onLost` once, with the reason, when the display
    // connection breaks (the display server went away: the session ends), after
    // which no more events come. False with `*error` when the watch cannot start.
    virtual bool Start(std::function<void(const TInputEvent&)> onEvent, std::function<void(const std::string&)> onLost,
                       std::string* error) = 0;
    virtual void Stop() = 0;
    // The display the watch is connected to (valid after Start succeeded).
    virtual TDisplayDescription Display() const = 0;
};

// The session's display ($DISPLAY under X11). Made in Platform.cpp, which
// chooses the backend.
std::unique_ptr<IInputWatch> MakeInputWatch();

}  // namespace platform
