#pragma once
// What the window picker asks of the display.
//
// IHookWindows works on the GUI's own display connection: the hidden listener
// windows of the mouse hook and the message ids registered by name. The hook
// library sends its messages to such a window; they arrive as native events of
// that connection, which TranslateEvent recognises.
//
// IWindowPicker works on a connection of its own: the pointer, the window a user
// sees at a point, window rectangles, the desktop, the outline drawn round the
// window under the pointer, and the pointer grab that shows the capture cursor
// over every window while a pick runs.
//
// Neither is thread-safe: use each from the thread that made it (the GUI thread).
// Platform::MakeHookWindows and Platform::MakeWindowPicker choose the backend.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ScreenGrab.h"

namespace platform {

class IHookWindows {
public:
    virtual ~IHookWindows() = default;
    // A message id for `name`, the same for every program on the display (0 on failure).
    virtual uint32_t RegisterMessage(const std::string& name) = 0;
    // A new hidden window that only receives messages (0 on failure).
    virtual uint32_t CreateListener() = 0;
    virtual void DestroyListener(uint32_t window) = 0;
    // True for a message sent to a window: which window, which message id.
    virtual bool TranslateEvent(const void* nativeEvent, uint32_t* window, uint32_t* message) const = 0;
};

// A cursor picture: straight (not premultiplied) 0xAARRGGBB, rows top to bottom.
struct TCursorPixels {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint32_t> argb;
};

class IWindowPicker {
public:
    virtual ~IWindowPicker() = default;
    // The pointer's position on the screen.
    virtual bool CursorPos(int* x, int* y) = 0;
    // The window a user sees at (x, y): the application window (under a
    // reparenting window manager the one that carries WM_STATE, not the frame
    // round it), the top-level window where no window manager runs, the root
    // window over the bare desktop. Input-transparent windows (the hole of our
    // frame, the outline) are looked through. 0 when nothing answers.
    virtual uint32_t WindowFromPoint(int x, int y) = 0;
    virtual bool IsWindow(uint32_t window) = 0;
    // The window's rectangle on the screen, its border included.
    virtual bool GetWindowRect(uint32_t window, base::TRect* rect) = 0;
    // The root window, or a window of type _NET_WM_WINDOW_TYPE_DESKTOP.
    virtual bool IsDesktopWindow(uint32_t window) = 0;
    // The desktop's window that shows the icons (type _NET_WM_WINDOW_TYPE_DESKTOP),
    // or 0 when no program draws a desktop.
    virtual uint32_t FindDesktopWindow() = 0;
    // An outline `thickness` pixels wide just inside `rect`, above every window and
    // transparent to the pointer; replaces any outline shown before.
    virtual bool ShowOutline(const base::TRect& rect, int thickness) = 0;
    // Takes the outline off the screen completely.
    virtual void HideOutline() = 0;
    // Grabs the pointer with `cursor` as its shape: the cursor shows over every
    // window, and the buttons reach no window until ReleasePointer. False with
    // `*error` when the cursor cannot be made or another client holds the pointer.
    virtual bool GrabPointer(const TCursorPixels& cursor, std::string* error) = 0;
    // Gives the pointer back: every window shows its own cursor again.
    virtual void ReleasePointer() = 0;
};

}  // namespace platform
