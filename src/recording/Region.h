#pragma once
// The recorded region: the inside of the frame's ring, or the whole primary screen
// in full-screen mode. Screenshots, the region marker and the recording profile all
// take the region from here.
namespace recording {

struct TRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const TRect&) const = default;
};

inline constexpr int kHeaderHeight = 20;  // the frame's header bar
inline constexpr int kRingWidth = 5;      // the ring round the recorded region

// window: the main window's rectangle on screen; primaryScreen: the primary screen's.
inline TRect RecordedRegion(const TRect& window, bool fullScreen, const TRect& primaryScreen) {
    if (fullScreen) return primaryScreen;
    return TRect{window.x + kRingWidth, window.y + kHeaderHeight + kRingWidth,
                 window.width - 2 * kRingWidth, window.height - kHeaderHeight - 2 * kRingWidth};
}

}  // namespace recording
