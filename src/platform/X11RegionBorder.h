#pragma once
// The X11 backend of the region border (RegionBorder.h): an override-redirect
// window (no window manager places, decorates, focuses or lists it, so it is out
// of the task bar and the pager) whose bounding shape (X Shape extension) is the
// ring alone and whose input shape is empty, so every click goes to the windows
// below. Its colour is the window's background, which the server paints by itself.
// Under Xwayland the compositor neither sees the input shape nor shows a shaped
// window's hole as what lies beneath (it records black there): the ring is then
// four plain strip windows round the region instead, moved and shown together.
//
// Threads. The object opens a connection of its own to the display. A thread of
// its own makes the window, then runs the connection's event loop (it takes the
// errors of requests nobody waits for, which would otherwise pile up in the
// connection) until the destructor sends it a close message; it destroys the
// window before it ends. The other methods send requests on the same connection
// (xcb connections are thread-safe) from one other thread at a time, as
// RegionBorder.h says.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/RegionBorder.h"
#include "platform/X11ScreenGrab.h"

struct xcb_screen_t;

namespace platform {

class TX11RegionBorder : public IRegionBorder {
public:
    ~TX11RegionBorder() override;  // Close()

    // Opens the connection to `display_name` (null or "" = $DISPLAY), starts the
    // event thread and waits until it has made the ring, hidden: `outer` minus the
    // same rectangle shrunk by `border` on every side, in `rgb`. False with
    // `*error` when the server cannot make a hollow window (no Shape extension, a
    // size X cannot carry); nothing is left behind then. `separateStrips` makes
    // the ring of four windows (for Xwayland) rather than one shaped window.
    bool Create(const char* display_name, const base::TRect& outer, int border, uint32_t rgb, bool separateStrips,
                std::string* error);
    // Ends the event thread, which destroys the window, and closes the connection.
    // Safe when nothing was shown and when called twice.
    void Close();

    void Show() override;
    void MoveTo(int x, int y) override;
    void StayOnTop() override;
    void SetColour(uint32_t rgb) override;
    void Origin(int* x, int* y) const override;
    bool GetWindowRect(uint32_t window, bool client, base::TRect* rect) override;
    uint32_t WindowId() const override { return window_; }

private:
    // On the event thread: makes, shapes and names the window. False with
    // `*error`; the window is destroyed again then.
    bool MakeWindow(const base::TRect& outer, int border, uint32_t rgb, std::string* error);
    // MakeWindow's steps, in its order.
    void TakeRootVisual(const xcb_screen_t* screen);
    bool CreateRingWindow(const xcb_screen_t* screen, const base::TRect& outer, uint32_t rgb, std::string* error);
    bool ShapeRing(const base::TRect& outer, int border, std::string* error);
    bool CreateStripWindows(const xcb_screen_t* screen, const base::TRect& outer, int border, uint32_t rgb,
                            std::string* error);
    // window_ and the strips beside it: everything Show, MoveTo and the rest act on.
    std::vector<uint32_t> Windows() const;
    void DestroyWindows();
    void EventLoop();
    // The pixel value of an 0xRRGGBB colour in the root window's visual.
    uint32_t PixelOf(uint32_t rgb);

    // Our connection; also answers GetWindowRect. Its own methods are used only by
    // the one thread that calls GetWindowRect; the event thread uses the raw
    // connection, which xcb lets several threads share.
    TX11ScreenGrab display_;
    uint32_t window_ = 0;  // the ring, or its top strip
    // With separate strips: the bottom, left and right strips, each with its place
    // relative to the ring's top-left corner.
    struct TStrip {
        uint32_t window;
        int dx, dy;
    };
    std::vector<TStrip> strips_;
    bool separate_strips_ = false;
    uint32_t close_atom_ = 0;  // the client message that ends the event loop
    std::thread thread_;
    std::atomic<int> x_{0};
    std::atomic<int> y_{0};
    // The root visual's colour layout; a visual without masks (a colour map of
    // its own) gets its pixels from the server instead.
    uint32_t red_mask_ = 0, green_mask_ = 0, blue_mask_ = 0;
    uint32_t colormap_ = 0;
};

}  // namespace platform
