#include "platform/X11InputWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "platform/XcbReply.h"

namespace platform {

namespace {

std::string Latin1ToUtf8(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

TX11InputWatch::~TX11InputWatch() { Stop(); }

bool TX11InputWatch::Start(std::function<void(const TInputEvent&)> onEvent,
                           std::function<void(const std::string&)> onLost, std::string* error) {
    Stop();
    int screenNumber = 0;
    conn_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(conn_)) {
        const char* name = std::getenv("DISPLAY");
        *error = std::string("cannot connect to the X display \"") + (name ? name : "") + "\"";
        Stop();
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    display_.vendor.assign(xcb_setup_vendor(setup), static_cast<size_t>(xcb_setup_vendor_length(setup)));
    display_.release = std::to_string(setup->release_number);
    display_.width = it.data->width_in_pixels;
    display_.height = it.data->height_in_pixels;

    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(conn_, &xcb_input_id);
    if (!xi || !xi->present) {
        *error = "the X server has no XInputExtension";
        Stop();
        return false;
    }
    xinputOpcode_ = xi->major_opcode;
    TXcbReply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(conn_, xcb_input_xi_query_version(conn_, 2, 0), nullptr));
    if (!version || version->major_version < 2) {
        *error = "the X server has no XInput 2";
        Stop();
        return false;
    }
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.mask = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS;
    if (TXcbReply<xcb_generic_error_t> e{xcb_request_check(conn_, xcb_input_xi_select_events_checked(conn_, root_, 1, &mask.head))}) {
        *error = "the X server refused raw input events (error " + std::to_string(e->error_code) + ")";
        Stop();
        return false;
    }
    atomWmState_ = InternAtom(conn_, "WM_STATE");
    atomNetWmName_ = InternAtom(conn_, "_NET_WM_NAME");
    atomUtf8_ = InternAtom(conn_, "UTF8_STRING");
    atomNetWmPid_ = InternAtom(conn_, "_NET_WM_PID");

    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        Stop();
        return false;
    }
    onEvent_ = std::move(onEvent);
    onLost_ = std::move(onLost);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TX11InputWatch::Stop() {
    if (thread_.joinable()) {
        const char byte = 1;
        const ssize_t n = write(wake_[1], &byte, 1);
        (void)n;
        thread_.join();
    }
    if (conn_) {
        xcb_disconnect(conn_);
        conn_ = nullptr;
    }
    for (int& fd : wake_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void TX11InputWatch::Run() {
    try {
        pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_)) {
                TXcbReply<xcb_generic_event_t> event(raw);
                if ((event->response_type & 0x7f) != XCB_GE_GENERIC) continue;
                auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event.get());
                if (ge->extension != xinputOpcode_) continue;
                TInputEvent e;
                if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                    auto* press = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event.get());
                    e.kind = TInputEvent::TKind::ButtonPress;
                    e.button = static_cast<int>(press->detail);
                    TXcbReply<xcb_query_pointer_reply_t> pointer(
                        xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
                    if (pointer) {
                        e.x = pointer->root_x;
                        e.y = pointer->root_y;
                        e.window = DescribeWindow(ClientOf(pointer->child));
                    }
                } else if (ge->event_type == XCB_INPUT_RAW_KEY_PRESS) {
                    // The key itself (detail) is deliberately not read.
                    e.kind = TInputEvent::TKind::KeyPress;
                    TXcbReply<xcb_get_input_focus_reply_t> focus(
                        xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
                    uint32_t target = focus ? focus->focus : XCB_NONE;
                    if (target == XCB_INPUT_FOCUS_POINTER_ROOT || target == root_) {
                        // Keys go to the window under the pointer then.
                        TXcbReply<xcb_query_pointer_reply_t> pointer(
                            xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
                        target = pointer ? pointer->child : XCB_NONE;
                    }
                    e.window = DescribeWindow(ClientOf(target));
                } else {
                    continue;
                }
                onEvent_(e);
            }
            if (const int code = xcb_connection_has_error(conn_)) {
                onLost_("the connection to the X display closed (xcb error " + std::to_string(code) + ")");
                return;
            }
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                onLost_(std::string("waiting for input failed: ") + std::strerror(errno));
                return;
            }
            if (fds[1].revents) return;  // Stop()
        }
    } catch (const std::exception& e) {
        onLost_(std::string("the input watch failed: ") + e.what());
    }
}

bool TX11InputWatch::HasProperty(uint32_t window, uint32_t atom) {
    TXcbReply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    return r && r->type != XCB_ATOM_NONE;
}

uint32_t TX11InputWatch::ClientOf(uint32_t window) {
    if (window == XCB_NONE || window == root_) return 0;
    // Up from the window (a focus may sit on a child of the application window)...
    uint32_t topLevel = window;
    for (uint32_t w = window; w != XCB_NONE && w != root_;) {
        if (HasProperty(w, atomWmState_)) return w;
        TXcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr));
        if (!tree) return 0;
        topLevel = w;
        w = tree->parent;
    }
    // ...then down from its top-level (a window manager's frame holds the client).
    std::deque<uint32_t> queue{topLevel};
    for (int visited = 0; !queue.empty() && visited < 256; ++visited) {
        const uint32_t w = queue.front();
        queue.pop_front();
        if (HasProperty(w, atomWmState_)) return w;
        TXcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr));
        if (!tree) continue;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) queue.push_back(children[i]);
    }
    // No window manager marks it: the top-level is the application's window.
    return topLevel;
}

namespace {

std::string TextOf(xcb_connection_t* conn, xcb_get_property_cookie_t cookie) {
    TXcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(conn, cookie, nullptr));
    if (!r || r->format != 8) return {};
    std::string text(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<size_t>(xcb_get_property_value_length(r.get())));
    return r->type == XCB_ATOM_STRING ? Latin1ToUtf8(text) : text;
}

}  // namespace

TInputWindow TX11InputWatch::DescribeWindow(uint32_t window) {
    TInputWindow w;
    if (window == 0) return w;
    w.id = window;
    // All asked at once, the owner first: a window that closes meanwhile (the key
    // that closed it) either still names its owner or answers nothing at all.
    const xcb_get_property_cookie_t pid = xcb_get_property(conn_, 0, window, atomNetWmPid_, XCB_ATOM_CARDINAL, 0, 1);
    const xcb_get_property_cookie_t netName =
        xcb_get_property(conn_, 0, window, atomNetWmName_, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    const xcb_get_property_cookie_t name =
        xcb_get_property(conn_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    const xcb_get_property_cookie_t cls =
        xcb_get_property(conn_, 0, window, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    TXcbReply<xcb_get_property_reply_t> pidReply(xcb_get_property_reply(conn_, pid, nullptr));
    if (pidReply && pidReply->format == 32 && xcb_get_property_value_length(pidReply.get()) >= 4)
        w.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pidReply.get()));
    w.title = TextOf(conn_, netName);
    const std::string oldTitle = TextOf(conn_, name);
    if (w.title.empty()) w.title = oldTitle;
    // WM_CLASS: instance name, NUL, class name, NUL.
    const std::string classText = TextOf(conn_, cls);
    w.program = classText.substr(0, classText.find('\0'));
    return w;
}

}  // namespace platform
