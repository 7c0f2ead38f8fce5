#pragma once
// The recording frame's geometry as plain functions, its one home: the header and
// the ring round the recorded region, the region of a frame window and the frame
// round a region, hit rules of the ring, size presets of the size menu, the header
// layout and the resolution text. The window code (the frame, the picker's snap,
// the region marker) only applies what these return, so every number here can be
// checked without a display.
#include <string>
#include <vector>

#include "base/Rect.h"

namespace frame {

inline constexpr int kHeaderHeight = 20;  // the frame's header bar
inline constexpr int kRingWidth = 5;      // the ring round the recorded region
inline constexpr int kDesignWidth = 702;
inline constexpr int kDesignHeight = 407;
inline constexpr int kFullScreenBarWidth = 600;
inline constexpr int kRestoreWidth = 610;   // a 600 x 480 region
inline constexpr int kRestoreHeight = 510;
inline constexpr int kSizingMargin = 15;    // both bounds inclusive
inline constexpr int kHintMinRegionHeight = 200;
// The sound level meter of the header: its size and its top, centred in the bar.
inline constexpr int kHeaderMeterWidth = 44;
inline constexpr int kHeaderMeterHeight = 8;
inline constexpr int kHeaderMeterTop = (kHeaderHeight - kHeaderMeterHeight) / 2;
// Colours are written as 0x00BBGGRR, blue in the high byte (so 0xA07F3F is red 63,
// green 127, blue 160); ToRgb turns one into 0xRRGGBB for Qt.
inline constexpr unsigned kRingColor = 0xA07F3F;
inline constexpr unsigned kKeyColor = 0x22353E;
inline constexpr unsigned ToRgb(unsigned bgr) {
    return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
}

// The recorded region of a frame window at `window`: the inside of its ring, below
// the header.
base::TRect RegionOfFrame(const base::TRect& window);
// The frame window whose recorded region is exactly `region`: RegionOfFrame's
// inverse.
base::TRect FrameAroundRegion(const base::TRect& region);
// What is recorded: the primary screen in full-screen mode, otherwise the region
// of the main window's rectangle `window`.
base::TRect RecordedRegion(const base::TRect& window, bool fullScreen, const base::TRect& primaryScreen);

// Where a point of the frame lies, for moving and sizing. The numbers are fixed,
// so a code in a log line and one in a test mean the same part.
enum THitCode {
    HTCAPTION = 2,
    HTLEFT = 10,
    HTRIGHT = 11,
    HTTOP = 12,
    HTBOTTOM = 15,
    HTBOTTOMLEFT = 16,
    HTBOTTOMRIGHT = 17,
};

// The rule table for a pointer at (px, py) over a window at (L, T, W, H), all in
// screen pixels. The top corners never size diagonally.
THitCode HitTest(int px, int py, const base::TRect& window);

// Which window edges a hit code drags (none for HTCAPTION).
struct TEdges {
    bool left = false, right = false, top = false, bottom = false;
    bool any() const { return left || right || top || bottom; }
};
TEdges EdgesOf(THitCode code);

// The window rectangle after dragging `edges` by (dx, dy) from `start`; the
// opposite edges stay put and the recorded region never shrinks below 1 x 1.
base::TRect ResizeByDrag(const base::TRect& start, TEdges edges, int dx, int dy);

// Nearest integer, an exact half to the even neighbour (562.5 -> 562, 337.5 -> 338).
int RoundHalfEven(double value);

// The captions of the size menu in menu order; an empty text is the separator.
const std::vector<std::string>& SizePresetCaptions();

enum class TPresetKind { FullScreen, Fit16x9, Fit4x3, Size };

struct TPresetResult {
    TPresetKind kind = TPresetKind::Size;
    int width = 0;   // new window size (for FullScreen: the bar)
    int height = 0;
};

// What a size menu item does to a window of width W (the caption may carry "&"
// accelerator marks and blanks). The window keeps its top-left corner.
TPresetResult ApplySizePreset(const std::string& caption, int windowWidth);

// The number in `text`, blanks around it ignored: an optional sign and decimal
// digits within the range of int. `fallback` when the text is anything else.
int ParseIntOr(const std::string& text, int fallback);

// The recorded region's size as the resolution label shows it: "692 x 377".
std::string ResolutionText(int regionWidth, int regionHeight);

// Widths of the header controls as they stand; x positions come back.
// recordInfoText is the width of the progress text inside its (wider) label:
// while a sound notice shows, the progress stands at its label's right end and the
// notice takes the room between the resolution and the progress.
struct THeaderWidths {
    int findWnd = 20, fullScreen = 20, restore = 20, resolution = 60;
    int menu = 20, stop = 29, pause = 20, start = 48, resume = 20, capture = 20;
    int hint = 200, recordInfo = 241;
    int meter = kHeaderMeterWidth, recordInfoText = 0;
};
struct THeaderPlaces {
    int findWnd = 0, fullScreen = 0, restore = 0, resolution = 0;
    int menu = 0, stop = 0, pause = 0, start = 0, resume = 0, capture = 0;
    int hint = 0, recordInfo = 0;
    int meter = 0;
    int soundNotice = 0, soundNoticeWidth = 0;  // 0 wide when there is no room
};
THeaderPlaces ArrangeHeader(int windowWidth, const THeaderWidths& widths);

// The region marker's colour cycle: A07F3F -> 686A68 -> 38CCF0 -> A07F3F; any
// other value starts the cycle again.
unsigned NextMarkerColor(unsigned color);

// The marker window's rectangle for a recorded region: its 5-pixel ring lies just
// outside the region, so our own grabs never see it.
base::TRect MarkerRectFor(const base::TRect& region);

}  // namespace frame
