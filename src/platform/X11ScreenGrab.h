#pragma once
// The X11 backend of the screen grab (ScreenGrab.h): a rectangle of a window (the
// root window = the whole virtual screen) into a reusable MIT-SHM image, with a
// plain GetImage fallback when the server has no SHM or may not attach our
// segments, and a picture made of the top-level windows when the root gives
// none (rootless Xwayland); the XFixes cursor image;
// window geometry; the primary monitor through RandR.
//
// Threads: as ScreenGrab.h says. The resource counters are thread-safe.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ScreenGrab.h"

struct xcb_connection_t;
struct xcb_get_image_reply_t;

namespace platform {

class TX11ShmImage;

// A connection to one X display (our own, or one the caller lends us).
class TX11ScreenGrab : public IScreenGrab {
public:
    ~TX11ScreenGrab() override;  // Close()

    // Opens a connection of our own; null or "" = $DISPLAY. False with LastError().
    bool Open(const char* display_name);
    // Works on a connection owned by the caller (for example Qt's); Close() leaves it open.
    bool Attach(xcb_connection_t* connection);
    // Disconnects (when the connection is ours). Images made on it must be released first.
    void Close();
    bool IsOpen() const { return conn_ != nullptr; }

    xcb_connection_t* Connection() const { return conn_; }
    uint32_t RootWindow() const { return root_; }
    // Size of the root window: the whole virtual screen.
    int ScreenWidth() const override { return screen_width_; }
    int ScreenHeight() const override { return screen_height_; }
    // Depth of the root window and the bits per pixel of its images (32 for depth 24).
    int Depth() const override { return format_.depth; }
    int BitsPerPixel() const override { return format_.bitsPerPixel; }
    bool HasShm() const { return has_shm_; }

    // RandR's primary output on this connection (PrimaryMonitorRect below).
    base::TRect PrimaryMonitorRect() override;

    // Geometry in root coordinates. With `client` the window itself (the application
    // window); without it the window-manager frame that holds it: the ancestor that
    // is a child of the root. Window 0 = the root. False when the window is gone.
    bool GetWindowRect(uint32_t window, bool client, base::TRect* rect) override;
    // The drawable to grab from for a window (same rule as GetWindowRect); 0 when
    // there is none.
    uint32_t SourceDrawable(uint32_t window, bool client);
    bool WindowExists(uint32_t window, bool client) override { return SourceDrawable(window, client) != 0; }

    // The current cursor image and pointer position (XFixes). False with LastError().
    bool GetCursorImage(TCursorImage* image) override;

    // Damage on the root window (every drawing on the screen, in any window) and
    // XFixes cursor notifications. Only on a connection of our own (Open), since
    // the events arrive on it and only RegionChanged reads them.
    bool WatchChanges() override;
    bool RegionChanged(const base::TRect& region) override;
    bool GetPointerState(TPointerState* state) override;

    // A TX11ShmImage on this connection.
    std::unique_ptr<IScreenImage> MakeImage(int width, int height, size_t extraBytes, std::string* error) override;

    const std::string& LastError() const override { return last_error_; }
    bool DisplayLost() const override;
    std::string LostText() const override;

    // Test hook: behave as on a server without MIT-SHM (only before images are made).
    void DisableShm() { has_shm_ = false; }

private:
    friend class TX11ShmImage;
    bool Init();
    // Whether the server answers GetImage of the root with BadMatch, as Xwayland
    // does when the Wayland compositor, not Xwayland, owns the screen (rootless).
    bool RootRefusesImages();
    // The bits per pixel of the server's images at `depth`; 0 for none.
    int BitsPerPixelOfDepth(int depth) const;
    // Reads the events that have arrived, without waiting: damage and shape changes.
    void TakeEvents();
    void StopWatching();

    xcb_connection_t* conn_ = nullptr;
    bool owned_ = false;
    uint32_t root_ = 0;
    int screen_width_ = 0;
    int screen_height_ = 0;
    // The server's image format for the root's depth, which every image made on
    // this connection takes.
    struct TImageFormat {
        int depth = 0;
        int bitsPerPixel = 0;
        int scanlinePad = 32;
    };
    // Change tracking (WatchChanges): the damage object on the root, two regions
    // to work with, the first event codes of both extensions.
    struct TChangeWatch {
        uint32_t damage = 0;
        uint32_t damagedRegion = 0;
        uint32_t askedRegion = 0;
        uint8_t damageEvent = 0;
        uint8_t xfixesEvent = 0;
        bool pending = false;  // damage reported and not yet taken
    };

    TImageFormat format_;
    bool has_shm_ = false;
    // The root gives no picture (RootRefusesImages): grabs are made of the
    // top-level windows, black between them.
    bool root_unreadable_ = false;
    bool xfixes_ready_ = false;
    TChangeWatch watch_;
    uint32_t shape_changes_ = 0;
    std::string last_error_;
};

// A width x height image in the root's pixel format that the server fills
// (SHM segment attached to the server; a private buffer without SHM). Its pixels
// stay valid and at the same address until Release().
class TX11ShmImage : public IScreenImage {
public:
    ~TX11ShmImage() override;  // Release()

    // Makes the image on `grab`'s connection; the connection must outlive it, or
    // the image must be let go with ReleaseLocal(). `extra_bytes` of zeroed memory
    // follow the pixels (room for a decoder's read-ahead padding).
    bool Create(TX11ScreenGrab* grab, int width, int height, size_t extra_bytes = 0);
    // Copies the rectangle at (x, y) of `drawable` into the image. False with
    // LastError() when the server refuses (for example a rectangle outside the window).
    bool Grab(uint32_t drawable, int x, int y);
    // The same for a rectangle that may stick out of a drawable of the given size,
    // on any side or entirely: the part on the drawable lands 1:1 at its place in
    // the image and the rest comes out black (a plain Grab would be refused).
    bool GrabClipped(uint32_t drawable, int x, int y, int drawable_width, int drawable_height);
    // GrabClipped on the root window of the connection the image was made on.
    bool GrabScreen(int x, int y) override;
    void Release();
    // Frees our side only, sending nothing to the server: for an image that may
    // outlive its connection (the server lets go of the segment at disconnect).
    void ReleaseLocal() override;

    uint8_t* Pixels() const override { return pixels_; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    int Stride() const override { return stride_; }  // bytes per row
    int BitsPerPixel() const override { return bits_per_pixel_; }
    bool UsesShm() const { return shmseg_ != 0; }
    bool FilledInPlace() const override { return UsesShm(); }
    const std::string& LastError() const override { return last_error_; }

private:
    // How a shared memory segment for the image came out: attached to the
    // server, refused by it (BadAccess: the server may not open our segment, so
    // GetImage must do), or failed (LastError says why).
    enum class EShmSetup { Attached, Refused, Failed };
    EShmSetup CreateShm(size_t size);
    // Copies `part` (screen coordinates), which GetImage answered with `reply`,
    // to its place in the image whose top-left is at (x, y) of the screen.
    void PlacePart(const xcb_get_image_reply_t* reply, const base::TRect& part, int x, int y);
    // The image at (x, y) put together from the viewable top-level windows, for
    // a root that refuses GetImage.
    bool GrabTopLevels(int x, int y);

    TX11ScreenGrab* grab_ = nullptr;
    uint8_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    int bits_per_pixel_ = 0;
    int shmid_ = -1;
    uint32_t shmseg_ = 0;
    std::string last_error_;
};

// The primary monitor's rectangle on `root`, as RandR reports it; the whole root
// window when RandR names no primary output or that output shows nothing. Only
// asks: safe on a connection lent by someone else (Qt's), which a TX11ScreenGrab
// attached to it is not, since that tells XFixes its own version.
base::TRect PrimaryMonitorRect(xcb_connection_t* conn, uint32_t root);

// What our process holds on X servers through this module: there is no XRes
// extension to ask the server, so we count what we made: connections we opened
// and SHM segments we attached. Each image also counts as one image resource.
TScreenGrabResources CountX11Resources();
// System V shared memory segments created by this process that still exist
// (/proc/sysvipc/shm), a check the server side cannot fake.
int CountProcessShmSegments();

}  // namespace platform
