#pragma once
// The pointer driven through XTest, as a mouse drives it: motion made this way
// produces raw XInput2 motion (a warp, as `xdotool mousemove` does it, does not).
// Xlib stays inside the .cpp: its macros clash with GoogleTest's names.

struct _XDisplay;

namespace guitest {

class TXTestPointer {
public:
    TXTestPointer();  // on $DISPLAY
    ~TXTestPointer();
    TXTestPointer(const TXTestPointer&) = delete;
    TXTestPointer& operator=(const TXTestPointer&) = delete;
    bool Ok() const { return display_ != nullptr; }

    // To (x, y) in `steps` equal motions with 25 ms between them.
    void MoveTo(int x, int y, int steps = 8);
    // Press and release of `button` (1 = left).
    void Click(int button = 1);
    void Position(int* x, int* y);

private:
    _XDisplay* display_ = nullptr;
};

}  // namespace guitest
