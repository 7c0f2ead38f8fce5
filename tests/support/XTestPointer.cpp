#include "XTestPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace guitest {

TXTestPointer::TXTestPointer() : display_(XOpenDisplay(nullptr)) {}

TXTestPointer::~TXTestPointer() {
    if (display_) XCloseDisplay(display_);
}

void TXTestPointer::Position(int* x, int* y) {
    Window root, child;
    int wx, wy;
    unsigned mask;
    *x = *y = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, x, y, &wx, &wy, &mask);
}

void TXTestPointer::MoveTo(int x, int y, int steps) {
    int fromX = 0, fromY = 0;
    Position(&fromX, &fromY);
    if (steps < 1) steps = 1;
    for (int i = 1; i <= steps; ++i) {
        XTestFakeMotionEvent(display_, -1, fromX + (x - fromX) * i / steps, fromY + (y - fromY) * i / steps,
                             CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

void TXTestPointer::Click(int button) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
    XSync(display_, False);
}

}  // namespace guitest
