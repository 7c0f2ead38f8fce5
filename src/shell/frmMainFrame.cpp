// TFrmMain: the recording frame — shape, painting, header layout, moving and
// resizing, full screen, restore and the size presets.
#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include "shell/ImageButton.h"
#include "shell/LevelMeter.h"
#include "shell/RingEdges.h"
#include "shell/frmMain.h"

namespace {

// Sizes the font in pixels, so the text keeps fitting the fixed label heights whatever the
// screen's DPI. The palette is changed in a copy and has to be set back to take effect. The parent
// owns the label.
QLabel* MakeLabel(const char* name, int pixelHeight, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixelHeight);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
    l->setAttribute(Qt::WA_TranslucentBackground);
    return l;
}

}  // namespace

// Builds the header's controls with fixed sizes only; their horizontal places come from
// ArrangeHeader, which FormResize calls. The panel has to exist first, since it is the parent of
// the labels, the buttons and the meter.
void TFrmMain::CreateControls() {
    sePngImageStorage = QPixmap(QStringLiteral(":/images/header.png"));
    panelHeader = new THeaderPanel(sePngImageStorage, this);
    panelHeader->setGeometry(0, 0, width(), frame::kHeaderHeight);
    // Mouse events on the panel go through eventFilter of this window, which turns them into drags
    // and the context menu.
    panelHeader->installEventFilter(this);

    btnFindWnd = new TImageButton(QStringLiteral("find_wnd"), QStringLiteral("btnFindWnd"), panelHeader);
    btnFullScreen = new TImageButton(QStringLiteral("full_screen"), QStringLiteral("btnFullScreen"), panelHeader);
    btnRestore = new TImageButton(QStringLiteral("restore"), QStringLiteral("btnRestore"), panelHeader);
    lbResolution = MakeLabel("lbResolution", 11, panelHeader);
    lbResolution->setCursor(Qt::PointingHandCursor);
    lbResolution->installEventFilter(this);
    lbHint = MakeLabel("lbHint", 12, panelHeader);
    lbHint->setAlignment(Qt::AlignCenter);
    // ArrangeHeader reads this width back and changes only the x position, so the size set here is
    // the one the layout works with.
    lbHint->resize(241, 20);
    lbRecordInfo = MakeLabel("lbRecordInfo", 12, panelHeader);
    lbRecordInfo->setAlignment(Qt::AlignCenter);
    lbRecordInfo->resize(241, 20);
    // A press on the hint labels drags the window as a press on the header does.
    lbHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    lbRecordInfo->setAttribute(Qt::WA_TransparentForMouseEvents);
    mtSoundLevel = new TLevelMeter("mtSoundLevel", panelHeader);
    mtSoundLevel->setGeometry(0, frame::kHeaderMeterTop, frame::kHeaderMeterWidth, frame::kHeaderMeterHeight);
    mtSoundLevel->hide();
    lbSoundNotice = MakeLabel("lbSoundNotice", 11, panelHeader);
    // The width starts at 0 and is filled in by ArrangeHeader with the room the other controls
    // leave.
    lbSoundNotice->setGeometry(0, 3, 0, 15);
    lbSoundNotice->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    {
        // The colour of the dialogs' "In use" mark: something needs a look.
        QPalette p = lbSoundNotice->palette();
        p.setColor(QPalette::WindowText, QColor(0xF2, 0xA5, 0x41));
        lbSoundNotice->setPalette(p);
    }
    lbSoundNotice->hide();
    btnCapture = new TImageButton(QStringLiteral("capture"), QStringLiteral("btnCapture"), panelHeader);
    btnStart = new TImageButton(QStringLiteral("start"), QStringLiteral("btnStart"), panelHeader);
    btnPause = new TImageButton(QStringLiteral("pause"), QStringLiteral("btnPause"), panelHeader);
    btnResume = new TImageButton(QStringLiteral("resume"), QStringLiteral("btnResume"), panelHeader);
    btnStop = new TImageButton(QStringLiteral("stop"), QStringLiteral("btnStop"), panelHeader);
    btnMenu = new TImageButton(QStringLiteral("menu"), QStringLiteral("btnMenu"), panelHeader);

    connect(btnFindWnd, &QAbstractButton::clicked, this, &TFrmMain::btnFindWndClick);
    connect(btnFullScreen, &QAbstractButton::clicked, this, &TFrmMain::btnFullScreenClick);
    connect(btnRestore, &QAbstractButton::clicked, this, &TFrmMain::btnRestoreClick);
    connect(btnCapture, &QAbstractButton::clicked, this, &TFrmMain::btnCaptureClick);
    connect(btnStart, &QAbstractButton::clicked, this, &TFrmMain::btnStartClick);
    connect(btnPause, &QAbstractButton::clicked, this, &TFrmMain::btnPauseClick);
    // Pause and Resume share one handler, which passes the click on to RecordingControl.
    connect(btnResume, &QAbstractButton::clicked, this, &TFrmMain::btnPauseClick);
    connect(btnStop, &QAbstractButton::clicked, this, &TFrmMain::btnStopClick);
    connect(btnMenu, &QAbstractButton::clicked, this, &TFrmMain::btnMenuClick);
}

// Cuts the area to be recorded out of the window, leaving the header and a ring around the hole.
// For instance, with a 30 pixel header and a 4 pixel ring, a 400 x 300 window loses the rectangle
// at 4,34 with size 392 x 262. Mouse input in the hole goes to whatever lies beneath.
void TFrmMain::SetFrameRegion() {
    // Separate edge windows leave no hole to cut out of this one.
    if (bFullScreen || FRingEdges) {
        // In full screen mode the window is only as high as the header, so there is no ring to
        // shape. A mask left from the earlier size would clip the bar.
        clearMask();
        return;
    }
    const int w = width(), h = height(), k = frame::kRingWidth, hh = frame::kHeaderHeight;
    setMask(QRegion(0, 0, w, h).subtracted(QRegion(k, hh + k, w - 2 * k, h - hh - 2 * k)));
}

// Brings the mask up to date before painting, so the plain rectangle filled below the header shows
// up as a ring. In full screen mode the height left below the header is 0 and nothing is filled.
void TFrmMain::FormPaint(QPainter& canvas) {
    SetFrameRegion();
    // The mask leaves only the ring below the header; the header paints itself.
    canvas.fillRect(QRect(0, frame::kHeaderHeight, width(), height() - frame::kHeaderHeight),
                    QColor(QRgb(frame::ToRgb(frame::kRingColor))));
}

void TFrmMain::paintEvent(QPaintEvent*) {
    QPainter p(this);
    FormPaint(p);
}

void TFrmMain::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    FormResize();
}

void TFrmMain::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    // Moved by a drag, a snap or another program: the edges follow.
    if (FRingEdges) PlaceRingEdges();
}

// A spontaneous show event comes from the window system, for instance when a minimized window is
// restored. Only a show made by the program itself asks for activation.
void TFrmMain::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!FRingEdges) return;
    PlaceRingEdges();
    // A window manager would give a window the focus as it appears; ours is left
    // alone by it there.
    if (!e->spontaneous()) activateWindow();
}

void TFrmMain::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (FRingEdges) FRingEdges->SetVisible(false);
    // Hidden (into the tray, or to leave), the frame has no use for the keyboard.
    if (FFocusOnPress) FFocusOnPress->Release();
}

// Callers check FRingEdges first; it is used here without a test. The edges are placed before they
// are made visible, so they do not appear at their old position. They are hidden while the frame
// is hidden, minimized or reduced to the header bar.
void TFrmMain::PlaceRingEdges() {
    const base::TRect r = WindowRect();
    const bool shown = isVisible() && !isMinimized() && !bFullScreen;
    if (shown) FRingEdges->Place(r, frame::RegionOfFrame(r));
    FRingEdges->SetVisible(shown);
}

void TFrmMain::FormResize() {
    if (FRingEdges) PlaceRingEdges();
    // A resize event can arrive before CreateControls has made the header; there is nothing to lay
    // out then.
    if (!panelHeader) return;
    panelHeader->setGeometry(0, 0, width(), frame::kHeaderHeight);
    SetFrameRegion();
    update();
    ArrangeHeader();
    const base::TRect r = RecordRegion();
    // A region exactly kHintMinRegionHeight high still shows the hint; one pixel less hides it.
    lbHint->setVisible(r.height >= frame::kHintMinRegionHeight);
    lbResolution->setText(QString::fromStdString(frame::ResolutionText(r.width, r.height)));
}

void TFrmMain::ArrangeHeader() {
    // Each header control with its width and place in frame::ArrangeHeader's records.
    const struct {
        // Pointers to members let one table serve both loops. For the btnStop row the first loop
        // stores btnStop's width in widths.stop, and the second moves btnStop to places.stop. A
        // new header control needs a row here and a field in both records.
        QWidget* control;
        int frame::THeaderWidths::*width;
        int frame::THeaderPlaces::*place;
    } parts[] = {
        {btnFindWnd, &frame::THeaderWidths::findWnd, &frame::THeaderPlaces::findWnd},
        {btnFullScreen, &frame::THeaderWidths::fullScreen, &frame::THeaderPlaces::fullScreen},
        {btnRestore, &frame::THeaderWidths::restore, &frame::THeaderPlaces::restore},
        {lbResolution, &frame::THeaderWidths::resolution, &frame::THeaderPlaces::resolution},
        {btnMenu, &frame::THeaderWidths::menu, &frame::THeaderPlaces::menu},
        {btnStop, &frame::THeaderWidths::stop, &frame::THeaderPlaces::stop},
        {btnPause, &frame::THeaderWidths::pause, &frame::THeaderPlaces::pause},
        {btnStart, &frame::THeaderWidths::start, &frame::THeaderPlaces::start},
        {btnResume, &frame::THeaderWidths::resume, &frame::THeaderPlaces::resume},
        {btnCapture, &frame::THeaderWidths::capture, &frame::THeaderPlaces::capture},
        {lbHint, &frame::THeaderWidths::hint, &frame::THeaderPlaces::hint},
        {lbRecordInfo, &frame::THeaderWidths::recordInfo, &frame::THeaderPlaces::recordInfo},
    };
    frame::THeaderWidths widths;
    for (const auto& part : parts) widths.*part.width = part.control->width();
    widths.meter = mtSoundLevel->width();
    // The widest the progress gets in practice, so the notice does not jump each second.
    widths.recordInfoText = lbRecordInfo->fontMetrics().horizontalAdvance(QStringLiteral("Recording[00:00:00]"));
    const frame::THeaderPlaces places = frame::ArrangeHeader(width(), widths);
    // Only x changes; the vertical position stays as it was.
    for (const auto& part : parts) part.control->move(places.*part.place, part.control->y());
    mtSoundLevel->move(places.meter, mtSoundLevel->y());
    lbSoundNotice->setGeometry(places.soundNotice, lbSoundNotice->y(), places.soundNoticeWidth,
                               lbSoundNotice->height());
    // Has to follow setGeometry, because the notice text is shortened to the label's current
    // width.
    ShowSoundNoticeLabel();
}

void TFrmMain::SetWindowSize(int w, int h) {
    // The top-left corner stays where it is.
    SetWindowRect(base::TRect{x(), y(), w, h});
    // Called directly as well as from resizeEvent: Qt sends no resize event when the size stays
    // the same, yet the mask, the edges and the layout may still have to follow a change of
    // bFullScreen.
    FormResize();
}

void TFrmMain::btnFullScreenClick() { SetFullScreenMode(true); }

void TFrmMain::btnRestoreClick() {
    if (bRecord()) return;
    SetFullScreenMode(false);
}

// Full screen mode shrinks this window to the header bar, and leaving it brings back a fixed
// restore size, not the size the frame had before. Just one of the two buttons is left visible.
void TFrmMain::SetFullScreenMode(bool fullScreen) {
    btnRestore->setVisible(fullScreen);
    btnFullScreen->setVisible(!fullScreen);
    // Set before the resize, since SetFrameRegion and PlaceRingEdges read it while the new size is
    // applied.
    bFullScreen = fullScreen;
    if (fullScreen)
        SetWindowSize(frame::kFullScreenBarWidth, frame::kHeaderHeight);
    else
        SetWindowSize(frame::kRestoreWidth, frame::kRestoreHeight);
}

void TFrmMain::lbResolutionClick() {
    if (bRecord()) return;
    // The label's position is relative to the header panel. Adding the window's position is enough
    // to get screen coordinates because the panel sits at 0,0 in the window.
    PopupMenuRS->popup(QPoint(x() + lbResolution->x() + 1, y() + lbResolution->y() + lbResolution->height() + 1));
}

void TFrmMain::SizeMenuItemClick(QAction* sender) {
    // Checked again although lbResolutionClick did so before opening the menu: a recording may
    // have started, by a hotkey for example, while the menu was open.
    if (bRecord() || !sender) return;
    // Cleared before SetWindowSize so that the ring is shaped again for the preset's size. If the
    // preset turns out to be full screen, btnFullScreenClick sets it once more.
    bFullScreen = false;
    const frame::TPresetResult r = frame::ApplySizePreset(sender->text().toStdString(), width());
    if (r.kind == frame::TPresetKind::FullScreen) {
        btnFullScreenClick();
        return;
    }
    SetWindowSize(r.width, r.height);
}

// ---- moving and resizing ----

void TFrmMain::panelHeaderMouseDown(Qt::MouseButton button, QPoint globalPos) {
    if (button != Qt::LeftButton || bRecord()) return;
    // An empty set of edges stands for a move. The window system is asked first, and the manual
    // drag is used only when it declines.
    if (StartSystemDrag(frame::TEdges{})) return;
    BeginManualDrag(frame::TEdges{}, globalPos);
}

void TFrmMain::RingMouseDown(QPoint globalPos) {
    if (bRecord()) return;
    // The place of the press relative to the window's rectangle decides which edges follow the
    // pointer. If no edge results, the drag moves the window instead.
    const frame::THitCode code = frame::HitTest(globalPos.x(), globalPos.y(), WindowRect());
    const frame::TEdges e = frame::EdgesOf(code);
    if (StartSystemDrag(e)) return;
    BeginManualDrag(e, globalPos);
}

// Returns false when the drag was not handed over, which tells the caller to run it by hand. After
// true, FDragging stays false and the mouse handlers here leave the window alone.
bool TFrmMain::StartSystemDrag(frame::TEdges e) {
    // A window manager would take the request and then ignore it for an
    // override-redirect window: the drag is ours there.
    if (FRingEdges || !windowHandle()) return false;
    if (!e.any()) return windowHandle()->startSystemMove();
    // Two edges make a corner: left and bottom together give LeftEdge | BottomEdge, so both sides
    // follow the pointer.
    Qt::Edges edges;
    if (e.left) edges |= Qt::LeftEdge;
    if (e.right) edges |= Qt::RightEdge;
    if (e.top) edges |= Qt::TopEdge;
    if (e.bottom) edges |= Qt::BottomEdge;
    return windowHandle()->startSystemResize(edges);
}

// Remembers the pointer and the window's rectangle at the press. The later steps are measured from
// these, not from the previous step.
void TFrmMain::BeginManualDrag(frame::TEdges edges, QPoint globalPos) {
    FDragging = true;
    FDragEdges = edges;
    FDragStart = globalPos;
    FDragStartRect = WindowRect();
}

bool TFrmMain::ContinueManualDrag(QPoint globalPos) {
    if (!FDragging) return false;
    // The whole distance since the press is applied to the starting rectangle, so limits met on
    // the way do not add up to an offset. Pressed at 500,400 with the window at 100,100, a pointer
    // at 520,390 gives 20 and -10 and moves the window to 120,90.
    const int dx = globalPos.x() - FDragStart.x(), dy = globalPos.y() - FDragStart.y();
    if (!FDragEdges.any()) {
        move(FDragStartRect.x + dx, FDragStartRect.y + dy);
    } else {
        SetWindowRect(frame::ResizeByDrag(FDragStartRect, FDragEdges, dx, dy));
    }
    return true;
}

// Tells whether a manual drag was running, so that eventFilter swallows the release only in that
// case.
bool TFrmMain::EndManualDrag() {
    const bool was = FDragging;
    FDragging = false;
    return was;
}

void TFrmMain::UpdateCursorAt(QWidget* over, QPoint globalPos) {
    // The frame cannot be dragged during a recording, and the bar has no ring to resize, so the
    // ordinary cursor is shown.
    if (bRecord() || bFullScreen) {
        over->unsetCursor();
        return;
    }
    switch (frame::HitTest(globalPos.x(), globalPos.y(), WindowRect())) {
    case frame::HTLEFT:
    case frame::HTRIGHT: over->setCursor(Qt::SizeHorCursor); break;
    case frame::HTTOP:
    case frame::HTBOTTOM: over->setCursor(Qt::SizeVerCursor); break;
    // The backward diagonal runs from bottom left to top right, the direction in which this corner
    // is pulled; the other corner takes the forward one.
    case frame::HTBOTTOMLEFT: over->setCursor(Qt::SizeBDiagCursor); break;
    case frame::HTBOTTOMRIGHT: over->setCursor(Qt::SizeFDiagCursor); break;
    case frame::HTCAPTION: over->setCursor(Qt::SizeAllCursor); break;
    }
}

void TFrmMain::mousePressEvent(QMouseEvent* e) {
    // Only the ring reaches here (the header is a child of its own).
    if (e->button() == Qt::LeftButton) RingMouseDown(e->globalPosition().toPoint());
    QWidget::mousePressEvent(e);
}

void TFrmMain::mouseMoveEvent(QMouseEvent* e) {
    // The cursor is left alone during a manual drag, so it keeps its shape even if the pointer
    // runs ahead of the edge.
    if (!ContinueManualDrag(e->globalPosition().toPoint())) UpdateCursorAt(this, e->globalPosition().toPoint());
    QWidget::mouseMoveEvent(e);
}

void TFrmMain::mouseReleaseEvent(QMouseEvent* e) {
    EndManualDrag();
    QWidget::mouseReleaseEvent(e);
}

// The edge windows are the ring too: the same hit rules, drags and cursors.
bool TFrmMain::RingEdgeEvent(QWidget* edge, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (m->button() == Qt::LeftButton) RingMouseDown(m->globalPosition().toPoint());
        return true;
    }
    case QEvent::MouseMove: {
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // Qt keeps sending moves to the widget that was pressed until the button is released, so
        // the drag goes on through this edge window after the pointer has left it.
        if (!ContinueManualDrag(at)) UpdateCursorAt(edge, at);
        return true;
    }
    case QEvent::MouseButtonRelease: EndManualDrag(); return true;
    default: return false;
    }
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (FRingEdges && FRingEdges->Holds(watched)) return RingEdgeEvent(static_cast<QWidget*>(watched), event);
    if (watched == panelHeader) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(event);
            panelHeaderMouseDown(m->button(), m->globalPosition().toPoint());
            // Left presses stop here, also when a recording kept the drag from starting. Other
            // buttons go on to the panel.
            return m->button() == Qt::LeftButton;
        }
        case QEvent::MouseMove:
            // Swallowed only during a manual drag; otherwise the panel handles the move as usual.
            return ContinueManualDrag(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        case QEvent::MouseButtonRelease: return EndManualDrag();
        case QEvent::ContextMenu:
            PopupMenu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        default: break;
        }
    } else if (watched == lbResolution) {
        // The size menu opens on release, as a button's click would, and only while the label is
        // enabled.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && lbResolution->isEnabled()) {
            lbResolutionClick();
            return true;
        }
        // A label ignores presses, so Qt would pass this one up to the panel, where it would start
        // dragging the window.
        if (event->type() == QEvent::MouseButtonPress) return true;
    }
    return QWidget::eventFilter(watched, event);
}
