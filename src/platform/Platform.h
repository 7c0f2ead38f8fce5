#pragma once
// The backends of the OS services, chosen here and nowhere else: X11 for the
// display (screen grab, region border, hotkeys, single instance, the window
// picker and its hook's listener, the steps recorder's input watch), PulseAudio
// for sound. A second display backend plugs in at this point.
#include <memory>
#include <string>

#include "platform/AudioInput.h"
#include "platform/DisplayBackend.h"
#include "platform/HotKeys.h"
#include "platform/RegionBorder.h"
#include "platform/ScreenGrab.h"
#include "platform/SingleInstance.h"
#include "platform/WindowPicker.h"

namespace platform {

// Hotkeys on the GUI's own display connection (an xcb_connection_t* under X11);
// null when there is none, as on a display-less Qt platform: no global keys then.
std::unique_ptr<IHotKeys> MakeHotKeys(void* guiConnection);

// One copy per display, under `name`.
std::unique_ptr<ISingleInstance> MakeSingleInstance(const std::string& name);

// How this process captures the screen, chosen once from the environment
// (ChooseDisplayBackend). Thread-safe.
const TDisplayBackendChoice& SessionDisplayBackend();
// SessionDisplayBackend().wayland_session: X11 programs run under Xwayland.
bool IsWaylandSession();
// "screen capture: portal (WAYLAND_DISPLAY is set)", "screen capture: X11 (an X11
// session)": for the program's log, once at start.
std::string DescribeScreenCapture();

struct TScreenGrabOptions {
    // Portal: the desktop draws the pointer into the pictures when true and leaves
    // it out when false. X11 ignores it: the capture device draws the cursor itself.
    bool pointer_in_picture = false;
};

// A connection of our own to the display `displayName` (null or "" = the session's
// display, $DISPLAY under X11; on a Wayland desktop Xwayland's, with the pictures
// from the ScreenCast portal). Null with `*error` saying why; exactly
// kScreenSharingRefused (ScreenCastPermission.h) when the user did not allow
// screen sharing.
std::unique_ptr<IScreenGrab> MakeScreenGrab(const char* displayName, std::string* error,
                                            const TScreenGrabOptions& options = {});

// Ends the screen-sharing session and its stream, which live for the whole process
// once a portal grab was made. Programs call it before leaving main(), so nothing
// of it runs during static destruction. Safe when none was opened, and twice.
void ShutdownScreenCast();

// The desktop's portal offers org.freedesktop.portal.GlobalShortcuts (never on an
// X11 session).
bool GlobalShortcutsOffered();

// A border ring on the display `displayName` (null or "" = the session's display):
// `outer` minus the same rectangle shrunk by `border` pixels on every side, in
// `rgb` (0xRRGGBB), made hidden (IRegionBorder::Show shows it). It has its own
// display connection and its own thread, so the caller needs no event loop.
// Null with `*error` saying why (for example a display that cannot cut a hole in
// a window: a border without one would cover the region it marks).
std::unique_ptr<IRegionBorder> MakeRegionBorder(const char* displayName, const base::TRect& outer, int border,
                                                uint32_t rgb, std::string* error);

// The primary monitor's rectangle, asked on the GUI's display connection (an
// xcb_connection_t* under X11) without changing anything on it, or on a connection
// of our own to the session's display when that is null (a display-less Qt
// platform), since recordings and screenshots always come from that display.
// Empty when no display answers.
base::TRect PrimaryMonitorRect(void* guiConnection);

// Returns once the display has carried out every request sent so far on the GUI's
// connection (a window hidden, say); nothing to wait for when it is null.
void SyncGuiConnection(void* guiConnection);

// What the process holds on the display through MakeScreenGrab's and
// MakeRegionBorder's backend (a region border counts as one connection; the
// screen-sharing session with its stream counts as one more, and its images too).
TScreenGrabResources CountScreenGrabResources();

// The sound server.
std::unique_ptr<IAudioSystem> MakeAudioSystem();

// The mouse hook's listener windows and message ids on the GUI's own display
// connection (an xcb_connection_t* under X11); null when there is none.
std::unique_ptr<IHookWindows> MakeHookWindows(void* guiConnection);

// The window picker's services on a connection of their own to the session's
// display. Null with `*error` saying why.
std::unique_ptr<IWindowPicker> MakeWindowPicker(std::string* error);

}  // namespace platform
