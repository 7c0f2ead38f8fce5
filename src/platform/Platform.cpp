/*
 * Picks and builds the concrete backend behind each platform interface, so callers hold only
 * interface pointers. The display environment is judged once, in SessionDisplayBackend, and screen
 * grabs, hotkeys, the region border and the log text all follow that one choice. Screen capture
 * goes to the portal or to X11, and hotkeys use the portal only in a Wayland session that offers
 * it. Factories that can fail return null, and those taking an error string fill it with the
 * reason.
 */
#include "platform/Platform.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <new>

#include "platform/PortalHotKeys.h"
#include "platform/PortalScreenGrab.h"
#include "platform/PulseAudioSource.h"
#include "platform/X11HotKeys.h"
#include "platform/X11RegionBorder.h"
#include "platform/X11ScreenGrab.h"
#include "platform/X11SingleInstance.h"
#include "platform/X11WindowPicker.h"
#include "platform/XcbReply.h"

namespace platform {

std::unique_ptr<IHotKeys> MakeHotKeys(void* guiConnection) {
    auto* conn = static_cast<xcb_connection_t*>(guiConnection);
    if (!conn) return nullptr;
    // The null test has to come first, since the setup is read from the connection itself. The
    // iterator starts at the first screen, whose root window goes to whichever hotkey backend is
    // chosen.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    // Under Xwayland a key grab sees presses only while an X11 window has the focus.
    if (IsWaylandSession() && GlobalShortcutsOffered()) return std::make_unique<TPortalHotKeys>(conn, screen->root);
    return std::make_unique<TX11HotKeys>(conn, screen->root);
}

std::unique_ptr<ISingleInstance> MakeSingleInstance(const std::string& name) {
    return std::make_unique<TX11SingleInstance>(name);
}

const TDisplayBackendChoice& SessionDisplayBackend() {
    // A function-local static is initialised once even when threads race to the first call.
    // Changes to the environment after that call have no effect on the choice.
    static const TDisplayBackendChoice choice = ChooseDisplayBackend(ReadDisplayEnvironment());
    return choice;
}

bool IsWaylandSession() { return SessionDisplayBackend().wayland_session; }

std::string DescribeScreenCapture() {
    const TDisplayBackendChoice& choice = SessionDisplayBackend();
    // The error is tested before the capture kind, as in MakeScreenGrab, so the log never names a
    // backend that would not be built.
    if (!choice.error.empty())
        return "screen capture: none (" + choice.error + ")";
    return std::string("screen capture: ") + (choice.capture == EScreenCapture::Portal ? "portal" : "X11") + " (" +
           choice.reason + ")";
}

namespace {

std::unique_ptr<IScreenGrab> MakeX11ScreenGrab(const char* displayName, std::string* error) {
    // The nothrow form turns a failed allocation of the object into a null result with a message
    // instead of an exception.
    auto grab = std::unique_ptr<TX11ScreenGrab>(new (std::nothrow) TX11ScreenGrab());
    if (!grab) {
        *error = "out of memory";
        return nullptr;
    }
    // The message is copied out before the return destroys the grab that holds it.
    if (!grab->Open(displayName)) {
        *error = grab->LastError();
        return nullptr;
    }
    return grab;
}

}  // namespace

std::unique_ptr<IScreenGrab> MakeScreenGrab(const char* displayName, std::string* error,
                                            const TScreenGrabOptions& options) {
    const TDisplayBackendChoice& choice = SessionDisplayBackend();
    if (!choice.error.empty()) {
        *error = choice.error;
        return nullptr;
    }
    // Only the portal path receives the options; the X11 path has no use for them.
    if (choice.capture == EScreenCapture::Portal)
        return MakePortalScreenGrab(displayName, options, error);
    return MakeX11ScreenGrab(displayName, error);
}

void ShutdownScreenCast() { ShutdownPortalScreenCast(); }

// The session test comes first, so on an X11 session the portal is not asked at all.
bool GlobalShortcutsOffered() { return IsWaylandSession() && PortalOffersGlobalShortcuts(); }

std::unique_ptr<IRegionBorder> MakeRegionBorder(const char* displayName, const base::TRect& outer, int border,
                                                uint32_t rgb, std::string* error) {
    auto frame = std::unique_ptr<TX11RegionBorder>(new (std::nothrow) TX11RegionBorder());
    if (!frame) {
        *error = "out of memory";
        return nullptr;
    }
    if (!frame->Create(displayName, outer, border, rgb, IsWaylandSession(), error)) return nullptr;
    return frame;
}

base::TRect PrimaryMonitorRect(void* guiConnection) {
    // Qt's connection is only asked: a TX11ScreenGrab attached to it would tell
    // XFixes its own version on a connection that is not ours.
    if (auto* conn = static_cast<xcb_connection_t*>(guiConnection))
        return PrimaryMonitorRect(conn, xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root);
    // This connection is a local object, so it lasts only for the one query.
    TX11ScreenGrab display;
    if (!display.Open(nullptr)) return base::TRect{};
    return display.PrimaryMonitorRect();
}

void SyncGuiConnection(void* guiConnection) {
    auto* conn = static_cast<xcb_connection_t*>(guiConnection);
    if (!conn) return;
    // The flush sends the requests still buffered on the client side, and XcbSync then waits for
    // the display.
    xcb_flush(conn);
    XcbSync(conn);
}

TScreenGrabResources CountScreenGrabResources() {
    // Both backends can hold resources at once, so the counts are added field by field: 2 X11
    // connections and 1 from the portal give 3.
    TScreenGrabResources count = CountX11Resources();
    const TScreenGrabResources portal = CountPortalResources();
    count.connections += portal.connections;
    count.shm_segments += portal.shm_segments;
    count.images += portal.images;
    return count;
}

std::unique_ptr<IAudioSystem> MakeAudioSystem() { return std::make_unique<TPulseAudioSystem>(); }

std::unique_ptr<IHookWindows> MakeHookWindows(void* guiConnection) {
    auto* conn = static_cast<xcb_connection_t*>(guiConnection);
    if (!conn) return nullptr;
    return std::make_unique<TX11HookWindows>(conn);
}

std::unique_ptr<IWindowPicker> MakeWindowPicker(std::string* error) {
    auto picker = std::make_unique<TX11WindowPicker>();
    // On failure the half-opened picker is destroyed on return, and the reason stays in the
    // caller's string.
    if (!picker->Open(nullptr, error)) return nullptr;
    return picker;
}

}  // namespace platform

// The steps recorder's watch over the desktop's input (InputWatch.h).
#include "platform/X11InputWatch.h"

namespace platform {

std::unique_ptr<IInputWatch> MakeInputWatch() { return std::make_unique<TX11InputWatch>(); }

}  // namespace platform
