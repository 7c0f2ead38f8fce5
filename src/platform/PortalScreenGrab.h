#pragma once
// The Wayland backend of the screen grab (ScreenGrab.h). Xwayland's root window
// shows only the X11 programs, so the pictures come from the desktop's ScreenCast
// portal as a PipeWire stream, while everything about X11 (the screen's size in X
// pixels, the primary monitor, windows) is asked of Xwayland as under X11.
//
// One portal session and one stream serve the whole process (the portal may ask
// the user each time a session starts): the first grab starts them, later ones
// share them, ShutdownPortalScreenCast ends them. They are started again, with
// the restore token so the user is not asked twice, when the pointer is to be
// drawn differently or the stream ended.
//
// Threads: as ScreenGrab.h says; grabs on different threads share the stream
// under its own mutex.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/ScreenGrab.h"

namespace platform {

class TScreenCast;
class TX11ScreenGrab;

class TPortalScreenGrab : public IScreenGrab {
public:
    TPortalScreenGrab();
    ~TPortalScreenGrab() override;

    // Xwayland's display `displayName` (null or "" = $DISPLAY) and the process's
    // stream, started when none runs with the pointer as `options` ask. False with
    // `*error`: exactly kScreenSharingRefused when the user said no.
    bool Open(const char* displayName, const TScreenGrabOptions& options, std::string* error);

    // In X pixels, as every other size of the program.
    int ScreenWidth() const override;
    int ScreenHeight() const override;
    // The images' format: the stream's pictures become 32-bit B,G,R,x.
    int Depth() const override { return 24; }
    int BitsPerPixel() const override { return 32; }
    base::TRect PrimaryMonitorRect() override;
    // X11 windows only: Xwayland knows no native Wayland window.
    bool WindowExists(uint32_t window, bool client) override;
    bool GetWindowRect(uint32_t window, bool client, base::TRect* rect) override;

    // The desktop draws the pointer into the pictures (or leaves it out): an
    // empty cursor and a pointer that stays put, so the device draws nothing.
    bool GetCursorImage(TCursorImage* image) override;
    bool GetPointerState(TPointerState* state) override;

    // The stream's damage: a still screen sends nothing, so it repeats.
    bool WatchChanges() override { return true; }
    bool RegionChanged(const base::TRect& region) override;

    // A plain buffer filled by copies out of the stream's picture.
    std::unique_ptr<IScreenImage> MakeImage(int width, int height, size_t extraBytes, std::string* error) override;

    const std::string& LastError() const override { return last_error_; }
    // The stream ended, the desktop closed the session, PipeWire failed, or
    // Xwayland went away.
    bool DisplayLost() const override;
    std::string LostText() const override;

    // Copies `region` (X coordinates) of the current picture into `out` (the
    // region's size, 32 bits a pixel): black before the stream's first picture,
    // false with `*error` once the stream is lost. For the images.
    bool CopyScreen(const base::TRect& region, uint8_t* out, int outStride, std::string* error);

private:
    base::TRect XScreen();
    std::string LostReason() const;

    std::unique_ptr<TX11ScreenGrab> x11_;
    std::shared_ptr<TScreenCast> cast_;
    uint64_t generation_ = 0;  // of the stream this grab last looked at
    std::string last_error_;
};

// MakeScreenGrab's portal branch. Null with `*error`.
std::unique_ptr<IScreenGrab> MakePortalScreenGrab(const char* displayName, const TScreenGrabOptions& options,
                                                  std::string* error);
// Ends the process's screen-sharing session and stream; safe when none, and
// twice. Grabs still open see an ended stream.
void ShutdownPortalScreenCast();
// What the screen-sharing side holds: its session with its stream as one
// connection, and the images made on portal grabs.
TScreenGrabResources CountPortalResources();
// Whether the session bus's portal offers org.freedesktop.portal.GlobalShortcuts;
// asked once, then remembered.
bool PortalOffersGlobalShortcuts();

}  // namespace platform
