#pragma once
// The one rectangle type, in screen pixels: what the display reports (a window's
// place, the primary monitor), the frame's window and its recorded region, the
// region marker. (0, 0) is the top-left corner of the whole virtual screen; x and
// y may be negative, since a window may stand partly off the screen.
namespace base {

struct TRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const TRect&) const = default;
};

}  // namespace base
