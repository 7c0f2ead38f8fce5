#pragma once
// What every X11 backend here does with xcb's answers. xcb hands out replies and
// errors in malloc'ed memory that the caller must free; TXcbReply owns one, so an
// early return cannot leak it and a chain of requests reads as the requests.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

struct TXcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using TXcbReply = std::unique_ptr<T, TXcbFree>;

// `reply` owned, its type deduced: auto r = OwnReply(xcb_..._reply(...)).
template <typename T>
TXcbReply<T> OwnReply(T* reply) {
    return TXcbReply<T>(reply);
}

// The text of a failed request: "<what> failed (X error <code>, major <major>,
// resource 0x<id>)", or "<what> failed" when the server said nothing.
std::string XErrorText(const char* what, const xcb_generic_error_t* error);

// Waits for the reply of `cookie`; null with `*error_text` (XErrorText of `what`)
// when the request failed. `get_reply` is the request's xcb_*_reply function.
template <typename Reply, typename Cookie>
TXcbReply<Reply> CheckedReply(xcb_connection_t* conn, Cookie cookie,
                              Reply* (*get_reply)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                              const char* what, std::string* error_text) {
    xcb_generic_error_t* error = nullptr;
    TXcbReply<Reply> reply(get_reply(conn, cookie, &error));
    if (!reply) *error_text = XErrorText(what, error);
    std::free(error);
    return reply;
}

// A round trip: once it returns, the server has carried out every request sent
// before it, and their errors have arrived.
inline void XcbSync(xcb_connection_t* conn) {
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

// The atom of `name`, made when the server has none yet; XCB_ATOM_NONE when the
// server does not answer.
inline xcb_atom_t InternAtom(xcb_connection_t* conn, std::string_view name) {
    const TXcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace platform
