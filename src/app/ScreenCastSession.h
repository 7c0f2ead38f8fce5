#pragma once
// What every program of ours does about the way the screen is captured: the line
// the log gets at start, the screen-sharing portal's restore token kept between
// runs (Options.ini's portalrestoretoken=), and the notices of what a Wayland
// desktop does not let an X11 program do. The platform says which way it captures
// (platform::SessionDisplayBackend); this is the one place that turns that into
// what the programs store and say.
//
// The token functions belong to the program's main thread; the notice texts are
// constants.
#include <optional>
#include <string>

namespace screencast {

// Said once, in the header (GUI) or on stderr (command line), and in the log.
inline constexpr const char* kHotKeysNeedFocus =
    "On this Wayland desktop the hotkeys work only while Vistrel Desk has the focus";
inline constexpr const char* kPickerSeesX11Only = "On Wayland only X11 windows can be picked";
inline constexpr const char* kStepsSeeX11Only = "On Wayland the steps recorder sees only clicks on X11 windows";

// The notice of this kind, the first time it is asked for in this process and
// only on a Wayland session (the hotkeys' only when they do not reach every
// window: hotKeysReachEveryWindow is the program's hotkeys' own word,
// platform::IHotKeys::ReachEveryWindow, false when it has none); "" otherwise.
// Thread-safe.
std::string TakeHotKeysNotice(bool hotKeysReachEveryWindow);
std::string TakePickerNotice();
std::string TakeStepsNotice();

// Whether a failure's text is the user's refusal to share the screen
// (platform::kScreenSharingRefused, alone or in the words of the layer that met it).
bool IsScreenSharingRefusal(const std::string& failure);

// Whether the capture goes through the portal, which alone has a token to keep.
// An X11 capture never reads or writes the key.
bool KeepsRestoreToken();

// The log's line saying which way the capture runs and why, and the choice's
// error when there is one (a VISTREL_CAPTURE that names no way of capturing:
// platform::SessionDisplayBackend().error, which the caller also shows).
void LogScreenCapture();

// Before the first grab of a run: the stored token goes to the platform (portal
// capture only).
void HandInRestoreToken(const std::string& stored);

// After a grab was made: the platform's token when it is not `stored` (the portal
// gave a new one, or dropped the one it refused), to be stored; nothing otherwise
// and on an X11 capture.
std::optional<std::string> ChangedRestoreToken(const std::string& stored);

// The token of one run for the programs that keep no settings object of their own
// to save (the command line, whose object may hold a command line's choices, and
// the steps recorder): read from the user's Options.ini, and a changed one stored
// there, that key alone. Main thread only.
class TRestoreTokenFile {
public:
    // Before the first grab: the stored token to the platform (portal capture only).
    void HandIn();
    // After a grab: the platform's token stored when it changed. False with `why`
    // when the file cannot be written (the desktop then asks again next time).
    bool KeepChanged(std::string* why);

private:
    std::string FStored;
};

// Held by main() from its start: ends the screen-sharing session, when one was
// opened, as main() returns, whichever way it does, before the static objects'
// destructors run (platform::ShutdownScreenCast).
class TScreenCastScope {
public:
    TScreenCastScope() = default;
    ~TScreenCastScope();
    TScreenCastScope(const TScreenCastScope&) = delete;
    TScreenCastScope& operator=(const TScreenCastScope&) = delete;
};

}  // namespace screencast
