#pragma once
// The window picker's display services on X11 (see WindowPicker.h).
//
// TX11HookWindows: listener windows are unmapped InputOnly windows created on the
// GUI's connection, so a ClientMessage sent to one (with an empty event mask) comes
// back through that connection's event queue; message ids are atoms.
//
// TX11WindowPicker: its own xcb connection. The outline is four thin
// override-redirect windows with an empty input shape, so the pointer and
// WindowFromPoint pass through them; hiding destroys them and the windows below
// repaint what they covered. The capture cursor is an ARGB cursor (RENDER) held
// by an active pointer grab on the root with no events selected, so the buttons
// pressed during a pick reach no window, while the hook library still sees them
// as raw XInput2 events.
//
// Not thread-safe: use each object from one thread.
#include <cstdint>
#include <string>

#include "platform/WindowPicker.h"

struct xcb_connection_t;

namespace platform {

class TX11HookWindows : public IHookWindows {
public:
    explicit TX11HookWindows(xcb_connection_t* conn);  // not owned
    uint32_t RegisterMessage(const std::string& name) override;
    uint32_t CreateListener() override;
    void DestroyListener(uint32_t window) override;
    bool TranslateEvent(const void* nativeEvent, uint32_t* window, uint32_t* message) const override;

private:
    xcb_connection_t* conn_;
    uint32_t root_ = 0;
};

class TX11WindowPicker : public IWindowPicker {
public:
    TX11WindowPicker() = default;
    ~TX11WindowPicker() override;  // hides the outline, releases the pointer, closes
    TX11WindowPicker(const TX11WindowPicker&) = delete;
    TX11WindowPicker& operator=(const TX11WindowPicker&) = delete;

    // Connects to `displayName` (null: $DISPLAY). False with `*error`.
    bool Open(const char* displayName, std::string* error);

    bool CursorPos(int* x, int* y) override;
    uint32_t WindowFromPoint(int x, int y) override;
    bool IsWindow(uint32_t window) override;
    bool GetWindowRect(uint32_t window, base::TRect* rect) override;
    bool IsDesktopWindow(uint32_t window) override;
    uint32_t FindDesktopWindow() override;
    bool ShowOutline(const base::TRect& rect, int thickness) override;
    void HideOutline() override;
    bool GrabPointer(const TCursorPixels& cursor, std::string* error) override;
    void ReleasePointer() override;

    // The outline's colour, 0xRRGGBB.
    static constexpr uint32_t kOutlineRgb = 0xFF4F1F;

private:
    uint32_t Atom(const char* name);
    bool HasProperty(uint32_t window, uint32_t property);
    bool HasWindowType(uint32_t window, uint32_t type);
    uint32_t MakeCursor(const TCursorPixels& cursor, std::string* error);

    xcb_connection_t* conn_ = nullptr;
    uint32_t root_ = 0;
    uint32_t rootVisual_ = 0;
    uint32_t wmState_ = 0, windowType_ = 0, desktopType_ = 0;  // atoms, asked once
    uint32_t outline_[4] = {0, 0, 0, 0};
    uint32_t cursor_ = 0;
    bool grabbed_ = false;
};

}  // namespace platform
