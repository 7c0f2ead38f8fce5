#pragma once
// The left, right and bottom bands of a ring drawn as windows of their own, for a
// Wayland desktop. There our X11 windows go through Xwayland, and a shaped window
// fails in two ways: its cut-out hole comes out black in the desktop's screen
// picture, and the compositor sends clicks in the hole to the shaped window, not
// to a native window beneath it. So a ring there is four thin windows with
// nothing of ours over the hole: the owner's own window is the top band (for the
// frame, the header with the ring's top edge) and this class keeps the other
// three next to it. The rectangles come from the owner: the ring's outer
// rectangle and its hole, as FrameGeometry computes them.
//
// Everything here runs on the GUI thread.
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

#include "base/Rect.h"

class QWindow;
namespace platform { class IInputWatch; }

namespace ring {

// Whether rings are made of separate windows (a Wayland session) rather than one
// shaped window (X11). Fixed for the life of the process.
bool InSeparateWindows();

// The flag that puts our own frameless windows exactly where they ask: sway tiles
// or centres the windows it manages, and leaves override-redirect ones alone. Set
// only on a Wayland session; an X11 window manager places them as asked already.
Qt::WindowFlags ExactPlacementFlag();

// The top band of the ring between `outer` and `hole`: the owner's own window.
base::TRect TopBand(const base::TRect& outer, const base::TRect& hole);

class TRingEdges {
public:
    // `mouseFilter`: gets the edges' mouse events through its event filter (the
    // frame sizes itself by them); null makes edges the pointer passes through.
    explicit TRingEdges(QObject* mouseFilter);
    ~TRingEdges();
    TRingEdges(const TRingEdges&) = delete;
    TRingEdges& operator=(const TRingEdges&) = delete;

    // Lays the three edges between `outer` and `hole` (the hole lies inside outer,
    // below its top band).
    void Place(const base::TRect& outer, const base::TRect& hole);
    void SetColour(unsigned bgr);  // 0x00BBGGRR, as FrameGeometry's colours
    void SetVisible(bool visible);
    void Raise();
    // One of the edge windows: as a Qt object (an event's target), or by its X
    // window id.
    bool Holds(const QObject* object) const;
    bool HoldsWindow(uint32_t window) const;

private:
    std::array<QWidget*, 3> FEdges{};  // left, right, bottom
};

// The keyboard for the frame on a Wayland desktop. There the frame's windows are
// override-redirect (so the compositor leaves them where they ask), and such a
// window gets the X input focus from nobody: the compositor's X window manager
// (sway's, wlroots 0.15) moves the X focus only to the managed windows it
// activates, and puts back any other focus an X client sets within a moment, so
// Escape and the hotkeys would never reach the frame. It leaves keyboard grabs
// alone, though: a press anywhere on `window` or its edges grabs the keyboard
// for `window` until the user is done with the frame, which gives the same as a
// click on a managed window elsewhere:
// - keys go to the frame, or to our own window that has the X focus (a dialog, a
//   menu), whichever window the pointer is over;
// - the grab ends when the X focus goes to another program's window, when
//   another program's X11 window is pressed, and when the frame hides or closes.
// A grab of ours only ever holds what reaches Xwayland: while a native Wayland
// window has the compositor's keyboard, its keys never come near it.
class TFocusOnPress : public QObject {
public:
    TFocusOnPress(QWidget* window, const TRingEdges* edges);
    ~TFocusOnPress() override;
    TFocusOnPress(const TFocusOnPress&) = delete;
    TFocusOnPress& operator=(const TFocusOnPress&) = delete;

    // Whether the keyboard is held for the frame now: the hotkeys' own grabs do
    // not act meanwhile, and their presses come to the frame's window.
    bool Holds() const { return FHeld; }
    void Release();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool OursAt(int x, int y) const;
    void Hold();
    void WatchOtherPresses();
    void FocusWindowChanged(QWindow* focus);

    QWidget* FWindow;
    const TRingEdges* FEdges;
    bool FPending = false;  // one hold per press, however far it travels
    bool FHeld = false;
    // Presses on other programs' X11 windows, which take no X focus from us when
    // the compositor gives the keyboard back to the window it had activated before.
    std::unique_ptr<platform::IInputWatch> FWatch;
};

}  // namespace ring
