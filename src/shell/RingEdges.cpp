#include "shell/RingEdges.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <string>

#include "app/FrameGeometry.h"
#include "app/GlobalAppLog.h"
#include "platform/InputWatch.h"
#include "platform/Platform.h"

namespace ring {
namespace {

// One band of the ring: a borderless window filled with the ring's colour.
class TRingEdgeWindow : public QWidget {
public:
    explicit TRingEdgeWindow(bool takesPointer)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | ExactPlacementFlag() |
                               (takesPointer ? Qt::WindowFlags() : Qt::WindowTransparentForInput)) {
        setObjectName(QStringLiteral("ringEdge"));
        setWindowTitle(QStringLiteral("Vistrel Desk ring"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        // The owner ends the program; an edge left over must not keep it running.
        setAttribute(Qt::WA_QuitOnClose, false);
        setMouseTracking(takesPointer);
    }
    void SetColour(unsigned bgr) {
        if (bgr == FColour) return;
        FColour = bgr;
        if (isVisible()) update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(QRgb(frame::ToRgb(FColour))));
    }

private:
    unsigned FColour = frame::kRingColor;
};

// A window cannot be empty: a band that vanishes (it cannot at the frame's
// smallest size, but a wrong rectangle must not fail) keeps one pixel.
void PlaceWindow(QWidget* window, const base::TRect& r) {
    window->setGeometry(r.x, r.y, std::max(1, r.width), std::max(1, r.height));
}

}  // namespace

bool InSeparateWindows() { return platform::IsWaylandSession(); }

Qt::WindowFlags ExactPlacementFlag() {
    return InSeparateWindows() ? Qt::WindowFlags(Qt::X11BypassWindowManagerHint) : Qt::WindowFlags();
}

base::TRect TopBand(const base::TRect& outer, const base::TRect& hole) {
    return base::TRect{outer.x, outer.y, outer.width, hole.y - outer.y};
}

TRingEdges::TRingEdges(QObject* mouseFilter) {
    for (QWidget*& edge : FEdges) {
        edge = new TRingEdgeWindow(mouseFilter != nullptr);
        if (mouseFilter) edge->installEventFilter(mouseFilter);
    }
}

TRingEdges::~TRingEdges() {
    for (QWidget* edge : FEdges) delete edge;
}

void TRingEdges::Place(const base::TRect& outer, const base::TRect& hole) {
    const int holeRight = hole.x + hole.width, holeBottom = hole.y + hole.height;
    const int outerRight = outer.x + outer.width, outerBottom = outer.y + outer.height;
    // The side bands run down to the outer bottom and hold the lower corners.
    PlaceWindow(FEdges[0], base::TRect{outer.x, hole.y, hole.x - outer.x, outerBottom - hole.y});
    PlaceWindow(FEdges[1], base::TRect{holeRight, hole.y, outerRight - holeRight, outerBottom - hole.y});
    PlaceWindow(FEdges[2], base::TRect{hole.x, holeBottom, hole.width, outerBottom - holeBottom});
}

void TRingEdges::SetColour(unsigned bgr) {
    for (QWidget* edge : FEdges) static_cast<TRingEdgeWindow*>(edge)->SetColour(bgr);
}

void TRingEdges::SetVisible(bool visible) {
    for (QWidget* edge : FEdges) edge->setVisible(visible);
}

void TRingEdges::Raise() {
    for (QWidget* edge : FEdges) edge->raise();
}

bool TRingEdges::Holds(const QObject* object) const {
    return object && std::find(FEdges.begin(), FEdges.end(), object) != FEdges.end();
}

bool TRingEdges::HoldsWindow(uint32_t window) const {
    if (!window) return false;
    for (QWidget* edge : FEdges)
        if (edge->internalWinId() && static_cast<uint32_t>(edge->internalWinId()) == window) return true;
    return false;
}

TFocusOnPress::TFocusOnPress(QWidget* window, const TRingEdges* edges) : FWindow(window), FEdges(edges) {
    // On the application: the press may land on any child (a header button), and
    // a menu of ours that closes takes the keyboard grab with it.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TFocusOnPress::FocusWindowChanged);
}

TFocusOnPress::~TFocusOnPress() {
    qApp->removeEventFilter(this);
    Release();
}

bool TFocusOnPress::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) return false;
    QWidget* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Hide && FHeld && widget->windowType() == Qt::Popup) {
        // Qt ungrabs the keyboard as its menu closes: the frame takes it back.
        QMetaObject::invokeMethod(this, [this] { if (FHeld) Hold(); }, Qt::QueuedConnection);
        return false;
    }
    if (event->type() != QEvent::MouseButtonPress || FPending) return false;
    QWidget* top = widget->window();
    if (top != FWindow && !(FEdges && FEdges->Holds(top))) return false;
    // Once the press has been handled: a press on a menu button opens the menu,
    // whose own grab comes first.
    FPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FPending = false;
            Hold();
        },
        Qt::QueuedConnection);
    return false;
}

void TFocusOnPress::Hold() {
    QWindow* handle = FWindow->windowHandle();
    if (!handle || !FWindow->isVisible() || QApplication::activePopupWidget()) return;
    if (!handle->setKeyboardGrabEnabled(true)) {
        // Another program holds the keyboard (its menu is open): the next press tries again.
        AppLog("The frame could not take the keyboard: another program holds it");
        return;
    }
    FHeld = true;
    WatchOtherPresses();
}

void TFocusOnPress::Release() {
    if (!FHeld) return;
    FHeld = false;
    if (QWindow* handle = FWindow->windowHandle()) handle->setKeyboardGrabEnabled(false);
    if (FWatch) FWatch->Stop();
    FWatch.reset();
}

void TFocusOnPress::FocusWindowChanged(QWindow* focus) {
    // The X focus went to no window of ours: the compositor activated another
    // program's window, so the keyboard is the user's for that one.
    if (!focus) Release();
}

bool TFocusOnPress::OursAt(int x, int y) const { return QGuiApplication::topLevelAt(QPoint(x, y)) != nullptr; }

void TFocusOnPress::WatchOtherPresses() {
    if (FWatch) return;
    auto watch = platform::MakeInputWatch();
    std::string error;
    const bool started = watch->Start(
        [this](const platform::TInputEvent& e) {
            if (e.kind != platform::TInputEvent::TKind::ButtonPress) return;
            const int x = e.x, y = e.y;
            QMetaObject::invokeMethod(
                this, [this, x, y] { if (FHeld && !OursAt(x, y)) Release(); }, Qt::QueuedConnection);
        },
        [](const std::string&) {}, &error);
    // Without the watch the grab still ends when the X focus moves on.
    if (!started) {
        AppLog("The frame does not see presses on other windows: " + error);
        return;
    }
    FWatch = std::move(watch);
}

}  // namespace ring
