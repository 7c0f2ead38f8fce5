#pragma once
// A marker round a rectangle of the screen (the capture device's border):
// a hollow frame that stays above all other windows, never takes the focus, stays
// out of the task bar and the pager, and lets every click through to the windows
// below. The inside is not part of the window at all, so a grab of the rectangle
// it surrounds never sees it. Platform::MakeRegionBorder chooses the backend.
//
// Threads. The window is made and destroyed on a thread of the backend's own that
// runs its event loop, over a display connection of its own, so whichever thread
// makes the object (the GUI's, a command-line worker without an event loop) needs
// no event loop. The other methods may be called from any thread, one thread at
// a time: the maker places and shows it, then hands it to one other thread (the
// capture device's flash thread), and destroys it once that thread has ended.
#include <cstdint>
#include <memory>
#include <string>

#include "base/NoCopy.h"
#include "platform/ScreenGrab.h"

namespace platform {

class IRegionBorder : private base::TNoCopy {
public:
    // The window is gone from the display when the destructor returns, and the
    // thread and the connection with it.
    virtual ~IRegionBorder() = default;

    // Maps the frame, made hidden, above every other window; returns once it is on
    // the screen. Place it first: nothing should flash up at the wrong spot.
    virtual void Show() = 0;

    // Puts the frame's outer top-left corner at (x, y), size unchanged, and back
    // on top of every other window. Never activates it.
    virtual void MoveTo(int x, int y) = 0;
    // Puts the frame back on top of every other window without moving it.
    virtual void StayOnTop() = 0;
    // Paints the frame in `rgb` (0xRRGGBB).
    virtual void SetColour(uint32_t rgb) = 0;
    // Where the frame's outer top-left corner is now (its last MoveTo, or where it
    // was made).
    virtual void Origin(int* x, int* y) const = 0;

    // The place of a window on the screen, with the rule of IScreenGrab's
    // GetWindowRect (window 0 = the whole screen; `client` = the window itself,
    // else the window manager's frame round it), asked on the border's own
    // connection: the border follows a captured window without touching the
    // capture's connection, which belongs to its screen thread. False when the
    // window is gone.
    virtual bool GetWindowRect(uint32_t window, bool client, base::TRect* rect) = 0;

    // The display's id of the frame's window (an X window id under X11), for logs
    // and tests.
    virtual uint32_t WindowId() const = 0;
};

}  // namespace platform
