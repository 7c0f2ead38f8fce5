#include "platform/X11RegionBorder.h"

#include <unistd.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/XcbReply.h"

namespace platform {
namespace {

constexpr const char* kTitle = "Vistrel Desk region border";
// WM_CLASS: instance and class, each ending in a zero byte.
constexpr char kClass[] = "vistrel-border\0VistrelDesk";

std::string RequestError(const char* what, xcb_generic_error_t* error) {
    std::string text = std::string(what) + " failed";
    if (error) {
        text += " (X error " + std::to_string(error->error_code) + ")";
        std::free(error);
    }
    return text;
}

// A colour channel (0..255) spread over a visual's mask.
uint32_t Channel(uint32_t value, uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1u)) ++shift;
    const uint32_t top = mask >> shift;  // the channel's largest value
    return ((value * top + 127u) / 255u) << shift;
}

bool FitsInt16(long long v) {
    return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
}

const xcb_screen_t* FindScreen(xcb_connection_t* conn, uint32_t root) {
    const xcb_screen_t* screen = nullptr;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn)); it.rem; xcb_screen_next(&it))
        if (it.data->root == root) screen = it.data;
    return screen;
}

bool HasInputShape(xcb_connection_t* conn) {
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(conn, &xcb_shape_id);
    const TXcbReply<xcb_shape_query_version_reply_t> version(
        shape && shape->present ? xcb_shape_query_version_reply(conn, xcb_shape_query_version(conn), nullptr) : nullptr);
    return version && (version->major_version > 1 || version->minor_version >= 1);
}

// What the border names itself with, and the client message that ends its event
// loop; XCB_ATOM_NONE where the server did not answer.
struct TBorderAtoms {
    xcb_atom_t net_wm_name = XCB_ATOM_NONE, utf8 = XCB_ATOM_NONE, net_wm_pid = XCB_ATOM_NONE;
    xcb_atom_t net_wm_state = XCB_ATOM_NONE;
    // The states, in the order _NET_WM_STATE lists them.
    xcb_atom_t states[3] = {XCB_ATOM_NONE, XCB_ATOM_NONE, XCB_ATOM_NONE};
    xcb_atom_t close = XCB_ATOM_NONE;
};

TBorderAtoms InternBorderAtoms(xcb_connection_t* conn) {
    TBorderAtoms atoms;
    const std::pair<const char*, xcb_atom_t*> wanted[] = {
        {"_NET_WM_NAME", &atoms.net_wm_name},
        {"UTF8_STRING", &atoms.utf8},
        {"_NET_WM_PID", &atoms.net_wm_pid},
        {"_NET_WM_STATE", &atoms.net_wm_state},
        {"_NET_WM_STATE_ABOVE", &atoms.states[0]},
        {"_NET_WM_STATE_SKIP_TASKBAR", &atoms.states[1]},
        {"_NET_WM_STATE_SKIP_PAGER", &atoms.states[2]},
        {"VISTREL_BORDER_CLOSE", &atoms.close},
    };
    // All asked for at once, then the answers taken: one round trip, not eight.
    constexpr size_t kAtoms = sizeof(wanted) / sizeof(wanted[0]);
    xcb_intern_atom_cookie_t cookies[kAtoms];
    for (size_t i = 0; i < kAtoms; ++i)
        cookies[i] = xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(wanted[i].first)), wanted[i].first);
    for (size_t i = 0; i < kAtoms; ++i) {
        const TXcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookies[i], nullptr));
        if (reply) *wanted[i].second = reply->atom;
    }
    return atoms;
}

// Names for people and tools; an override-redirect window is never managed, so
// the state hints only say what it already is.
void NameWindow(xcb_connection_t* conn, uint32_t window, const TBorderAtoms& atoms) {
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(std::strlen(kTitle)), kTitle);
    if (atoms.net_wm_name && atoms.utf8)
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atoms.net_wm_name, atoms.utf8, 8,
                            static_cast<uint32_t>(std::strlen(kTitle)), kTitle);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(kClass),
                        kClass);
    if (atoms.net_wm_pid) {
        const uint32_t pid = static_cast<uint32_t>(getpid());
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atoms.net_wm_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    if (atoms.net_wm_state) {
        std::vector<xcb_atom_t> state;
        for (xcb_atom_t s : atoms.states)
            if (s) state.push_back(s);
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atoms.net_wm_state, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(state.size()), state.data());
    }
    // WM_HINTS with only the input hint, and that false: never give it the focus.
    const uint32_t hints[9] = {1u /* InputHint */, 0u};
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
}

}  // namespace

TX11RegionBorder::~TX11RegionBorder() { Close(); }

bool TX11RegionBorder::Create(const char* display_name, const base::TRect& outer, int border, uint32_t rgb,
                              bool separateStrips, std::string* error) {
    Close();
    separate_strips_ = separateStrips;
    // X carries positions in 16 signed bits and sizes in 16 unsigned bits.
    if (border < 1 || outer.width <= 2 * border || outer.height <= 2 * border || outer.width > 65535 ||
        outer.height > 65535 || !FitsInt16(outer.x) || !FitsInt16(outer.y)) {
        *error = "a ring of " + std::to_string(outer.width) + "x" + std::to_string(outer.height) + " at (" +
                 std::to_string(outer.x) + "," + std::to_string(outer.y) + ") does not fit in an X window";
        return false;
    }
    if (!display_.Open(display_name)) {
        *error = display_.LastError();
        return false;
    }
    std::promise<std::string> made;
    std::future<std::string> result = made.get_future();
    try {
        // The thread owns the promise, so the shared state outlives its set_value.
        thread_ = std::thread([this, outer, border, rgb, made = std::move(made)]() mutable {
            std::string failure;
            bool ok = false;
            try {
                ok = MakeWindow(outer, border, rgb, &failure);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            if (!ok && failure.empty()) failure = "the border window could not be made";
            made.set_value(ok ? std::string() : failure);
            if (ok) EventLoop();
        });
    } catch (const std::system_error& e) {
        *error = std::string("no thread for the border window: ") + e.what();
        display_.Close();
        return false;
    }
    *error = result.get();
    if (!error->empty()) {
        thread_.join();
        display_.Close();
        return false;
    }
    return true;
}

bool TX11RegionBorder::MakeWindow(const base::TRect& outer, int border, uint32_t rgb, std::string* error) {
    xcb_connection_t* conn = display_.Connection();
    const xcb_screen_t* screen = FindScreen(conn, display_.RootWindow());
    if (!screen) {
        *error = "the X display has no such screen";
        return false;
    }
    // Without a hole the window would cover, and so be recorded over, the very
    // region it marks: no Shape extension (1.1 for the input shape), no border.
    if (!separate_strips_ && !HasInputShape(conn)) {
        *error = "the X server has no Shape extension 1.1, which a hollow window needs";
        return false;
    }
    TakeRootVisual(screen);
    const TBorderAtoms atoms = InternBorderAtoms(conn);
    close_atom_ = atoms.close;
    if (separate_strips_) {
        if (!CreateStripWindows(screen, outer, border, rgb, error)) return false;
    } else if (!CreateRingWindow(screen, outer, rgb, error) || !ShapeRing(outer, border, error)) {
        return false;
    }
    for (uint32_t window : Windows())
        NameWindow(conn, window, atoms);
    XcbSync(conn);
    return true;
}

void TX11RegionBorder::TakeRootVisual(const xcb_screen_t* screen) {
    colormap_ = screen->default_colormap;
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual &&
                (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR)) {
                red_mask_ = v.data->red_mask;
                green_mask_ = v.data->green_mask;
                blue_mask_ = v.data->blue_mask;
            }
}

bool TX11RegionBorder::CreateRingWindow(const xcb_screen_t* screen, const base::TRect& outer, uint32_t rgb,
                                        std::string* error) {
    xcb_connection_t* conn = display_.Connection();
    window_ = xcb_generate_id(conn);
    // Value order follows the mask bits: background pixel, then override-redirect.
    const uint32_t values[] = {PixelOf(rgb), 1u};
    xcb_generic_error_t* failure = xcb_request_check(
        conn, xcb_create_window_checked(conn, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<int16_t>(outer.x),
                                        static_cast<int16_t>(outer.y), static_cast<uint16_t>(outer.width),
                                        static_cast<uint16_t>(outer.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                        screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values));
    if (failure) {
        window_ = 0;
        *error = RequestError("CreateWindow of the border", failure);
        return false;
    }
    x_ = outer.x;
    y_ = outer.y;
    return true;
}

bool TX11RegionBorder::ShapeRing(const base::TRect& outer, int border, std::string* error) {
    xcb_connection_t* conn = display_.Connection();
    // The ring: four strips round the hole, which is the captured region.
    const int16_t b = static_cast<int16_t>(border);
    const uint16_t w = static_cast<uint16_t>(outer.width), h = static_cast<uint16_t>(outer.height);
    const xcb_rectangle_t ring[] = {
        {0, 0, w, static_cast<uint16_t>(b)},
        {0, static_cast<int16_t>(h - b), w, static_cast<uint16_t>(b)},
        {0, b, static_cast<uint16_t>(b), static_cast<uint16_t>(h - 2 * b)},
        {static_cast<int16_t>(w - b), b, static_cast<uint16_t>(b), static_cast<uint16_t>(h - 2 * b)},
    };
    xcb_generic_error_t* failure =
        xcb_request_check(conn, xcb_shape_rectangles_checked(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                                                             XCB_CLIP_ORDERING_UNSORTED, window_, 0, 0, 4, ring));
    // An empty input shape: no pixel of the window takes a click.
    if (!failure)
        failure = xcb_request_check(conn, xcb_shape_rectangles_checked(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                                                       XCB_CLIP_ORDERING_UNSORTED, window_, 0, 0, 0,
                                                                       nullptr));
    if (!failure) return true;
    *error = RequestError("the border's shape", failure);
    xcb_destroy_window(conn, window_);
    XcbSync(conn);
    window_ = 0;
    return false;
}

bool TX11RegionBorder::CreateStripWindows(const xcb_screen_t* screen, const base::TRect& outer, int border,
                                          uint32_t rgb, std::string* error) {
    xcb_connection_t* conn = display_.Connection();
    const int w = outer.width, h = outer.height, b = border;
    // Top, bottom, left, right; the side strips run between the other two.
    const base::TRect parts[] = {{0, 0, w, b}, {0, h - b, w, b}, {0, b, b, h - 2 * b}, {w - b, b, b, h - 2 * b}};
    const uint32_t values[] = {PixelOf(rgb), 1u};
    for (const base::TRect& part : parts) {
        const uint32_t window = xcb_generate_id(conn);
        xcb_generic_error_t* failure = xcb_request_check(
            conn, xcb_create_window_checked(conn, XCB_COPY_FROM_PARENT, window, screen->root,
                                            static_cast<int16_t>(outer.x + part.x), static_cast<int16_t>(outer.y + part.y),
                                            static_cast<uint16_t>(part.width), static_cast<uint16_t>(part.height), 0,
                                            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                                            XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values));
        if (failure) {
            *error = RequestError("CreateWindow of the border's strip", failure);
            DestroyWindows();
            return false;
        }
        if (!window_)
            window_ = window;
        else
            strips_.push_back(TStrip{window, part.x, part.y});
    }
    x_ = outer.x;
    y_ = outer.y;
    return true;
}

std::vector<uint32_t> TX11RegionBorder::Windows() const {
    std::vector<uint32_t> windows;
    if (window_) windows.push_back(window_);
    for (const TStrip& strip : strips_)
        windows.push_back(strip.window);
    return windows;
}

void TX11RegionBorder::DestroyWindows() {
    xcb_connection_t* conn = display_.Connection();
    for (uint32_t window : Windows())
        xcb_destroy_window(conn, window);
    XcbSync(conn);
    window_ = 0;
    strips_.clear();
}

void TX11RegionBorder::Show() {
    if (!window_) return;
    xcb_connection_t* conn = display_.Connection();
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    for (uint32_t window : Windows()) {
        xcb_map_window(conn, window);
        xcb_configure_window(conn, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    XcbSync(conn);
}

void TX11RegionBorder::EventLoop() {
    xcb_connection_t* conn = display_.Connection();
    // Until the close message, or until the connection breaks (null).
    while (xcb_generic_event_t* event = xcb_wait_for_event(conn)) {
        const uint8_t type = event->response_type & 0x7F;
        bool done = false;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            done = message->window == window_ && message->type == close_atom_;
        }
        // Anything else is an error of a request nobody waited for (a window
        // followed after it was gone, say): nothing to do but take it off the
        // connection.
        std::free(event);
        if (done) break;
    }
    DestroyWindows();
}

void TX11RegionBorder::Close() {
    if (thread_.joinable()) {
        xcb_connection_t* conn = display_.Connection();
        // With an empty event mask the server hands the message to the client that
        // made the window: our own event loop.
        xcb_client_message_event_t message;
        std::memset(&message, 0, sizeof(message));
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window_;
        message.type = close_atom_;
        xcb_send_event(conn, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(conn);
        thread_.join();
    }
    window_ = 0;
    strips_.clear();
    display_.Close();
}

void TX11RegionBorder::MoveTo(int x, int y) {
    if (!window_ || !FitsInt16(x) || !FitsInt16(y)) return;
    xcb_connection_t* conn = display_.Connection();
    const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), XCB_STACK_MODE_ABOVE};
    xcb_configure_window(conn, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_STACK_MODE,
                         values);
    for (const TStrip& strip : strips_) {
        const uint32_t at[] = {static_cast<uint32_t>(x + strip.dx), static_cast<uint32_t>(y + strip.dy),
                               XCB_STACK_MODE_ABOVE};
        xcb_configure_window(conn, strip.window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_STACK_MODE, at);
    }
    xcb_flush(conn);
    x_ = x;
    y_ = y;
}

void TX11RegionBorder::StayOnTop() {
    if (!window_) return;
    xcb_connection_t* conn = display_.Connection();
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    for (uint32_t window : Windows())
        xcb_configure_window(conn, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(conn);
}

void TX11RegionBorder::SetColour(uint32_t rgb) {
    if (!window_) return;
    xcb_connection_t* conn = display_.Connection();
    const uint32_t pixel = PixelOf(rgb);
    // The server repaints the background itself; no expose comes to us.
    for (uint32_t window : Windows()) {
        xcb_change_window_attributes(conn, window, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(conn, 0, window, 0, 0, 0, 0);
    }
    xcb_flush(conn);
}

void TX11RegionBorder::Origin(int* x, int* y) const {
    *x = x_;
    *y = y_;
}

bool TX11RegionBorder::GetWindowRect(uint32_t window, bool client, base::TRect* rect) {
    return display_.GetWindowRect(window, client, rect);
}

uint32_t TX11RegionBorder::PixelOf(uint32_t rgb) {
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    if (red_mask_ && green_mask_ && blue_mask_)
        return Channel(r, red_mask_) | Channel(g, green_mask_) | Channel(b, blue_mask_);
    // A colour-mapped visual: the server finds the nearest cell (freed when the
    // connection closes).
    xcb_connection_t* conn = display_.Connection();
    const TXcbReply<xcb_alloc_color_reply_t> reply(xcb_alloc_color_reply(
        conn, xcb_alloc_color(conn, colormap_, static_cast<uint16_t>(r * 257), static_cast<uint16_t>(g * 257),
                              static_cast<uint16_t>(b * 257)),
        nullptr));
    return reply ? reply->pixel : 0;
}

}  // namespace platform
