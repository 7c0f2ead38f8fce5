// TFrmMain: what the desktop session means for the frame: a screen-capture choice
// that cannot work, what a Wayland desktop does not let an X11 program do, the
// user's refusal to share the screen, and the screen-sharing permission kept in
// the settings.
#include <exception>

#include "app/GlobalAppLog.h"
#include "app/ScreenCastSession.h"
#include "platform/HotKeys.h"
#include "platform/Platform.h"
#include "platform/ScreenCastPermission.h"
#include "settings/Options.h"
#include "shell/frmMain.h"

void TFrmMain::ShowSessionNotices() {
    // The hotkeys' own word: a portal that refused the binding left them to X11 grabs.
    const std::string hotKeys = screencast::TakeHotKeysNotice(FHotKeys && FHotKeys->ReachEveryWindow());
    if (!hotKeys.empty()) AppLog(hotKeys);
    // A capture choice that cannot work (logged at start) matters more: nothing
    // records until it is mended.
    const std::string& captureError = platform::SessionDisplayBackend().error;
    FSessionNotice = captureError.empty() ? hotKeys : captureError;
    ShowHeaderNotice();
}

void TFrmMain::ShowSessionNotice(const std::string& text) {
    if (text.empty()) return;
    AppLog(text);
    FSessionNotice = text;
    ShowHeaderNotice();
}

void TFrmMain::ShowScreenSharingRefused(const std::string& failure) {
    AppLog(failure);
    // A full-screen start hid the frame in the tray: the answer shows where it was asked.
    if (!isVisible() || isMinimized()) TrayIconDblClick();
    ShowNotice(platform::kScreenSharingRefused);
}

void TFrmMain::KeepScreenCastToken() {
    if (!screencast::KeepsRestoreToken()) return;
    TOptions& options = GetAppOptions();
    const std::optional<std::string> token = screencast::ChangedRestoreToken(options.PortalRestoreToken);
    if (!token) return;
    options.PortalRestoreToken = *token;
    try {
        options.SaveOptions();
    } catch (const TSettingsWriteError& e) {
        // The desktop asks again next time; the recording or picture is not affected.
        AppLog("The screen-sharing permission is not kept: " + std::string(e.what()) + ": " + e.Reason());
    } catch (const std::exception& e) {
        AppLog("The screen-sharing permission is not kept: " + std::string(e.what()));
    }
}
