/*
 * Converts between the frame window's rectangle and the screen region it encloses, and builds
 * dragging, size presets and the header layout on that. RegionOfFrame and FrameAroundRegion are
 * exact inverses and must change together. For a resize, HitTest's code goes through EdgesOf to
 * ResizeByDrag, which works out the new window from the starting one. Nothing is remembered
 * between calls, so the caller holds the current window, drag start and marker colour.
 */
#include "app/FrameGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "base/Text.h"

namespace frame {

using base::TRect;

namespace {

// One axis of a frame being dragged: the window's edges at `start` and
// `start + length`; the dragged edge moves by `delta`, the other one stays put.
struct TSpan {
    int start = 0;
    int length = 0;
};

// The far edge is taken before the length is clamped, so a drag past the minimum stops the moving
// edge instead of pushing the window along. With start 100, length 200, delta 250 and minimum 50,
// the result is start 250, length 50. With neither edge chosen the span is returned as it came,
// even below the minimum.
TSpan DragSpan(TSpan span, bool startEdge, bool endEdge, int delta, int minLength) {
    if (startEdge) {
        const int end = span.start + span.length;
        span.length = std::max(minLength, span.length - delta);
        span.start = end - span.length;
    } else if (endEdge) {
        span.length = std::max(minLength, span.length + delta);
    }
    return span;
}

}  // namespace

// The ring takes room on all four sides, the header only above. Nothing is clamped, so a window
// smaller than its borders gives a negative size.
TRect RegionOfFrame(const TRect& window) {
    return TRect{window.x + kRingWidth, window.y + kHeaderHeight + kRingWidth, window.width - 2 * kRingWidth,
                 window.height - kHeaderHeight - 2 * kRingWidth};
}

TRect FrameAroundRegion(const TRect& region) {
    return TRect{region.x - kRingWidth, region.y - kHeaderHeight - kRingWidth, region.width + 2 * kRingWidth,
                 region.height + kHeaderHeight + 2 * kRingWidth};
}

TRect RecordedRegion(const TRect& window, bool fullScreen, const TRect& primaryScreen) {
    return fullScreen ? primaryScreen : RegionOfFrame(window);
}

// The bottom corners are tested before the sides, which would otherwise claim them. The top
// corners have no code of their own and count as left or right. A point outside the window is not
// rejected but gets the code of the side it lies beyond.
THitCode HitTest(int px, int py, const TRect& w) {
    const int left = w.x + kSizingMargin;
    const int right = w.x + w.width - kSizingMargin;
    const int top = w.y + kSizingMargin;
    const int bottom = w.y + w.height - kSizingMargin;
    if (px <= left && py >= bottom) return HTBOTTOMLEFT;
    if (px >= right && py >= bottom) return HTBOTTOMRIGHT;
    if (px <= left) return HTLEFT;
    if (px >= right) return HTRIGHT;
    if (py <= top) return HTTOP;
    if (py >= bottom) return HTBOTTOM;
    return HTCAPTION;
}

TEdges EdgesOf(THitCode code) {
    TEdges e;
    switch (code) {
    case HTLEFT: e.left = true; break;
    case HTRIGHT: e.right = true; break;
    case HTTOP: e.top = true; break;
    case HTBOTTOM: e.bottom = true; break;
    case HTBOTTOMLEFT: e.bottom = e.left = true; break;
    case HTBOTTOMRIGHT: e.bottom = e.right = true; break;
    case HTCAPTION: break;
    }
    return e;
}

// `dx` and `dy` are measured from `start`, the window when the drag began, not from the previous
// step.
TRect ResizeByDrag(const TRect& start, TEdges edges, int dx, int dy) {
    // A region of at least 1 x 1 keeps every later size computation meaningful.
    const TRect smallest = FrameAroundRegion(TRect{0, 0, 1, 1});
    const TSpan across = DragSpan({start.x, start.width}, edges.left, edges.right, dx, smallest.width);
    const TSpan down = DragSpan({start.y, start.height}, edges.top, edges.bottom, dy, smallest.height);
    return TRect{across.start, down.start, across.length, down.length};
}

// Starting from the floor makes halves work below zero too: 2.5 gives 2, 3.5 gives 4, and -2.5 has
// floor -3, which is odd, so it gives -2. The rounded value must fit an int.
int RoundHalfEven(double value) {
    const double lower = std::floor(value);
    const double frac = value - lower;
    double result;
    if (frac > 0.5) result = lower + 1;
    else if (frac < 0.5) result = lower;
    else result = std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
    return static_cast<int>(result);
}

// ApplySizePreset reads these texts back, so a changed wording or number format needs a matching
// change there.
const std::vector<std::string>& SizePresetCaptions() {
    static const std::vector<std::string> captions = {
        "Full screen", "320 x 240", "400 x 300", "480 x 360", "640 x 360", "640 x 480", "800 x 480",
        "800 x 600", "1024 x 768", "1280 x 720", "", "Fit to 16:9", "Fit to 4:3"};
    return captions;
}

// Text that is no integer, or one outside the int range, gives the fallback.
int ParseIntOr(const std::string& text, int fallback) {
    return static_cast<int>(base::ParseInteger(base::Trim(text), INT_MIN, INT_MAX).value_or(fallback));
}

// The resulting width and height are those of the window, borders included, not of the region.
// `windowWidth` matters only to the two "Fit to" captions.
TPresetResult ApplySizePreset(const std::string& rawCaption, int windowWidth) {
    std::string caption;
    for (char c : rawCaption)
        if (c != '&') caption += c;
    caption = base::Trim(caption);

    TPresetResult r;
    if (base::SameText(caption, "Full Screen")) {
        r.kind = TPresetKind::FullScreen;
        r.width = kFullScreenBarWidth;
        r.height = kHeaderHeight;
        return r;
    }
    if (base::SameText(caption, "Fit to 16:9") || base::SameText(caption, "Fit to 4:3")) {
        const bool wide = base::SameText(caption, "Fit to 16:9");
        r.kind = wide ? TPresetKind::Fit16x9 : TPresetKind::Fit4x3;
        // The region keeps the window's width and takes the ratio's height.
        const int regionWidth = RegionOfFrame(TRect{0, 0, windowWidth, 0}).width;
        // A region 854 wide gives 480.375, so 480, at 16:9, and 640.5, so 640, at 4:3.
        const int regionHeight = RoundHalfEven(regionWidth * (wide ? 0.5625 : 0.75));
        r.width = windowWidth;
        r.height = FrameAroundRegion(TRect{0, 0, regionWidth, regionHeight}).height;
        return r;
    }
    // "A x B": A before the first "x", B the characters after the "x" and its blank.
    const size_t x = caption.find('x');
    std::string a, b;
    if (x != std::string::npos) {
        a = caption.substr(0, x);
        // For "640 x 480" the "x" is at 4 and the length is 9, so the tail is the last 3
        // characters. Signed arithmetic lets a caption ending in "x" give -1 and leave `b` empty.
        const long tail = static_cast<long>(caption.size()) - static_cast<long>(x) - 2;
        if (tail > 0) b = caption.substr(caption.size() - tail);
    } else if (caption.size() > 1) {
        b = caption.substr(1);
    }
    // A number that is missing or unreadable becomes 600, each side on its own.
    const TRect window = FrameAroundRegion(TRect{0, 0, ParseIntOr(a, 600), ParseIntOr(b, 600)});
    r.kind = TPresetKind::Size;
    r.width = window.width;
    r.height = window.height;
    return r;
}

std::string ResolutionText(int regionWidth, int regionHeight) {
    return std::to_string(regionWidth) + " x " + std::to_string(regionHeight);
}

// One group is laid out rightwards from the left edge, another leftwards from `W`, so each place
// must be set before those that build on it. Start, pause and resume share one place, as do full
// screen and restore.
THeaderPlaces ArrangeHeader(int W, const THeaderWidths& w) {
    THeaderPlaces p;
    p.findWnd = 5;
    p.fullScreen = p.findWnd + w.findWnd + 5;
    p.restore = p.fullScreen;
    p.resolution = p.restore + w.restore + 8;
    p.menu = W - w.menu - 5;
    p.stop = p.menu - 3 - w.stop;
    p.pause = p.stop - w.pause;
    p.start = p.pause;
    p.resume = p.pause;
    p.capture = p.start - w.capture;
    p.hint = (W - w.hint) / 2;
    p.recordInfo = (W - w.recordInfo) / 2;
    // The meter stands just left of the capture button, clear of the centred
    // progress at every frame width down to the full-screen bar.
    p.meter = p.capture - 6 - w.meter;
    p.soundNotice = p.resolution + w.resolution + 8;
    // The notice ends 8 short of the progress text, taken as flush right in its box. With the box
    // at 400, 200 wide, and text 120 wide, the text begins at 480; a notice placed at 300 gets
    // 172. Without room the width is 0.
    p.soundNoticeWidth = std::max(0, p.recordInfo + w.recordInfo - w.recordInfoText - 8 - p.soundNotice);
    return p;
}

// Three colours in a cycle; the third and any unknown value both lead to the first.
unsigned NextMarkerColor(unsigned color) {
    switch (color) {
    case 0xA07F3F: return 0x686A68;
    case 0x686A68: return 0x38CCF0;
    default: return 0xA07F3F;
    }
}

// The ring alone, without the header: its top lies `kHeaderHeight` below that of
// FrameAroundRegion, and the other three sides coincide.
TRect MarkerRectFor(const TRect& region) {
    return TRect{region.x - kRingWidth, region.y - kRingWidth, region.width + 2 * kRingWidth,
                 region.height + 2 * kRingWidth};
}

}  // namespace frame
