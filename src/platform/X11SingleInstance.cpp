#include "platform/X11SingleInstance.h"

#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/XcbReply.h"

namespace platform {

TX11SingleInstance::TX11SingleInstance(std::string selectionName) : name_(std::move(selectionName)) {}

TX11SingleInstance::~TX11SingleInstance() { Release(); }

TX11SingleInstance::TResult TX11SingleInstance::Acquire(const char* displayName) {
    Release();
    int screenNumber = 0;
    conn_ = xcb_connect(displayName, &screenNumber);
    if (!conn_ || xcb_connection_has_error(conn_)) {
        if (conn_) xcb_disconnect(conn_);
        conn_ = nullptr;
        return TResult::NoDisplay;
    }
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(conn_);
        conn_ = nullptr;
        return TResult::NoDisplay;
    }
    atom_ = InternAtom(conn_, name_);
    if (atom_ == XCB_ATOM_NONE) {
        xcb_disconnect(conn_);
        conn_ = nullptr;
        return TResult::NoDisplay;
    }

    xcb_grab_server(conn_);
    TResult result = TResult::AlreadyRunning;
    xcb_get_selection_owner_reply_t* ownerReply =
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atom_), nullptr);
    if (ownerReply && ownerReply->owner == XCB_NONE) {
        const xcb_window_t win = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, it.data->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(conn_, win, atom_, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* check =
            xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atom_), nullptr);
        if (check && check->owner == win) {
            owner_ = win;
            result = TResult::Acquired;
        }
        std::free(check);
    }
    std::free(ownerReply);
    xcb_ungrab_server(conn_);
    xcb_flush(conn_);
    if (result != TResult::Acquired) {
        xcb_disconnect(conn_);
        conn_ = nullptr;
    }
    return result;
}

void TX11SingleInstance::Release() {
    if (!conn_) return;
    if (owner_) {
        xcb_set_selection_owner(conn_, XCB_NONE, atom_, XCB_CURRENT_TIME);
        xcb_destroy_window(conn_, owner_);
        xcb_flush(conn_);
        owner_ = 0;
    }
    xcb_disconnect(conn_);
    conn_ = nullptr;
}

}  // namespace platform
