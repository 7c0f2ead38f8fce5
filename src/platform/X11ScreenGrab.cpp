/*
 * Copies rectangles of an X11 screen or window into memory the program can read, and answers what
 * a capture also needs: window rectangles, pointer and cursor, the primary monitor, and whether a
 * region changed. A TX11ScreenGrab must be opened or attached first, which finds the root window,
 * its pixel format and the usable extensions. Images made from it keep a pointer back to it and
 * share its connection, format and the flags that turn off shared memory or root grabs once the
 * server has refused them. Change tracking depends on draining the connection's event queue.
 */
#include "platform/X11ScreenGrab.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/XcbReply.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <vector>

namespace platform {
namespace {

// Live objects across the whole process: each count rises where the resource is obtained and falls
// where it is given back, so a balanced program returns to zero.
std::atomic<int> g_connections{0};
std::atomic<int> g_shm_segments{0};
std::atomic<int> g_images{0};

// The rectangle both share; width and height 0 when they share no pixel.
base::TRect Overlap(const base::TRect& a, const base::TRect& b) {
    // The sums are made in 64 bits, so x + width cannot overflow an int. The rectangles
    // {0,0,100,100} and {60,80,100,100} give left 60, top 80, right 100, bottom 100, hence 40x20
    // at 60,80.
    const int64_t left = std::max<int64_t>(a.x, b.x);
    const int64_t top = std::max<int64_t>(a.y, b.y);
    const int64_t right = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
    const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
    // Rectangles that merely touch have right == left and count as sharing nothing.
    if (right <= left || bottom <= top)
        return base::TRect{};
    return base::TRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                       static_cast<int>(bottom - top)};
}

}  // namespace

TX11ScreenGrab::~TX11ScreenGrab() { Close(); }

// Replaces whatever connection was held before. On failure the object is left unconnected and
// last_error_ keeps its text, because Close does not clear it.
bool TX11ScreenGrab::Open(const char* display_name) {
    Close();
    int screen_number = 0;
    const char* name = (display_name && *display_name) ? display_name : nullptr;
    xcb_connection_t* conn = xcb_connect(name, &screen_number);
    if (!conn || xcb_connection_has_error(conn)) {
        // xcb_connect reports failure through a connection object in an error state, and that
        // object still has to be released.
        if (conn)
            xcb_disconnect(conn);
        last_error_ = std::string("cannot open X display \"") + (name ? name : (getenv("DISPLAY") ? getenv("DISPLAY") : "")) + "\"";
        return false;
    }
    conn_ = conn;
    owned_ = true;
    // Counted before the first step that can fail, because Close lowers the count for every owned
    // connection.
    g_connections++;
    // The screen the display name asked for.
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // With a display name ending in ".1" screen_number is 1 and the iterator advances once. It
    // stops when the screens run out, and rem is then 0.
    for (int i = 0; i < screen_number && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        last_error_ = "the X display has no such screen";
        Close();
        return false;
    }
    root_ = it.data->root;
    if (!Init()) {
        Close();
        return false;
    }
    return true;
}

// Borrows a connection: the caller keeps ownership and must keep it open while this object uses
// it. The first screen's root is taken, and WatchChanges refuses to work in this mode.
bool TX11ScreenGrab::Attach(xcb_connection_t* connection) {
    Close();
    if (!connection || xcb_connection_has_error(connection)) {
        last_error_ = "no usable X connection";
        return false;
    }
    conn_ = connection;
    owned_ = false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    if (!Init()) {
        Close();
        return false;
    }
    return true;
}

// Expects conn_ and root_ to be set. The root's geometry and pixel format are required; SHM and
// XFixes are optional, and their absence only clears a flag.
bool TX11ScreenGrab::Init() {
    const auto geo = CheckedReply(conn_, xcb_get_geometry(conn_, root_), xcb_get_geometry_reply,
                                  "GetGeometry of the root window", &last_error_);
    if (!geo)
        return false;
    screen_width_ = geo->width;
    screen_height_ = geo->height;
    format_.depth = geo->depth;

    // Zero marks "not found" for the test after the loop, so a value left from an earlier
    // connection cannot pass for an answer.
    format_.bitsPerPixel = 0;
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    // Depth and storage size differ: a root of depth 24 is commonly stored with 32 bits a pixel.
    // The server's format list gives that size and the padding of each row.
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == format_.depth) {
            format_.bitsPerPixel = f.data->bits_per_pixel;
            format_.scanlinePad = f.data->scanline_pad;
            break;
        }
    }
    if (format_.bitsPerPixel == 0) {
        last_error_ = "the X server lists no image format for depth " + std::to_string(format_.depth);
        return false;
    }

    // Found out afresh for each connection, since TX11ShmImage::Create clears the flag when a
    // server refuses a segment.
    has_shm_ = false;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn_, &xcb_shm_id);
    if (shm && shm->present) {
        const TXcbReply<xcb_shm_query_version_reply_t> v(
            xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr));
        has_shm_ = v != nullptr;
    }
    // XFixes answers only after the client has said which version it speaks.
    xfixes_ready_ = false;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(conn_, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        const TXcbReply<xcb_xfixes_query_version_reply_t> v(
            xcb_xfixes_query_version_reply(conn_, xcb_xfixes_query_version(conn_, 4, 0), nullptr));
        xfixes_ready_ = v != nullptr;
    }
    return true;
}

// May be called repeatedly. Watching stops first because that sends requests on the connection; an
// attached connection is then only forgotten, not disconnected.
void TX11ScreenGrab::Close() {
    StopWatching();
    if (conn_ && owned_) {
        xcb_disconnect(conn_);
        g_connections--;
    }
    conn_ = nullptr;
    owned_ = false;
    root_ = 0;
}

// Turns a window id into the drawable to measure: 0 or the root means the whole screen, `client`
// keeps the window as given, and otherwise the walk goes up to the root's direct child. Returns 0
// without a connection or when a window on the way no longer answers.
uint32_t TX11ScreenGrab::SourceDrawable(uint32_t window, bool client) {
    if (!conn_)
        return 0;
    if (window == 0 || window == root_)
        return root_;
    if (client)
        return window;
    // The window manager's frame: the ancestor whose parent is the root.
    uint32_t current = window;
    // Each step costs a round trip. The bound ends the walk even if windows are being reparented
    // meanwhile; after 64 steps the ancestor reached so far is used.
    for (int depth = 0; depth < 64; ++depth) {
        const TXcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, current), nullptr));
        if (!tree)
            return 0;
        const uint32_t parent = tree->parent;
        if (parent == root_ || parent == 0)
            return current;
        current = parent;
    }
    return current;
}

// The size leaves out the X border, and the position is that of the drawable's inner top-left
// corner on the root. Use `rect` only after true: a failure in the second request leaves it half
// filled.
bool TX11ScreenGrab::GetWindowRect(uint32_t window, bool client, base::TRect* rect) {
    if (!conn_) {
        last_error_ = "no X connection";
        return false;
    }
    uint32_t drawable = SourceDrawable(window, client);
    if (drawable == 0) {
        last_error_ = "window 0x" + [&] { std::ostringstream o; o << std::hex << window; return o.str(); }() + " does not exist";
        return false;
    }
    const auto geo =
        CheckedReply(conn_, xcb_get_geometry(conn_, drawable), xcb_get_geometry_reply, "GetGeometry", &last_error_);
    if (!geo)
        return false;
    rect->width = geo->width;
    rect->height = geo->height;
    if (drawable == root_) {
        rect->x = 0;
        rect->y = 0;
        return true;
    }
    // GetGeometry gives a position relative to the parent, which for a client window is often a
    // frame, so the drawable's point 0,0 is translated into root coordinates instead.
    const auto tr = CheckedReply(conn_, xcb_translate_coordinates(conn_, drawable, root_, 0, 0),
                                 xcb_translate_coordinates_reply, "TranslateCoordinates", &last_error_);
    if (!tr)
        return false;
    rect->x = tr->dst_x;
    rect->y = tr->dst_y;
    return true;
}

// A connection that was never opened is not a lost one, so this is false without conn_.
bool TX11ScreenGrab::DisplayLost() const { return conn_ && xcb_connection_has_error(conn_) != 0; }

std::string TX11ScreenGrab::LostText() const { return "The display was lost: the X server ended the connection."; }

// Tells a server that forbids reading the root from a grab that failed for another reason. It asks
// for the single pixel at 0,0, which lies on the screen, so a BadMatch here cannot come from a
// rectangle outside it. A broken connection gives false.
bool TX11ScreenGrab::RootRefusesImages() {
    if (!conn_ || xcb_connection_has_error(conn_))
        return false;
    xcb_generic_error_t* error = nullptr;
    const TXcbReply<xcb_get_image_reply_t> pixel(xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, 1, 1, ~0u), &error));
    const bool refused = !pixel && error && error->error_code == XCB_MATCH;
    free(error);
    return refused;
}

// Returns 0 for a depth the server does not list. GrabTopLevels uses this to skip windows whose
// pixels have another size than the image's.
int TX11ScreenGrab::BitsPerPixelOfDepth(int depth) const {
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(conn_)); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth)
            return f.data->bits_per_pixel;
    return 0;
}

bool TX11ScreenGrab::GetCursorImage(TCursorImage* image) {
    if (!conn_ || !xfixes_ready_) {
        last_error_ = "the X server has no XFixes extension";
        return false;
    }
    const auto reply = CheckedReply(conn_, xcb_xfixes_get_cursor_image(conn_), xcb_xfixes_get_cursor_image_reply,
                                    "XFixesGetCursorImage", &last_error_);
    if (!reply)
        return false;
    image->x = reply->x;
    image->y = reply->y;
    image->xhot = reply->xhot;
    image->yhot = reply->yhot;
    image->width = reply->width;
    image->height = reply->height;
    image->serial = reply->cursor_serial;
    const uint32_t* data = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    // Copied, because the data lies inside the reply, which is freed on return.
    image->pixels.assign(data, data + count);
    return true;
}

// Sets up the server objects that RegionChanged relies on. Calling it again while watching does
// nothing.
bool TX11ScreenGrab::WatchChanges() {
    if (watch_.damage)
        return true;
    // TakeEvents removes and frees every event in the queue, so on a borrowed connection its owner
    // would lose events meant for it.
    if (!conn_ || !owned_) {
        last_error_ = "change tracking needs a connection of our own";
        return false;
    }
    // Damage reports in regions, which are XFixes objects (version 2 or later).
    if (!xfixes_ready_) {
        last_error_ = "the X server has no XFixes extension";
        return false;
    }
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn_, &xcb_damage_id);
    if (!damage || !damage->present) {
        last_error_ = "the X server has no DAMAGE extension";
        return false;
    }
    if (!TXcbReply<xcb_damage_query_version_reply_t>(
            xcb_damage_query_version_reply(conn_, xcb_damage_query_version(conn_, 1, 1), nullptr))) {
        last_error_ = "the X server's DAMAGE extension does not answer";
        return false;
    }
    // Extension event numbers are assigned by the server at run time. If DAMAGE starts at 91, its
    // notify event, number 0 within the extension, arrives as type 91.
    watch_.damageEvent = damage->first_event;
    watch_.xfixesEvent = xcb_get_extension_data(conn_, &xcb_xfixes_id)->first_event;

    const uint32_t damage_id = xcb_generate_id(conn_);
    // One event when the screen's damage goes from empty to not empty; the next
    // comes only after RegionChanged has taken it, so a busy screen costs one
    // event a frame, not one per drawing.
    xcb_generic_error_t* error = xcb_request_check(
        conn_, xcb_damage_create_checked(conn_, damage_id, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
    if (error) {
        last_error_ = XErrorText("DamageCreate on the root window", error);
        free(error);
        return false;
    }
    // Set only once the server has accepted the object, as a nonzero id is what the other methods
    // take to mean that watching is on.
    watch_.damage = damage_id;
    // Both regions start empty and live as long as the watch: RegionChanged overwrites them each
    // time instead of making new ones.
    watch_.damagedRegion = xcb_generate_id(conn_);
    xcb_xfixes_create_region(conn_, watch_.damagedRegion, 0, nullptr);
    watch_.askedRegion = xcb_generate_id(conn_);
    xcb_xfixes_create_region(conn_, watch_.askedRegion, 0, nullptr);
    xcb_xfixes_select_cursor_input(conn_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    xcb_flush(conn_);
    // Whatever happened before now is unknown: the first look reports a change.
    watch_.pending = true;
    shape_changes_ = 0;
    return true;
}

// On a broken connection only the ids are forgotten, because the server frees a client's objects
// when its connection ends. Clearing them also makes a second call do nothing.
void TX11ScreenGrab::StopWatching() {
    if (!watch_.damage)
        return;
    if (conn_ && !xcb_connection_has_error(conn_)) {
        xcb_xfixes_select_cursor_input(conn_, root_, 0);
        xcb_damage_destroy(conn_, watch_.damage);
        xcb_xfixes_destroy_region(conn_, watch_.damagedRegion);
        xcb_xfixes_destroy_region(conn_, watch_.askedRegion);
        xcb_flush(conn_);
    }
    watch_.damage = watch_.damagedRegion = watch_.askedRegion = 0;
    watch_.pending = false;
}

// Takes what has already arrived without waiting. The pending flag stays set until RegionChanged
// clears it, so a damage event drained by GetPointerState is not lost.
void TX11ScreenGrab::TakeEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        // The top bit only marks events sent by another client with SendEvent; it is masked off so
        // that the type compares equal.
        const uint8_t type = event->response_type & 0x7f;
        if (type == static_cast<uint8_t>(watch_.damageEvent + XCB_DAMAGE_NOTIFY))
            watch_.pending = true;
        else if (type == static_cast<uint8_t>(watch_.xfixesEvent + XCB_XFIXES_CURSOR_NOTIFY))
            ++shape_changes_;
        // Anything else (an error of a request nobody checks) tells us nothing here.
        free(event);
    }
}

// Answers true whenever it cannot tell (not watching, connection broken, failed request), so doubt
// costs an extra grab rather than a missed change. Without a damage event it answers from the
// queue alone, with no round trip.
bool TX11ScreenGrab::RegionChanged(const base::TRect& region) {
    if (!watch_.damage || !conn_ || xcb_connection_has_error(conn_))
        return true;
    TakeEvents();
    if (!watch_.pending)
        return false;
    watch_.pending = false;
    // Everything damaged so far moves into watch_.damagedRegion and the damage object is
    // empty again, so drawing from now on raises a new event. Only then is the
    // screen grabbed: a change made during the grab is reported next time.
    xcb_damage_subtract(conn_, watch_.damage, XCB_NONE, watch_.damagedRegion);
    // The subtraction comes before this early return on purpose: left non-empty, the damage object
    // would raise no further event, and with pending already cleared later changes would go
    // unseen.
    const base::TRect visible = VisiblePart(region, screen_width_, screen_height_);
    if (visible.width == 0)
        return false;  // nothing of the region is on the screen: it stays black
    const xcb_rectangle_t asked{static_cast<int16_t>(visible.x), static_cast<int16_t>(visible.y),
                                static_cast<uint16_t>(visible.width), static_cast<uint16_t>(visible.height)};
    xcb_xfixes_set_region(conn_, watch_.askedRegion, 1, &asked);
    // The server does the intersection and writes it over the damaged region. Damage elsewhere on
    // the screen leaves that region empty, so its extents are 0 by 0 and the answer is false.
    xcb_xfixes_intersect_region(conn_, watch_.damagedRegion, watch_.askedRegion, watch_.damagedRegion);
    const auto reply = CheckedReply(conn_, xcb_xfixes_fetch_region(conn_, watch_.damagedRegion),
                                    xcb_xfixes_fetch_region_reply, "XFixesFetchRegion", &last_error_);
    if (!reply)
        return true;
    return reply->extents.width > 0 && reply->extents.height > 0;
}

bool TX11ScreenGrab::GetPointerState(TPointerState* state) {
    if (!conn_) {
        last_error_ = "no X connection";
        return false;
    }
    // Drained first so that the shape count includes cursor changes that have already arrived.
    if (watch_.damage)
        TakeEvents();
    const auto reply =
        CheckedReply(conn_, xcb_query_pointer(conn_, root_), xcb_query_pointer_reply, "QueryPointer", &last_error_);
    if (!reply)
        return false;
    state->x = reply->root_x;
    state->y = reply->root_y;
    state->shape_changes = shape_changes_;
    return true;
}

// The namespace is spelled out because the plain name would find this method itself, which takes
// no arguments.
base::TRect TX11ScreenGrab::PrimaryMonitorRect() { return platform::PrimaryMonitorRect(conn_, root_); }

// Returns null with the reason in `*error`, so `error` must not be null. The image keeps a plain
// pointer to this object and uses its connection for every grab.
std::unique_ptr<IScreenImage> TX11ScreenGrab::MakeImage(int width, int height, size_t extraBytes, std::string* error) {
    auto image = std::unique_ptr<TX11ShmImage>(new (std::nothrow) TX11ShmImage());
    if (!image) {
        *error = "out of memory";
        return nullptr;
    }
    // The text has to be copied out before returning, since the failed image is destroyed with its
    // last_error_.
    if (!image->Create(this, width, height, extraBytes)) {
        *error = image->LastError();
        return nullptr;
    }
    return image;
}

TX11ShmImage::~TX11ShmImage() { Release(); }

// Makes a buffer for the pixels plus `extra_bytes`, in shared memory if the server can attach it
// and in private memory otherwise. Any earlier buffer is released first; after a failure the image
// holds none.
bool TX11ShmImage::Create(TX11ScreenGrab* grab, int width, int height, size_t extra_bytes) {
    Release();
    if (!grab || !grab->Connection()) {
        last_error_ = "no X connection";
        return false;
    }
    if (width < 1 || height < 1) {
        last_error_ = "empty image " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    // Every size is checked before it is stored or asked for: the stride is an
    // int and a segment this large would only be refused (or worse, granted).
    const std::string too_large =
        ImageSizeProblem(width, height, grab->BitsPerPixel(), grab->format_.scanlinePad);
    // The limit on the extra bytes keeps the later sum of image size and extra bytes from wrapping
    // round size_t.
    if (!too_large.empty() || extra_bytes > SIZE_MAX - static_cast<size_t>(kMaxImageBytes)) {
        last_error_ = "image " + std::to_string(width) + "x" + std::to_string(height) + ": " +
                      (too_large.empty() ? "too many extra bytes" : too_large);
        return false;
    }
    grab_ = grab;
    width_ = width;
    height_ = height;
    bits_per_pixel_ = grab->BitsPerPixel();
    stride_ = static_cast<int>(ImageRowBytes(width, bits_per_pixel_, grab->format_.scanlinePad));
    const size_t size = SizeInBytes() + extra_bytes;
    if (grab->HasShm()) {
        const EShmSetup shm = CreateShm(size);
        // Only a refusal by the server leads to the private buffer below. Any other failure ends
        // here, and Release undoes whatever CreateShm had already set up.
        if (shm == EShmSetup::Failed) {
            Release();
            return false;
        }
        if (shm == EShmSetup::Attached)
            return true;
        // The server may not attach our segment: Xwayland run by another user
        // (a Wayland desktop's, for a program run as root) sees a 0600 segment it
        // cannot open. GetImage works all the same, only with one more copy, so
        // the connection stops offering SHM and nobody is troubled with it.
        grab->has_shm_ = false;
        last_error_.clear();
    }
    // Zeroed, so the image is black until the first grab.
    pixels_ = static_cast<uint8_t*>(calloc(1, size));
    if (!pixels_) {
        last_error_ = "out of memory for a " + std::to_string(size) + " byte image";
        Release();
        return false;
    }
    g_images++;
    return true;
}

// Fills shmid_, pixels_ and shmseg_ as each step succeeds, so that Release can undo a partial
// setup. Attached means that all three are valid, Refused that all has been undone, Failed that
// last_error_ holds the reason.
TX11ShmImage::EShmSetup TX11ShmImage::CreateShm(size_t size) {
    xcb_connection_t* conn = grab_->Connection();
    shmid_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmid_ < 0) {
        last_error_ = std::string("shmget of ") + std::to_string(size) + " bytes: " + strerror(errno);
        return EShmSetup::Failed;
    }
    void* mem = shmat(shmid_, nullptr, 0);
    if (mem == reinterpret_cast<void*>(-1)) {
        last_error_ = std::string("shmat: ") + strerror(errno);
        shmctl(shmid_, IPC_RMID, nullptr);
        shmid_ = -1;
        return EShmSetup::Failed;
    }
    // Mapped in one call rather than a page fault a page on the first read:
    // faults on pages the server wrote cost 25 ms for a 1080p image here, the
    // call 2 to 3 ms. Only a hint: a kernel without it (before 5.14) faults.
    madvise(mem, size, MADV_POPULATE_READ);
    pixels_ = static_cast<uint8_t*>(mem);
    g_shm_segments++;
    g_images++;
    uint32_t seg = xcb_generate_id(conn);
    // Waits for the server's answer, so it has attached or failed before the segment is marked for
    // removal below. The final 0 asks for a writable attachment, which the server needs to put
    // pixels there.
    xcb_generic_error_t* error = xcb_request_check(conn, xcb_shm_attach_checked(conn, seg, shmid_, 0));
    // Marked for removal now: the segment goes away by itself once we and the
    // server have detached, even if the process dies.
    shmctl(shmid_, IPC_RMID, nullptr);
    if (!error) {
        shmseg_ = seg;
        return EShmSetup::Attached;
    }
    // Only an access error counts as a refusal.
    const bool refused = error->error_code == XCB_ACCESS;
    last_error_ = XErrorText("ShmAttach", error);
    free(error);
    if (!refused)
        return EShmSetup::Failed;
    // Our side of the segment goes; the caller makes a private buffer instead.
    shmdt(pixels_);
    g_shm_segments--;
    g_images--;
    pixels_ = nullptr;
    // Release tells the two kinds of buffer apart by this id: with -1 it calls free, otherwise
    // shmdt. It must be reset before the caller puts calloc memory in pixels_.
    shmid_ = -1;
    return EShmSetup::Refused;
}

// Fills the whole image from one rectangle of the drawable. The rectangle must lie inside the
// drawable, as the server answers BadMatch otherwise; GrabClipped deals with rectangles that stick
// out.
bool TX11ShmImage::Grab(uint32_t drawable, int x, int y) {
    if (!grab_ || !pixels_ || !grab_->Connection()) {
        last_error_ = "image not created";
        return false;
    }
    // The request carries 16-bit coordinates and sizes: what they cannot say is
    // refused, never cut to another rectangle.
    if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX || width_ > UINT16_MAX ||
        height_ > UINT16_MAX) {
        last_error_ = "a grab of " + std::to_string(width_) + "x" + std::to_string(height_) + " at " +
                      std::to_string(x) + "," + std::to_string(y) + " is beyond what the X protocol can ask for";
        return false;
    }
    xcb_connection_t* conn = grab_->Connection();
    // The server writes straight into pixels_ from offset 0. The reply carries no pixels, but
    // waiting for it is what tells us the writing is done.
    if (shmseg_) {
        const xcb_shm_get_image_cookie_t cookie =
            xcb_shm_get_image(conn, drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                              static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, shmseg_, 0);
        return CheckedReply(conn, cookie, xcb_shm_get_image_reply, "ShmGetImage", &last_error_) != nullptr;
    }
    const auto reply = CheckedReply(conn,
                                    xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(x),
                                                  static_cast<int16_t>(y), static_cast<uint16_t>(width_),
                                                  static_cast<uint16_t>(height_), ~0u),
                                    xcb_get_image_reply, "GetImage", &last_error_);
    if (!reply)
        return false;
    const size_t length = static_cast<size_t>(xcb_get_image_data_length(reply.get()));
    const size_t size = SizeInBytes();
    // The smaller of the two lengths is copied, so a longer reply cannot run past the image; after
    // a shorter one the remaining bytes keep their old content.
    memcpy(pixels_, xcb_get_image_data(reply.get()), length < size ? length : size);
    return true;
}

// Like Grab, but parts outside the drawable come out black. A rectangle wholly inside takes the
// quick way through Grab, with shared memory if there is any.
bool TX11ShmImage::GrabClipped(uint32_t drawable, int x, int y, int drawable_width, int drawable_height) {
    const base::TRect visible = VisiblePart(base::TRect{x, y, width_, height_}, drawable_width, drawable_height);
    if (visible.width == width_ && visible.height == height_)
        return Grab(drawable, x, y);
    if (!grab_ || !pixels_ || !grab_->Connection()) {
        last_error_ = "image not created";
        return false;
    }
    // Clears the pixels but not the extra bytes, which SizeInBytes leaves out. If the request
    // below fails, the previous picture is gone.
    memset(pixels_, 0, SizeInBytes());
    if (visible.width == 0)
        return true;  // entirely outside: all black
    xcb_connection_t* conn = grab_->Connection();
    // GetImage is used here even with shared memory: the server packs rows to the width of the
    // part, not of the image, so they must be moved into place one by one.
    const auto reply =
        CheckedReply(conn,
                     xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(visible.x),
                                   static_cast<int16_t>(visible.y), static_cast<uint16_t>(visible.width),
                                   static_cast<uint16_t>(visible.height), ~0u),
                     xcb_get_image_reply, "GetImage", &last_error_);
    if (!reply)
        return false;
    PlacePart(reply.get(), visible, x, y);
    return true;
}

// Copies the rows of a smaller reply to their place in the image. `part` and the image's corner
// x,y are in the same coordinates, and `part` must lie within the image.
void TX11ShmImage::PlacePart(const xcb_get_image_reply_t* reply, const base::TRect& part, int x, int y) {
    const int pad = grab_->format_.scanlinePad > 0 ? grab_->format_.scanlinePad : 32;
    const int64_t part_row_bits = static_cast<int64_t>(part.width) * bits_per_pixel_;
    // Rows are padded up to a multiple of `pad` bits. Five pixels of 24 bits make 120 bits, padded
    // to 128 with a pad of 32: rows start 16 bytes apart while only 15 bytes are copied.
    const size_t part_stride = static_cast<size_t>((part_row_bits + pad - 1) / pad * pad / 8);
    const size_t row_bytes = static_cast<size_t>(part_row_bits / 8);
    const uint8_t* src = xcb_get_image_data(reply);
    const size_t length = static_cast<size_t>(xcb_get_image_data_length(reply));
    // The part starts inside the image, so these differences are small.
    const size_t column = static_cast<size_t>(static_cast<int64_t>(part.x) - x) * (bits_per_pixel_ / 8);
    const size_t first_row = static_cast<size_t>(static_cast<int64_t>(part.y) - y);
    for (int row = 0; row < part.height; ++row) {
        const size_t from = static_cast<size_t>(row) * part_stride;
        // A reply shorter than expected ends the copy; the remaining rows stay as they were.
        if (from + row_bytes > length)
            break;
        memcpy(pixels_ + (first_row + static_cast<size_t>(row)) * stride_ + column, src + from, row_bytes);
    }
}

// Reads the root window while the server allows it and otherwise builds the picture from the
// top-level windows. The choice is remembered in the grab, so all its images skip the vain attempt
// from then on.
bool TX11ShmImage::GrabScreen(int x, int y) {
    if (!grab_) {
        last_error_ = "image not created";
        return false;
    }
    if (!grab_->root_unreadable_) {
        if (GrabClipped(grab_->RootWindow(), x, y, grab_->ScreenWidth(), grab_->ScreenHeight()))
            return true;
        // Other failures are passed on with the error text from GrabClipped and do not change the
        // method for later grabs.
        if (!grab_->RootRefusesImages())
            return false;
        grab_->root_unreadable_ = true;
    }
    return GrabTopLevels(x, y);
}

// Paints the visible top-level windows over a black image. A window that cannot be read is
// skipped, so true does not mean that every window is in the picture.
bool TX11ShmImage::GrabTopLevels(int x, int y) {
    xcb_connection_t* conn = grab_->Connection();
    const uint32_t root = grab_->RootWindow();
    const auto tree =
        CheckedReply(conn, xcb_query_tree(conn, root), xcb_query_tree_reply, "QueryTree of the root window", &last_error_);
    if (!tree)
        return false;
    memset(pixels_, 0, SizeInBytes());
    // Points into the tree reply, which therefore has to live until the last loop is done.
    const xcb_window_t* windows = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // All questions out first, then the answers: one round trip, not two a window.
    std::vector<xcb_get_window_attributes_cookie_t> attributes(static_cast<size_t>(count));
    std::vector<xcb_get_geometry_cookie_t> geometries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        attributes[static_cast<size_t>(i)] = xcb_get_window_attributes(conn, windows[i]);
        geometries[static_cast<size_t>(i)] = xcb_get_geometry(conn, windows[i]);
    }
    const base::TRect wanted{x, y, width_, height_};
    // Bottom to top, as the tree lists them: a window drawn later covers the
    // ones below it.
    for (int i = 0; i < count; ++i) {
        // Both replies are collected before any window is skipped, so none is left waiting in the
        // connection.
        const TXcbReply<xcb_get_window_attributes_reply_t> attr(
            xcb_get_window_attributes_reply(conn, attributes[static_cast<size_t>(i)], nullptr));
        const TXcbReply<xcb_get_geometry_reply_t> geo(
            xcb_get_geometry_reply(conn, geometries[static_cast<size_t>(i)], nullptr));
        if (!attr || !geo || attr->map_state != XCB_MAP_STATE_VIEWABLE ||
            attr->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || grab_->BitsPerPixelOfDepth(geo->depth) != bits_per_pixel_)
            continue;
        // The reported position is the outer corner of the border, while GetImage counts from
        // inside it. A window at x = 100 with a border of 2 has its own column 0 at screen column
        // 102.
        const base::TRect inside{geo->x + geo->border_width, geo->y + geo->border_width, geo->width, geo->height};
        // Also cut to the screen, because the server refuses to read the part of a window that
        // lies beyond it. With the window above and an image from x = 90, the part starts at 102:
        // column 0 of the window, column 12 of the image.
        const base::TRect part = Overlap(Overlap(wanted, inside),
                                         base::TRect{0, 0, grab_->ScreenWidth(), grab_->ScreenHeight()});
        if (part.width == 0)
            continue;
        // A window that went away meanwhile just leaves its place black.
        const TXcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            conn,
            xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, windows[i], static_cast<int16_t>(part.x - inside.x),
                          static_cast<int16_t>(part.y - inside.y), static_cast<uint16_t>(part.width),
                          static_cast<uint16_t>(part.height), ~0u),
            nullptr));
        if (image)
            PlacePart(image.get(), part, x, y);
    }
    return true;
}

// Frees this process's side only. With grab_ cleared first, Release sends no detach request and
// does not touch the grab object.
void TX11ShmImage::ReleaseLocal() {
    grab_ = nullptr;
    Release();
}

// Undoes Create at whatever stage it stopped, and does nothing on an empty image. last_error_ is
// kept, so callers can release first and report afterwards.
void TX11ShmImage::Release() {
    // The detach request is flushed at once, since it has no reply to wait for and could otherwise
    // sit in the output buffer, keeping the segment alive.
    if (shmseg_) {
        if (grab_ && grab_->Connection()) {
            xcb_shm_detach(grab_->Connection(), shmseg_);
            xcb_flush(grab_->Connection());
        }
        shmseg_ = 0;
    }
    if (shmid_ >= 0) {
        if (pixels_) {
            shmdt(pixels_);
            g_shm_segments--;
            g_images--;
        }
        pixels_ = nullptr;
        shmid_ = -1;
    }
    // Reached with memory only when it came from calloc, as the branch above clears pixels_ for a
    // shared segment.
    if (pixels_) {
        free(pixels_);
        pixels_ = nullptr;
        g_images--;
    }
    grab_ = nullptr;
    width_ = height_ = stride_ = 0;
}

// Position and size of the primary monitor in root coordinates, or the whole root window when no
// primary can be determined.
base::TRect PrimaryMonitorRect(xcb_connection_t* conn, uint32_t root_window) {
    if (!conn)
        return base::TRect{};
    base::TRect root;
    if (const TXcbReply<xcb_get_geometry_reply_t> geo{
            xcb_get_geometry_reply(conn, xcb_get_geometry(conn, root_window), nullptr)}) {
        root.width = geo->width;
        root.height = geo->height;
    }
    // Servers without RandR answer no extension request: the root is all there is.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn, &xcb_randr_id);
    if (!randr || !randr->present)
        return root;

    // The primary output, the CRTC that shows it, that CRTC's place: any link
    // missing means no primary monitor.
    const TXcbReply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(conn, xcb_randr_get_output_primary(conn, root_window), nullptr));
    if (!primary || primary->output == XCB_NONE)
        return root;
    const TXcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        conn, xcb_randr_get_output_info(conn, primary->output, XCB_CURRENT_TIME), nullptr));
    if (!info || info->crtc == XCB_NONE)
        return root;
    const TXcbReply<xcb_randr_get_crtc_info_reply_t> geometry(
        xcb_randr_get_crtc_info_reply(conn, xcb_randr_get_crtc_info(conn, info->crtc, XCB_CURRENT_TIME), nullptr));
    if (!geometry)
        return root;
    // A CRTC that is switched off has size 0 by 0; the root's rectangle is returned then too.
    const base::TRect rect{geometry->x, geometry->y, geometry->width, geometry->height};
    return rect.width > 0 && rect.height > 0 ? rect : root;
}

// The three counts are read one after another, so they need not belong to the same instant while
// other threads make or free images.
TScreenGrabResources CountX11Resources() {
    TScreenGrabResources count;
    count.connections = g_connections.load();
    count.shm_segments = g_shm_segments.load();
    count.images = g_images.load();
    return count;
}

// Asks the kernel instead of our own counters, so it includes segments that other code in this
// process created. Returns 0 where the list cannot be read.
int CountProcessShmSegments() {
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    // The first line holds the column titles and is thrown away.
    if (!std::getline(in, line))
        return 0;
    // Columns: key shmid perms size cpid lpid nattch ...
    const long self = static_cast<long>(getpid());
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key = 0, shmid = 0, perms = 0, size = 0, cpid = 0;
        // The fifth number is the creator's process id, so a segment that this process merely
        // attached is not counted.
        if (fields >> key >> shmid >> perms >> size >> cpid && cpid == self)
            ++count;
    }
    return count;
}

}  // namespace platform
