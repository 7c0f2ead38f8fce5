// TFrmMain: creation, activation, close, library loading and the recording host.
#include "shell/frmMain.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "capture/CaptureDevice.h"
#include "encoder/FFEncoder.h"
#include "filters/ExtraFilters.h"
#include "recording/EncoderQtBridge.h"
#include "platform/Platform.h"
#include "settings/Options.h"
#include "shell/CaptureForm.h"
#include "shell/frmMainExit.h"
#include "app/GlobalAppLog.h"
#include "app/ScreenCastSession.h"
#include "shell/ImageButton.h"
#include "app/ShellCommands.h"
#include "shell/UIUtils.h"
#include "platform/Folders.h"
#include "shell/Utils.h"
#include "shell/MouseHook.h"
#include "app/MouseHook.h"
#include "platform/WindowPicker.h"
#include "shell/RingEdges.h"

// The pictures live in a static library: make sure the linker keeps them.
static void InitShellResources() { Q_INIT_RESOURCE(vistrel); }

namespace {

// The window whose threads the exit handler stops; set while it exists.
TFrmMain* gExitWindow = nullptr;

// Qt ends the process with exit() from inside the event loop when the display
// connection breaks: nothing on the stack unwinds, and static objects are
// destroyed while our threads (a pick's hook; a recording's encoder worker,
// screen and sound) still run. This runs first and stops them. A recording's
// events are let go: they would update widgets or open a message box, and the
// display and the event loop are gone; the stop only finishes the file, and the
// worker joins the capture device's threads on its way out.
void StopThreadsAtExit() {
    TFrmMain* window = gExitWindow;
    // The stop's delivery and join belong to the GUI thread.
    if (!window || !qApp || QThread::currentThread() != qApp->thread()) return;
    // The hook library's thread is joined and its shared memory removed.
    if (window->mhook) window->mhook->Stop();
    TFFEncoder* encoder = window->FFEncoder.get();
    if (!encoder || !encoder->Working()) return;
    encoder->OnProgress = nullptr;
    encoder->OnTerminate = nullptr;
    encoder->Stop(true);
    const std::string file = window->RecordingControl ? window->RecordingControl->OutputFile() : std::string();
    std::error_code ec;
    const std::string line = "The program is ending while recording: the recording was stopped" +
                             (std::filesystem::exists(file, ec) ? ", \"" + file + "\" kept" : std::string());
    std::fprintf(stderr, "vistrel: %s\n", line.c_str());
    AppLog(line);
}

}  // namespace

// Exit handlers and the destructors of static objects run together, the latest
// registered or made first. Registered once the first recording or pick has
// started, the handler runs before the destruction of whatever the start-up, the
// first paint and that start made (the log, the device registry, Qt's font caches).
void shellexit::ArmExitHandler() {
    static const bool armed = std::atexit(StopThreadsAtExit) == 0;
    (void)armed;
}

TFrmMain::TFrmMain()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | ring::ExactPlacementFlag()) {
    InitShellResources();
    setObjectName(QStringLiteral("frmMain"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMouseTracking(true);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    if (ring::InSeparateWindows()) FRingEdges = std::make_unique<ring::TRingEdges>(this);
    SetWindowRect(base::TRect{x(), y(), frame::kDesignWidth, frame::kDesignHeight});
    // First shown in the middle of the primary screen.
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect g = s->geometry();
        const base::TRect r = WindowRect();
        move(g.x() + (g.width() - r.width) / 2, g.y() + (g.height() - r.height) / 2);
    }
    FFEncoder = std::make_unique<TFFEncoder>();
    gExitWindow = this;
    CreateControls();
    CreateMenus();
    CreateTray();
    RecordingControl = std::make_unique<recording::TRecordingControl>(*this, *FFEncoder, GetAppOptions());
    // Progress and termination events come back on this (the GUI) thread.
    BindEncoderToQtMainThread(*FFEncoder, this);
    FormCreate();
}

TFrmMain::~TFrmMain() {
    if (gExitWindow == this) gExitWindow = nullptr;
    // The edges send their mouse events here: they go first.
    FFocusOnPress.reset();
    FRingEdges.reset();
    // The hook goes before the listener host it talks through.
    StopPick();
    FHookHost.reset();
    FPicker.reset();
    qApp->removeNativeEventFilter(this);
    UnregisterHotKeys();
    RecordingControl.reset();
    delete frmCapture;
    frmCapture = nullptr;
}

bool TFrmMain::bRecord() const { return RecordingControl && RecordingControl->bRecord(); }

std::string TFrmMain::RecordInfo() const { return FRecordInfo; }

void TFrmMain::FormCreate() {
    // The window is frameless and on top from its flags; its shape is the header
    // and the ring, so what lies inside the ring can be clicked and recorded.
    SetFrameRegion();
    // The tray icon waits hidden with the idle picture until the window goes there.
    SetTrayIconIndex(shellcmd::kTrayIdleImage);
    TrayIcon->hide();
    TrayAnimationTimer.stop();
    // The header's buttons sit at its top edge; pause, stop, capture and resume one
    // pixel lower.
    for (TImageButton* b : {btnMenu, btnFullScreen, btnFindWnd, btnRestore, btnStart}) b->move(b->x(), 0);
    for (TImageButton* b : {btnPause, btnStop, btnCapture, btnResume}) b->move(b->x(), 1);
    // Every header button shows its hint while the pointer is on it.
    for (TImageButton* b :
         {btnFindWnd, btnFullScreen, btnRestore, btnCapture, btnStart, btnPause, btnResume, btnStop, btnMenu}) {
        connect(b, &TImageButton::mouseEntered, this, &TFrmMain::ButtonMouseEnter);
        connect(b, &TImageButton::mouseLeft, this, &TFrmMain::ButtonMouseLeave);
    }
    // The hint and the recording's progress share one place in the header; the
    // progress shows only while recording.
    lbHint->setGeometry(lbHint->x(), 3, 200, 15);
    lbRecordInfo->setGeometry(lbRecordInfo->x(), lbHint->y(), lbRecordInfo->width(), lbHint->height());
    lbRecordInfo->hide();
    // The sound meter follows the recording ten times a second, as a level meter must.
    SoundLevelTimer.setInterval(100);
    connect(&SoundLevelTimer, &QTimer::timeout, this, &TFrmMain::ShowHeaderSoundLevels);
    // The resolution label shows the size of the region that would be recorded.
    lbResolution->setGeometry(lbResolution->x(), 3, 60, 14);
    {
        const base::TRect r = frame::RegionOfFrame(WindowRect());
        lbResolution->setText(QString::fromStdString(frame::ResolutionText(r.width, r.height)));
    }
    // The idle state: of the recording commands only start is on offer, and
    // restore is hidden as well.
    btnPause->hide();
    btnStop->hide();
    btnRestore->hide();
    ItemStart->setEnabled(true);
    itemPause->setEnabled(false);
    itemStop->setEnabled(false);
    btnResume->hide();
    // The header's controls take their places for the window's width.
    ArrangeHeader();
    // The FFmpeg libraries load once, before anything can record; progress comes
    // once a second.
    LoadAVLibraries();
    FFEncoder->SetProgressInterval(1000);
    // The caption shows on the task bar (the frame has no title bar).
    setWindowTitle(QString::fromStdString(GetAppOptions().ProductName));
    if (windowTitle().isEmpty()) setWindowTitle(QStringLiteral("Vistrel Desk"));
    RegisterHotKeys();
    if (FRingEdges) FFocusOnPress = std::make_unique<ring::TFocusOnPress>(this, FRingEdges.get());
    // The marker that shows the region while the frame is hidden in the tray.
    frmCapture = new TfrmCapture();
    frmCapture->hide();
}

void TFrmMain::LoadAVLibraries() {
    if (FFEncoder->AVLibLoaded()) return;
    if (FFEncoder->LoadAVLib(platform::ExecutableFolder() + "ffmpeglib")) {
        gdicapture_register();
        try {
            RegisterNativeEqFilter(false);
            RegisterNativeHueFilter(false);
        } catch (const std::exception& e) {
            // The window goes on without the filters; recordings do not use them.
            ::ShowSkinMessage(TMsgDlgType::mtError, nullptr, QString::fromUtf8(e.what()));
        }
    } else {
        ::ShowSkinMessage(TMsgDlgType::mtError, nullptr, QString::fromStdString(FFEncoder->LastErrMsg()));
    }
}

void TFrmMain::FormActivate() {
    // A closing popup menu can hand the activation back to the window it has just
    // hidden into the tray; the marker stays until the frame itself is back.
    if (!isVisible() || isMinimized()) return;
    if (frmCapture) frmCapture->hide();
    update();
}

bool TFrmMain::FormCloseQuery() { return RecordingControl->CloseQuery(); }

void TFrmMain::FormClose() {
    RecordingControl->FormClose();
    UnregisterHotKeys();
    // A pick still running: the hook stops and the normal cursor comes back.
    StopPick();
    TrayAnimationTimer.stop();
    if (TrayIcon) TrayIcon->hide();
    if (frmCapture) frmCapture->hide();
    FClosed = true;
    // The window may have been hidden in the tray: quit explicitly rather than rely
    // on "last window closed".
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TFrmMain::CloseWithoutAsking() {
    if (FClosed) return;
    FormClose();
    close();
}

void TFrmMain::closeEvent(QCloseEvent* e) {
    if (FClosed) {
        e->accept();
        return;
    }
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
}

bool TFrmMain::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) FormActivate();
    return QWidget::event(e);
}

// ---- recording::IRecordingHost ----

void TFrmMain::ApplyControlStates(const recording::TControlStates& s) {
    btnStart->setVisible(s.btnStartVisible);
    btnPause->setVisible(s.btnPauseVisible);
    btnResume->setVisible(s.btnResumeVisible);
    btnStop->setVisible(s.btnStopVisible);
    btnFullScreen->setEnabled(s.btnFullScreenEnabled);
    btnFindWnd->setEnabled(s.btnFindWndEnabled);
    btnRestore->setEnabled(s.btnRestoreEnabled);
    lbResolution->setEnabled(s.lbResolutionEnabled);
    ItemStart->setEnabled(s.ItemStartEnabled);
    itemPause->setEnabled(s.itemPauseEnabled);
    itemPause->setText(QString::fromStdString(s.itemPauseCaption) + MenuKeyText(hotkeys::THotKeyCommand::Pause));
    itemStop->setEnabled(s.itemStopEnabled);
    if (s.btnStartVisible) SetSoundViewsRecording(false);
    // Back to idle: what the recording's start had to say stays in view.
    if (s.btnStartVisible && !FRecordNotice.empty()) ShowHeaderNotice();
}

void TFrmMain::ShowRecordInfo(const std::string& text) {
    FRecordInfo = text;
    lbRecordInfo->setText(QString::fromStdString(text));
    UpdateTrayHint();
}

void TFrmMain::ShowRecordInfoLabel() {
    lbHint->hide();
    lbRecordInfo->show();
    SetSoundViewsRecording(true);
    // A recording has started: from now on an exit must finish it first.
    shellexit::ArmExitHandler();
    KeepScreenCastToken();
}

void TFrmMain::SetTrayAnimation(bool on) {
    if (on)
        TrayAnimationTimer.start();
    else
        TrayAnimationTimer.stop();
}

void TFrmMain::SetTrayIconIndex(int index) {
    if (index >= 0 && index < static_cast<int>(ImageList.size())) TrayIcon->setIcon(ImageList[index]);
}

void TFrmMain::SetStayOnTop() {
    // Changing window flags re-creates the X window (and hides it), so only when it
    // is really missing.
    if (!(windowFlags() & Qt::WindowStaysOnTopHint)) {
        const bool shown = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (shown) show();
    }
}

void TFrmMain::SetWindowStateNormal() {
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
}

base::TRect TFrmMain::RecordRegion() const {
    // The server is asked only when its answer counts: this runs on every resize.
    return frame::RecordedRegion(WindowRect(), bFullScreen, bFullScreen ? PrimaryScreenRect() : base::TRect{});
}

void TFrmMain::PlaceRegionMarker(const base::TRect& rect) {
    frmCapture->PlaceOver(rect);
    frmCapture->hide();
}

void TFrmMain::ShowSkinMessage(const std::string& text) {
    if (screencast::IsScreenSharingRefusal(text)) {
        ShowScreenSharingRefused(text);
        return;
    }
    ::ShowSkinMessage(TMsgDlgType::mtError, this, QString::fromStdString(text));
}

bool TFrmMain::SkinConfirm(const std::string& text) {
    return ::SkinConfirm(QString::fromStdString(text), this) == QMessageBox::Yes;
}

void TFrmMain::OpenOutputFolder() { ItemOpenOutputClick(); }

void TFrmMain::WriteAppLog(const std::string& text) { AppLog(text); }

base::TRect TFrmMain::WindowRect() const {
    const QRect g = geometry();
    return base::TRect{g.x(), g.y(), g.width(), FRingEdges ? FFrameHeight : g.height()};
}

void TFrmMain::SetWindowRect(const base::TRect& r) {
    if (!FRingEdges) {
        setGeometry(r.x, r.y, r.width, r.height);
        return;
    }
    // The window keeps the header and the ring's top edge (the full-screen bar is
    // the header alone); a change of the height alone does not resize it, so the
    // frame lays itself out here too.
    FFrameHeight = r.height;
    const base::TRect top = bFullScreen ? r : ring::TopBand(r, frame::RegionOfFrame(r));
    setGeometry(top.x, top.y, top.width, top.height);
    FormResize();
}

base::TRect TFrmMain::PrimaryScreenRect() const {
    // The display's own answer, in the pixels the capture grabs: through Qt's
    // connection, or one of our own when Qt draws elsewhere (its offscreen platform),
    // since recordings and screenshots always come from $DISPLAY.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return platform::PrimaryMonitorRect(x11 ? x11->connection() : nullptr);
}

void TFrmMain::OpenFolder(const std::string& folder) {
    // Only an existing folder: the opener never gets a file it might run.
    const QFileInfo info(QString::fromStdString(folder));
    if (folder.empty() || !info.isDir()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));  // result ignored
}

void TFrmMain::OpenWebPage(const std::string& address) {
    if (!shellcmd::IsWebAddress(address)) return;
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));  // result ignored
}
