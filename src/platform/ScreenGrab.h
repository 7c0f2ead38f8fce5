#pragma once
// Pictures of the screen: a connection to the display (IScreenGrab) that answers
// what the screen looks like (its size, the primary monitor, a window's place, the
// pointer's shape) and makes reusable images (IScreenImage) that a grab fills with
// a rectangle of the screen. Platform::MakeScreenGrab chooses the backend.
//
// Threads. One IScreenGrab (and the images made on it) is used by one thread at a
// time; hand it over only when the previous user is done with it. Different
// objects may be used on different threads at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/NoCopy.h"
#include "base/Rect.h"

namespace platform {

// The pointer's shape: premultiplied ARGB, one uint32 per pixel, rows top to
// bottom; (x, y) is the pointer's position on the screen, (xhot, yhot) the hot
// spot within the image.
struct TCursorImage {
    int x = 0;
    int y = 0;
    int xhot = 0;
    int yhot = 0;
    int width = 0;
    int height = 0;
    uint32_t serial = 0;  // the display's number for this shape; another shape, another number
    std::vector<uint32_t> pixels;
};

// Where the pointer is and how often its shape has changed, without the shape's
// pixels: cheap enough to ask at every frame and compare with what was drawn.
struct TPointerState {
    int x = 0;
    int y = 0;
    uint32_t shape_changes = 0;  // shape changes seen since WatchChanges
};

// A width x height image in the screen's pixel format (B,G,R byte order at 24 and
// 32 bits per pixel), filled by grabs. Its pixels stay valid and at the same
// address for the image's life. Destroying it gives back what the display holds
// for it, so it goes before the IScreenGrab that made it, unless ReleaseLocal()
// was called.
class IScreenImage : private base::TNoCopy {
public:
    virtual ~IScreenImage() = default;

    // Copies the image-sized rectangle of the screen at (x, y) into the image. The
    // rectangle may stick out of the screen on any side, or lie off it entirely:
    // the part on the screen lands 1:1 at its place and the rest is black. False
    // with LastError() when the display refuses.
    virtual bool GrabScreen(int x, int y) = 0;
    // Frees our side only, telling the display nothing: for an image that outlives
    // its connection (the display let go of it when the connection closed). The
    // image is empty afterwards.
    virtual void ReleaseLocal() = 0;

    virtual uint8_t* Pixels() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual int Stride() const = 0;  // bytes per row, padding included
    virtual int BitsPerPixel() const = 0;
    // True when a grab lands in Pixels() straight from the display, with no copy of
    // ours on the way (shared memory): the image itself can then be handed on as a
    // frame's buffer without costing a copy.
    virtual bool FilledInPlace() const = 0;
    virtual const std::string& LastError() const = 0;

    size_t SizeInBytes() const { return static_cast<size_t>(Stride()) * static_cast<size_t>(Height()); }
};

// A connection to one display.
class IScreenGrab : private base::TNoCopy {
public:
    virtual ~IScreenGrab() = default;

    // Size of the whole virtual screen (all monitors).
    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;
    // Colour depth of the screen and the bits per pixel of its images: depth 15 is
    // 5-5-5 and 16 is 5-6-5 in 16 bits, depth 24 comes in 24 or 32 bits.
    virtual int Depth() const = 0;
    virtual int BitsPerPixel() const = 0;

    // The primary monitor's rectangle; the whole screen when the display names no
    // primary monitor.
    virtual base::TRect PrimaryMonitorRect() = 0;

    // Windows are named by the display's own window id (an X window id under X11);
    // window 0 is the whole screen. With `client` the window itself (the
    // application's area), without it the window manager's frame round it.
    // WindowExists: false when the window (or its frame) is gone.
    virtual bool WindowExists(uint32_t window, bool client) = 0;
    // The window's place on the screen. False with LastError() when it is gone.
    virtual bool GetWindowRect(uint32_t window, bool client, base::TRect* rect) = 0;

    // The current pointer shape and position. False with LastError().
    virtual bool GetCursorImage(TCursorImage* image) = 0;

    // Change tracking, so that a grab can be left out when nothing it would show
    // has changed. WatchChanges starts it: from then on the display reports what
    // is drawn anywhere on the screen and when the pointer's shape changes. False
    // with LastError() when the display cannot report changes; RegionChanged then
    // always answers true.
    virtual bool WatchChanges() = 0;
    // Whether any pixel of `region` (screen coordinates) may have changed since
    // the previous call (the first call: since WatchChanges). A single pixel
    // counts. When unsure (not watching, connection broken) the answer is true.
    // The pointer is not part of the screen's pixels: see GetPointerState.
    virtual bool RegionChanged(const base::TRect& region) = 0;
    // The pointer's position and its count of shape changes (counted only while
    // watching). False with LastError().
    virtual bool GetPointerState(TPointerState* state) = 0;

    // A new image of the given size; `extraBytes` of zeroed memory follow its pixels
    // (room for a decoder's read-ahead). Null with `*error` saying why.
    virtual std::unique_ptr<IScreenImage> MakeImage(int width, int height, size_t extraBytes,
                                                    std::string* error) = 0;

    virtual const std::string& LastError() const = 0;
    // The connection to the display is broken (the display server went away):
    // nothing more can be grabbed through this object.
    virtual bool DisplayLost() const = 0;
    // What the user is told when DisplayLost(): one sentence naming what went away.
    virtual std::string LostText() const = 0;
};

// The most bytes one image may hold, row padding included: what one frame packet
// of the capture device can carry (its size is an int). A region whose picture
// would be larger is refused before any memory is asked for.
inline constexpr int64_t kMaxImageBytes = INT32_MAX;

// The bytes of one row of `width` pixels at `bitsPerPixel`, padded to a multiple
// of `scanlinePadBits` (32 when not above 0); in 64 bits, so no width wraps it.
int64_t ImageRowBytes(int width, int bitsPerPixel, int scanlinePadBits = 32);
// Empty when a width x height image at bitsPerPixel, rows padded as
// ImageRowBytes says, fits in kMaxImageBytes; otherwise "it would take N bytes,
// more than the M an image can hold". No product is ever wrapped round.
std::string ImageSizeProblem(int width, int height, int bitsPerPixel, int scanlinePadBits = 32);

// The part of `region` that lies on a screen of the given size (origin 0, 0);
// width and height 0 when no pixel of it does. Sums in 64 bits: a far offset does
// not wrap round onto the screen.
base::TRect VisiblePart(const base::TRect& region, int screenWidth, int screenHeight);

// A picture of `region` of the screen, the one way a screenshot is taken: an image
// of exactly the region's size, black where the region lies off the screen. A
// region with no pixel on the screen is refused, since there is nothing to take a
// picture of, and so is one whose picture would be larger than an image can be
// (ImageSizeProblem), before anything is allocated. Null with `*error` saying why.
std::unique_ptr<IScreenImage> GrabScreenRegion(IScreenGrab& grab, const base::TRect& region, std::string* error);

// Draws a cursor with its top-left at (x, y) of an image in B,G,R byte order with
// 32 or 24 bits per pixel, clipped to the image. False for other pixel sizes
// (nothing drawn).
bool BlendCursor(const TCursorImage& cursor, int x, int y, uint8_t* pixels, int width, int height, int stride,
                 int bitsPerPixel);

// What the process holds on the display through the screen grab backend, for a
// leak check: connections opened, shared memory segments attached, images made.
struct TScreenGrabResources {
    int connections = 0;
    int shm_segments = 0;
    int images = 0;
};

}  // namespace platform
