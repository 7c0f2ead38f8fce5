// TFrmMain: the window picker. "Capture window" starts a pick: the pointer shows
// the capture cursor over every window, the window under it is outlined, and the
// next click anywhere ends the pick and snaps the frame so that the recorded
// region is exactly that window. The pointer comes from the hook library through
// TMouseHook; the window queries, the outline and the cursor from
// platform::IWindowPicker.
//
// The outline is four thin windows of ours laid along the inside of the window's
// rectangle (not pixels inverted in the window), so taking it away is exact even
// when the window below has changed or gone; it is taken away whenever the pick
// ends, whatever ended it.
#include <QGuiApplication>

#include "app/GlobalAppLog.h"
#include "app/MouseHook.h"
#include "app/ScreenCastSession.h"
#include "app/WindowPick.h"
#include "platform/Platform.h"
#include "platform/RuntimeFiles.h"
#include "shell/ImageButton.h"
#include "shell/MouseHook.h"
#include "shell/RingEdges.h"
#include "shell/UIUtils.h"
#include "shell/frmMain.h"
#include "shell/frmMainExit.h"

void TFrmMain::btnFindWndClick() {
    if (mhook || bRecord()) return;
    // The pick goes on: X11 windows are still there to be picked.
    ShowSessionNotice(screencast::TakePickerNotice());
    if (!FPicker) {
        std::string error;
        FPicker = platform::MakeWindowPicker(&error);
        if (!FPicker) {
            AppLog("Capture window: " + error);
            ::ShowSkinMessage(TMsgDlgType::mtError, this, QString::fromStdString("Capture window: " + error));
            return;
        }
    }
    if (!FHookHost) {
        FHookHost = std::make_unique<TQtListenerHost>();
        // The hook's message boxes must take clicks: the capture cursor's grab goes first.
        FHookHost->SetBeforeMessageBox([this] { RestoreSystemCursors(); });
    }
    preWndHandle = 0;
    currentWndHandle = 0;

    mhook = std::make_unique<mousehook::TMouseHook>(*FHookHost);
    mhook->SetDLLName(mousehook::kLibraryName);
    mhook->SetBlocked(false);
    mhook->OnMouseMove = [this](uint32_t handle, int x, int y) { PickMouseMove(handle, x, y); };
    // The click releases the hook, so it is handled once the hook's own call has returned.
    mhook->OnMouseClick = [this](uint32_t handle, int x, int y) {
        QMetaObject::invokeMethod(this, [this, handle, x, y] { PickMouseClick(handle, x, y); }, Qt::QueuedConnection);
    };

    // The capture cursor over every window: a pointer grab with that shape. Without
    // it the pick still works, with the usual cursors.
    platform::TCursorPixels cursor;
    std::string error;
    if (!picker::LoadCursorFile(platform::RuntimeFilePath(picker::kCursorFile), &cursor, &error) ||
        !FPicker->GrabPointer(cursor, &error))
        AppLog("Capture window: no capture cursor: " + error);

    if (!mhook->Start()) {
        // Whatever failed has been reported by the hook where it reports anything;
        // the pick is over before it began, and the normal cursor comes back.
        mhook.reset();
        RestoreSystemCursors();
        return;
    }
    // The hook's thread runs now: an exit must stop it first.
    shellexit::ArmExitHandler();
}

void TFrmMain::PickMouseMove(uint32_t, int, int) {
    // The record's position may already be stale: ask where the pointer is now.
    int x = 0, y = 0;
    if (!FPicker || !FPicker->CursorPos(&x, &y)) return;
    const uint32_t w = FPicker->WindowFromPoint(x, y);
    currentWndHandle = w;
    if (!w || IsOwnWindow(w) || w == preWndHandle) return;
    RemoveWndHighlight();
    if (!IsDesktopOrFullScreenWnd(w)) {
        DrawWndHighlight(w);
        preWndHandle = w;
    }
}

void TFrmMain::PickMouseClick(uint32_t, int, int) {
    RestoreSystemCursors();
    if (!mhook) return;
    if (mhook->Active()) mhook->Stop();
    mhook.reset();
    RestoreSystemCursors();

    const uint32_t w = currentWndHandle;
    currentWndHandle = 0;
    base::TRect r;
    if (IsOwnWindow(w) || w == GetDesktopListView() || IsDesktopOrFullScreenWnd(w) || !FPicker->GetWindowRect(w, &r)) {
        RemoveWndHighlight();
        return;  // the frame stays where it is
    }
    RemoveWndHighlight();

    if (bFullScreen) {  // a picked window is a region: back to the frame
        bFullScreen = false;
        btnRestore->hide();
        btnFullScreen->show();
    }
    const base::TRect f = frame::FrameAroundRegion(r);  // the recorded region is now exactly the window
    SetWindowRect(f);
    FormResize();
    SetStayOnTop();
    raise();
    if (FRingEdges) FRingEdges->Raise();
}

bool TFrmMain::DrawWndHighlight(uint32_t window) {
    if (!FPicker || !window || !FPicker->IsWindow(window)) return false;
    base::TRect r;
    if (!FPicker->GetWindowRect(window, &r)) return false;
    return FPicker->ShowOutline(r, picker::kOutlineThickness);
}

bool TFrmMain::IsDesktopOrFullScreenWnd(uint32_t window) {
    if (!FPicker || !FPicker->IsWindow(window)) return false;
    if (window == GetDesktopListView()) return true;
    base::TRect r;
    if (!FPicker->GetWindowRect(window, &r)) return false;
    const base::TRect screen = PrimaryScreenRect();
    return picker::IsDesktopOrFullScreen(FPicker->IsDesktopWindow(window), r, screen.width, screen.height);
}

uint32_t TFrmMain::GetDesktopListView() { return FPicker ? FPicker->FindDesktopWindow() : 0; }

bool TFrmMain::IsOwnWindow(uint32_t window) const {
    if (!window) return false;
    if (window == static_cast<uint32_t>(internalWinId())) return true;
    if (FRingEdges && FRingEdges->HoldsWindow(window)) return true;
    return panelHeader && panelHeader->internalWinId() && window == static_cast<uint32_t>(panelHeader->internalWinId());
}

void TFrmMain::RemoveWndHighlight() {
    if (FPicker) FPicker->HideOutline();
    preWndHandle = 0;
}

void TFrmMain::RestoreSystemCursors() {
    if (FPicker) FPicker->ReleasePointer();
}

void TFrmMain::StopPick() {
    if (mhook) {
        mhook->Stop();
        mhook.reset();
    }
    RemoveWndHighlight();
    RestoreSystemCursors();
}
