#pragma once
// TFrmMain: the main window. It is at once the recording frame (a header bar and a
// thin ring whose inside is cut out of the window, so the region below shows and
// takes clicks), the control centre (header buttons, main menu, tray icon, global
// hotkeys) and the owner of the encoder component. Recording itself is the
// recording control's (recording/RecordingControl.h); this window is its host.
//
// The handlers carry the names the rest of the program uses (FormCreate,
// btnStartClick, SizeMenuItemClick ...); the decisions inside them live in
// FrameGeometry, HotKeyDispatch, ShellCommands and ScreenshotNames.
//
// Everything here runs on the GUI thread.
#include <QAbstractNativeEventFilter>
#include <QIcon>
#include <QPixmap>
#include <QPoint>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "recording/RecordingControl.h"
#include "app/FrameGeometry.h"
#include "app/HotKeyDispatch.h"

class QAction;
class QLabel;
class QMenu;
class TFFEncoder;
class TImageButton;
class THeaderPanel;
class TLevelMeter;
class TfrmCapture;
class TQtListenerHost;
namespace ring { class TFocusOnPress; class TRingEdges; }
namespace platform { class IHotKeys; class IWindowPicker; }
namespace mousehook { class TMouseHook; }

class TFrmMain : public QWidget, public recording::IRecordingHost, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    TFrmMain();
    ~TFrmMain() override;

    // ---- controls (made by CreateControls) ----
    THeaderPanel* panelHeader = nullptr;
    TImageButton* btnFindWnd = nullptr;
    TImageButton* btnFullScreen = nullptr;
    TImageButton* btnRestore = nullptr;
    QLabel* lbResolution = nullptr;
    QLabel* lbHint = nullptr;
    QLabel* lbRecordInfo = nullptr;
    // While recording: the sound inputs' levels, and what went wrong with one of
    // them (silent, lost), beside the progress.
    TLevelMeter* mtSoundLevel = nullptr;
    QLabel* lbSoundNotice = nullptr;
    TImageButton* btnCapture = nullptr;
    TImageButton* btnStart = nullptr;
    TImageButton* btnPause = nullptr;
    TImageButton* btnResume = nullptr;
    TImageButton* btnStop = nullptr;
    TImageButton* btnMenu = nullptr;
    QPixmap sePngImageStorage;  // the header background
    QMenu* PopupMenu = nullptr;
    QMenu* PopupMenuRS = nullptr;
    QAction *ItemHide = nullptr, *ItemRestore = nullptr, *N7 = nullptr, *ItemSetting = nullptr,
            *ItemOpenOutput = nullptr, *N6 = nullptr, *ItemPSR = nullptr, *N8 = nullptr, *ItemStart = nullptr,
            *itemPause = nullptr, *itemStop = nullptr, *N3 = nullptr, *ItemHome = nullptr, *ItemHelp = nullptr,
            *N2 = nullptr, *ItemAbout = nullptr, *N4 = nullptr, *ItemExit = nullptr;
    std::unique_ptr<TFFEncoder> FFEncoder;
    std::vector<QIcon> ImageList;  // five 16 x 16 tray images; 4 is the idle one
    QSystemTrayIcon* TrayIcon = nullptr;
    QTimer TrayAnimationTimer;     // 1000 ms, only while the icon is visible
    QTimer SoundLevelTimer;        // 100 ms, only while recording

    // ---- fields ----
    uint32_t HotKeyIdCP = 0;
    uint32_t HotKeyIdRC = 0;
    uint32_t HotKeyIdPS = 0;
    // The window picker: the running pick's hook (null between picks), the window
    // that carries the outline, and the window last seen under the pointer.
    std::unique_ptr<mousehook::TMouseHook> mhook;
    uint32_t preWndHandle = 0;
    uint32_t currentWndHandle = 0;
    bool bFullScreen = false;
    int fIconIndex = 0;
    TfrmCapture* frmCapture = nullptr;
    std::unique_ptr<recording::TRecordingControl> RecordingControl;

    bool bRecord() const;
    std::string RecordInfo() const;

    // ---- start-up and shutdown ----
    void FormCreate();
    void LoadAVLibraries();
    void FormActivate();
    bool FormCloseQuery();
    void FormClose();
    // The close sequence without the question (a stop signal): a recording is
    // stopped and its file finished, then the program quits.
    void CloseWithoutAsking();

    // ---- frame ----
    void SetFrameRegion();
    void FormPaint(QPainter& canvas);
    void FormResize();
    void ArrangeHeader();
    void panelHeaderMouseDown(Qt::MouseButton button, QPoint globalPos);
    void btnFullScreenClick();
    void btnRestoreClick();
    void lbResolutionClick();
    void SizeMenuItemClick(QAction* sender);
    // The frame's rectangle: the header and the whole ring. On X11 that is the
    // window's own; on a Wayland desktop the window is only the header with the
    // ring's top edge, and the other edges are windows of their own
    // (ring::TRingEdges) placed from this rectangle.
    base::TRect WindowRect() const;
    void SetWindowRect(const base::TRect& rect);
    base::TRect PrimaryScreenRect() const;

    // ---- commands ----
    void WMHotKey(unsigned modifiers, unsigned virtualKey);
    void btnMenuClick();
    void ItemHideClick();
    void ItemRestoreClick();
    void ItemSettingClick();
    void ItemOpenOutputClick();
    void ItemPSRClick();
    void ItemHomeClick();
    void ItemHelpClick();
    void ItemAboutClick();
    void ItemExitClick();
    void ButtonMouseEnter(QObject* sender);
    void ButtonMouseLeave(QObject* sender);
    void FormKeyDown(int key);
    void btnStartClick();
    void btnStopClick();
    void btnPauseClick();
    void itemPauseClick();
    // ---- window picker (frmMainPicker.cpp) ----
    // Starts a pick: the capture cursor over every window, the window under the
    // pointer outlined, the next click snaps the frame onto it.
    void btnFindWndClick();
    void PickMouseMove(uint32_t handle, int x, int y);
    void PickMouseClick(uint32_t handle, int x, int y);
    bool DrawWndHighlight(uint32_t window);
    bool IsDesktopOrFullScreenWnd(uint32_t window);
    uint32_t GetDesktopListView();

    // ---- tray ----
    void HideToTray() override;
    void TrayIconAnimate();
    void TrayIconDblClick();

    // ---- screenshots ----
    void btnCaptureClick();
    // Takes a picture of the region (platform::GrabScreenRegion: the region's size,
    // black off the screen) and writes it to path; throws std::runtime_error with a
    // readable text when the grab or the write fails.
    void SaveScreenImage(const base::TRect& region, const std::string& path);

    // ---- the desktop session (frmMainSession.cpp) ----
    // Once the frame shows: a screen-capture choice that cannot work, or what this
    // desktop's hotkeys cannot do, in the header.
    void ShowSessionNotices();
    // A Wayland limit the user has just met (screencast::Take...Notice; "" is
    // nothing), in the header and the log.
    void ShowSessionNotice(const std::string& text);
    // The user did not allow the screen to be shared (`failure` says where): the
    // header says so, with no box.
    void ShowScreenSharingRefused(const std::string& failure);
    // After a recording started or a picture was taken: the portal's restore token
    // saved with the settings when it changed.
    void KeepScreenCastToken();

    // ---- recording::IRecordingHost ----
    void ApplyControlStates(const recording::TControlStates& states) override;
    void ShowRecordInfo(const std::string& text) override;
    void ShowRecordInfoLabel() override;
    void SetTrayAnimation(bool on) override;
    void SetTrayIconIndex(int index) override;
    void SetStayOnTop() override;
    void SetWindowStateNormal() override;
    bool IsFullScreen() const override { return bFullScreen; }
    base::TRect RecordRegion() const override;
    void PlaceRegionMarker(const base::TRect& rect) override;
    void ShowSkinMessage(const std::string& text) override;
    bool SkinConfirm(const std::string& text) override;
    void OpenOutputFolder() override;
    void WriteAppLog(const std::string& text) override;
    void ShowNotice(const std::string& text) override;
    void ShowSoundNotice(const std::string& text) override;
    void ShowSoundLevels(const recording::TSoundLevelsView& levels) override;
    std::unique_ptr<recording::ICountdown> OpenCountdown(const std::string& delayedTime,
                                                         std::function<void()> onZero) override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool event(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void CreateControls();
    void CreateMenus();
    void CreateTray();
    void RegisterHotKeys();
    void UnregisterHotKeys();
    // Grabs the keys stored in the settings (built-in ones for empty or invalid
    // texts); a key another program holds is named in the header.
    void ApplyHotKeys();
    // "\t" and the key in force for a command, as a menu item shows it.
    QString MenuKeyText(hotkeys::THotKeyCommand command) const;
    void UngrabHotKeys();
    // Why a key cannot be grabbed now ("" when it can).
    std::string HotKeyProblem(uint16_t shortcut);
    // The standing notices (held hotkeys, the last start's notice) in the hint place while idle.
    void ShowHeaderNotice();
    // The header's meter from the running recording's levels.
    void ShowHeaderSoundLevels();
    // The sound notices' label, its latest text fitted to its room.
    void ShowSoundNoticeLabel();
    // A recording starts (on) or has ended (off): the meter and the sound notices
    // belong to one recording.
    void SetSoundViewsRecording(bool on);
    // The tray hint: the progress, and the sound levels below it.
    void UpdateTrayHint();
    // The stay-on-top state changed in place, without a new X window.
    void SetStayOnTopHint(bool on);
    void SetWindowSize(int width, int height);
    // Full screen (the header alone, offering Restore) or the frame at its restore
    // size (offering Full screen).
    void SetFullScreenMode(bool fullScreen);
    // The sizing cursor for the ring's part at globalPos, shown over `over` (the
    // frame or one of its edge windows).
    void UpdateCursorAt(QWidget* over, QPoint globalPos);
    // The window manager's own move or resize loop; false where none runs it (no
    // window manager, or our override-redirect windows on a Wayland desktop).
    bool StartSystemDrag(frame::TEdges edges);
    // The edge windows of a Wayland desktop: placed from the frame's rectangle,
    // shown while the frame shows and is no full-screen bar.
    void PlaceRingEdges();
    bool RingEdgeEvent(QWidget* edge, QEvent* event);
    // Move or resize by hand where no window manager runs the system loop.
    void BeginManualDrag(frame::TEdges edges, QPoint globalPos);
    bool ContinueManualDrag(QPoint globalPos);
    bool EndManualDrag();
    void RingMouseDown(QPoint globalPos);
    void OpenFolder(const std::string& folder);
    void OpenWebPage(const std::string& address);
    // The window picker's helpers (frmMainPicker.cpp).
    bool IsOwnWindow(uint32_t window) const;
    void RemoveWndHighlight();
    void RestoreSystemCursors();
    void StopPick();

    std::unique_ptr<platform::IHotKeys> FHotKeys;
    std::unique_ptr<TQtListenerHost> FHookHost;        // made with the first pick
    std::unique_ptr<platform::IWindowPicker> FPicker;  // made with the first pick
    hotkeys::THotKeyTable FHotKeyTable = hotkeys::StoredHotKeys("", "", "");
    std::string FHotKeyNotice;  // the held keys, shown in the header while idle
    std::string FRecordNotice;  // what the last recording's start had to say (a logo left out)
    std::string FSessionNotice;  // the desktop session's latest notice, shown while nothing else is
    std::string FRecordInfo;
    std::string FSoundLevelsText;             // the levels' line of the tray hint
    std::vector<std::string> FSoundNotices;   // this recording's, in the order told
    bool FClosed = false;
    std::unique_ptr<ring::TRingEdges> FRingEdges;  // Wayland desktops only
    std::unique_ptr<ring::TFocusOnPress> FFocusOnPress;  // with the edges
    int FFrameHeight = 0;                          // the frame's height there
    bool FDragging = false;
    frame::TEdges FDragEdges;
    QPoint FDragStart;
    base::TRect FDragStartRect;
};
