#include "platform/X11WindowPicker.h"

#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <chrono>
#include <thread>

#include "platform/XcbReply.h"

namespace platform {
namespace {

const xcb_screen_t* FirstScreen(xcb_connection_t* conn) {
    return xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
}

// The part of `value` that lands under `mask` (a visual's colour mask).
uint32_t Scale(uint32_t component, uint32_t mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1u)) ++shift;
    const uint32_t max = mask >> shift;
    return ((component * max + 127) / 255) << shift;
}

}  // namespace

// ---- TX11HookWindows ----

TX11HookWindows::TX11HookWindows(xcb_connection_t* conn) : conn_(conn) { root_ = FirstScreen(conn)->root; }

uint32_t TX11HookWindows::RegisterMessage(const std::string& name) { return InternAtom(conn_, name); }

uint32_t TX11HookWindows::CreateListener() {
    const uint32_t window = xcb_generate_id(conn_);
    const uint32_t values[] = {1};  // override-redirect: no window manager ever handles it
    xcb_void_cookie_t c = xcb_create_window_checked(conn_, 0, window, root_, -1, -1, 1, 1, 0,
                                                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                                    XCB_CW_OVERRIDE_REDIRECT, values);
    if (xcb_generic_error_t* e = xcb_request_check(conn_, c)) {
        std::free(e);
        return 0;
    }
    return window;
}

void TX11HookWindows::DestroyListener(uint32_t window) {
    if (!window) return;
    xcb_destroy_window(conn_, window);
    xcb_flush(conn_);
}

bool TX11HookWindows::TranslateEvent(const void* nativeEvent, uint32_t* window, uint32_t* message) const {
    const auto* e = static_cast<const xcb_generic_event_t*>(nativeEvent);
    if (!e || (e->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
    const auto* m = static_cast<const xcb_client_message_event_t*>(nativeEvent);
    *window = m->window;
    *message = m->type;
    return true;
}

// ---- TX11WindowPicker ----

TX11WindowPicker::~TX11WindowPicker() {
    if (!conn_) return;
    HideOutline();
    ReleasePointer();
    xcb_disconnect(conn_);
}

bool TX11WindowPicker::Open(const char* displayName, std::string* error) {
    conn_ = xcb_connect(displayName, nullptr);
    if (xcb_connection_has_error(conn_)) {
        *error = std::string("cannot connect to the display ") + (displayName ? displayName : "$DISPLAY");
        xcb_disconnect(conn_);
        conn_ = nullptr;
        return false;
    }
    const xcb_screen_t* s = FirstScreen(conn_);
    root_ = s->root;
    rootVisual_ = s->root_visual;
    wmState_ = Atom("WM_STATE");
    windowType_ = Atom("_NET_WM_WINDOW_TYPE");
    desktopType_ = Atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    return true;
}

uint32_t TX11WindowPicker::Atom(const char* name) { return InternAtom(conn_, name); }

bool TX11WindowPicker::HasProperty(uint32_t window, uint32_t property) {
    auto r = OwnReply(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    return r && r->type != XCB_NONE;
}

bool TX11WindowPicker::HasWindowType(uint32_t window, uint32_t type) {
    auto r = OwnReply(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, windowType_, XCB_ATOM_ATOM, 0, 32), nullptr));
    if (!r || r->format != 32) return false;
    const auto* atoms = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    const int n = xcb_get_property_value_length(r.get()) / 4;
    return std::find(atoms, atoms + n, type) != atoms + n;
}

bool TX11WindowPicker::CursorPos(int* x, int* y) {
    auto r = OwnReply(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
    if (!r) return false;
    *x = r->root_x;
    *y = r->root_y;
    return true;
}

uint32_t TX11WindowPicker::WindowFromPoint(int x, int y) {
    // The server's own search honours stacking and input shapes, so holes and
    // input-transparent windows are looked through.
    auto childAt = [&](uint32_t window) -> uint32_t {
        auto r = OwnReply(xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, root_, window, static_cast<int16_t>(x), static_cast<int16_t>(y)),
            nullptr));
        return r ? r->child : 0;
    };
    const uint32_t topLevel = childAt(root_);
    if (!topLevel) return root_;
    uint32_t w = topLevel;
    for (int depth = 0; w && depth < 16; ++depth) {
        if (HasProperty(w, wmState_)) return w;
        w = childAt(w);
    }
    return topLevel;  // no window manager marks clients: the top-level window is it
}

bool TX11WindowPicker::IsWindow(uint32_t window) {
    if (!window) return false;
    auto r = OwnReply(xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
    return r != nullptr;
}

bool TX11WindowPicker::GetWindowRect(uint32_t window, base::TRect* rect) {
    if (!window) return false;
    auto g = OwnReply(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
    if (!g) return false;
    auto t = OwnReply(xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, window, root_, 0, 0), nullptr));
    if (!t) return false;
    const int border = g->border_width;
    *rect = base::TRect{t->dst_x - border, t->dst_y - border, g->width + 2 * border, g->height + 2 * border};
    return true;
}

bool TX11WindowPicker::IsDesktopWindow(uint32_t window) {
    return window == root_ || (window && HasWindowType(window, desktopType_));
}

uint32_t TX11WindowPicker::FindDesktopWindow() {
    const uint32_t desktop = desktopType_;
    auto tree = OwnReply(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr));
    if (!tree) return 0;
    const uint32_t* top = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < n; ++i) {
        if (HasWindowType(top[i], desktop)) return top[i];
        // A window manager may have put it into a frame of its own.
        auto inner = OwnReply(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, top[i]), nullptr));
        if (!inner) continue;
        const uint32_t* c = xcb_query_tree_children(inner.get());
        const int m = xcb_query_tree_children_length(inner.get());
        for (int j = 0; j < m; ++j)
            if (HasWindowType(c[j], desktop)) return c[j];
    }
    return 0;
}

bool TX11WindowPicker::ShowOutline(const base::TRect& r, int thickness) {
    if (r.width <= 0 || r.height <= 0 || thickness <= 0) return false;
    const int t = std::min({thickness, r.width, r.height});
    const int side = std::max(1, r.height - 2 * t);
    const base::TRect parts[4] = {
        {r.x, r.y, r.width, t},
        {r.x, r.y + r.height - t, r.width, t},
        {r.x, r.y + t, t, side},
        {r.x + r.width - t, r.y + t, t, side},
    };
    if (!outline_[0]) {
        uint32_t pixel = kOutlineRgb;
        for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(FirstScreen(conn_)); d.rem;
             xcb_depth_next(&d))
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == rootVisual_)
                    pixel = Scale((kOutlineRgb >> 16) & 0xFF, v.data->red_mask) |
                            Scale((kOutlineRgb >> 8) & 0xFF, v.data->green_mask) |
                            Scale(kOutlineRgb & 0xFF, v.data->blue_mask);
        for (uint32_t& w : outline_) {
            w = xcb_generate_id(conn_);
            const uint32_t values[] = {pixel, 1};
            xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            // An empty input shape: the pointer, and the search for the window
            // under it, go straight through.
            xcb_shape_rectangles(conn_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0, 0,
                                 nullptr);
        }
    }
    for (int i = 0; i < 4; ++i) {
        const uint32_t values[] = {static_cast<uint32_t>(parts[i].x), static_cast<uint32_t>(parts[i].y),
                                   static_cast<uint32_t>(parts[i].width), static_cast<uint32_t>(parts[i].height),
                                   XCB_STACK_MODE_ABOVE};
        xcb_configure_window(conn_, outline_[i],
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                             values);
        xcb_map_window(conn_, outline_[i]);
    }
    xcb_flush(conn_);
    return true;
}

void TX11WindowPicker::HideOutline() {
    if (!outline_[0]) return;
    for (uint32_t& w : outline_) {
        xcb_destroy_window(conn_, w);
        w = 0;
    }
    // Done on the server before we go on: the windows below get their exposures now.
    XcbSync(conn_);
}

uint32_t TX11WindowPicker::MakeCursor(const TCursorPixels& c, std::string* error) {
    if (c.width <= 0 || c.height <= 0 || c.argb.size() != static_cast<size_t>(c.width) * c.height) {
        *error = "the cursor picture is empty";
        return 0;
    }
    auto version = OwnReply(xcb_render_query_version_reply(conn_, xcb_render_query_version(conn_, 0, 11), nullptr));
    if (!version || (version->major_version == 0 && version->minor_version < 5)) {
        *error = "the display has no RENDER extension with colour cursors";
        return 0;
    }
    auto formats = OwnReply(xcb_render_query_pict_formats_reply(conn_, xcb_render_query_pict_formats(conn_), nullptr));
    uint32_t argb32 = 0;
    if (formats) {
        for (xcb_render_pictforminfo_iterator_t f = xcb_render_query_pict_formats_formats_iterator(formats.get());
             f.rem; xcb_render_pictforminfo_next(&f)) {
            const xcb_render_directformat_t& d = f.data->direct;
            if (f.data->type == XCB_RENDER_PICT_TYPE_DIRECT && f.data->depth == 32 && d.alpha_shift == 24 &&
                d.alpha_mask == 0xFF && d.red_shift == 16 && d.red_mask == 0xFF && d.green_shift == 8 &&
                d.green_mask == 0xFF && d.blue_shift == 0 && d.blue_mask == 0xFF) {
                argb32 = f.data->id;
                break;
            }
        }
    }
    if (!argb32) {
        *error = "the display has no 32-bit ARGB picture format";
        return 0;
    }
    // RENDER takes premultiplied pixels in the server's byte order.
    const bool msbFirst = xcb_get_setup(conn_)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    std::vector<uint8_t> data(c.argb.size() * 4);
    for (size_t i = 0; i < c.argb.size(); ++i) {
        const uint32_t p = c.argb[i], a = p >> 24;
        const uint32_t pm = (a << 24) | (((p >> 16 & 0xFF) * a + 127) / 255) << 16 |
                            (((p >> 8 & 0xFF) * a + 127) / 255) << 8 | (((p & 0xFF) * a + 127) / 255);
        for (int b = 0; b < 4; ++b)
            data[i * 4 + b] = static_cast<uint8_t>(pm >> (msbFirst ? 24 - 8 * b : 8 * b));
    }
    const uint32_t pixmap = xcb_generate_id(conn_), gc = xcb_generate_id(conn_), picture = xcb_generate_id(conn_);
    const uint32_t cursor = xcb_generate_id(conn_);
    const auto w = static_cast<uint16_t>(c.width), h = static_cast<uint16_t>(c.height);
    xcb_create_pixmap(conn_, 32, pixmap, root_, w, h);
    xcb_create_gc(conn_, gc, pixmap, 0, nullptr);
    xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, h, 0, 0, 0, 32,
                  static_cast<uint32_t>(data.size()), data.data());
    xcb_render_create_picture(conn_, picture, pixmap, argb32, 0, nullptr);
    xcb_void_cookie_t made = xcb_render_create_cursor_checked(conn_, cursor, picture, static_cast<uint16_t>(c.hotX),
                                                              static_cast<uint16_t>(c.hotY));
    xcb_render_free_picture(conn_, picture);
    xcb_free_gc(conn_, gc);
    xcb_free_pixmap(conn_, pixmap);
    if (xcb_generic_error_t* e = xcb_request_check(conn_, made)) {
        *error = "the display refused the cursor (X error " + std::to_string(e->error_code) + ")";
        std::free(e);
        return 0;
    }
    return cursor;
}

bool TX11WindowPicker::GrabPointer(const TCursorPixels& cursor, std::string* error) {
    ReleasePointer();
    cursor_ = MakeCursor(cursor, error);
    if (!cursor_) return false;
    // A button still held from the press that started the pick keeps its owner's
    // grab for a moment: try again for up to a second.
    uint8_t status = XCB_GRAB_STATUS_ALREADY_GRABBED;
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto r = OwnReply(xcb_grab_pointer_reply(conn_,
                                            xcb_grab_pointer(conn_, 0, root_, 0, XCB_GRAB_MODE_ASYNC,
                                                             XCB_GRAB_MODE_ASYNC, XCB_NONE, cursor_, XCB_CURRENT_TIME),
                                            nullptr));
        status = r ? r->status : static_cast<uint8_t>(XCB_GRAB_STATUS_NOT_VIEWABLE);
        if (status != XCB_GRAB_STATUS_ALREADY_GRABBED && status != XCB_GRAB_STATUS_FROZEN) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status != XCB_GRAB_STATUS_SUCCESS) {
        *error = status == XCB_GRAB_STATUS_ALREADY_GRABBED ? "another program holds the pointer"
                                                           : "the pointer cannot be grabbed (status " +
                                                                 std::to_string(status) + ")";
        xcb_free_cursor(conn_, cursor_);
        cursor_ = 0;
        xcb_flush(conn_);
        return false;
    }
    grabbed_ = true;
    return true;
}

void TX11WindowPicker::ReleasePointer() {
    if (grabbed_) xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
    grabbed_ = false;
    if (cursor_) xcb_free_cursor(conn_, cursor_);
    cursor_ = 0;
    XcbSync(conn_);
}

}  // namespace platform
