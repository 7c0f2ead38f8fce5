// The frame's geometry rules, checked without a window.
#include <gtest/gtest.h>

#include "app/FrameGeometry.h"

using namespace frame;
using base::TRect;

namespace {

struct HitCase {
    int px, py;
    THitCode expected;
};

// Window at (100, 200), 702 x 407: right edge x = 802, bottom y = 607.
const TRect kWindow{100, 200, 702, 407};

TEST(FrameHitTest, RuleTableAtTheMarginEdges) {
    const HitCase cases[] = {
        {115, 592, HTBOTTOMLEFT},   // 15 inside the left edge, 15 above the bottom
        {116, 592, HTBOTTOM},       // 16 inside the left edge, still at the bottom
        {115, 591, HTLEFT},         // 16 above the bottom: plain left
        {116, 400, HTCAPTION},      // 16 inside the left edge, away from the bottom: move
        {787, 592, HTBOTTOMRIGHT},  // 15 inside the right edge, at the bottom
        {786, 592, HTBOTTOM},
        {787, 400, HTRIGHT},
        {786, 400, HTCAPTION},
        {400, 215, HTTOP},          // 15 below the top
        {400, 216, HTCAPTION},
        {105, 205, HTLEFT},         // top-left corner: never diagonal
        {797, 205, HTRIGHT},        // top-right corner: never diagonal
        {400, 607, HTBOTTOM},
        {400, 226, HTCAPTION},      // the band just below the header
    };
    for (const HitCase& c : cases)
        EXPECT_EQ(HitTest(c.px, c.py, kWindow), c.expected) << "at " << c.px << "," << c.py;
}

TEST(FrameHitTest, EdgesOfEachCode) {
    EXPECT_FALSE(EdgesOf(HTCAPTION).any());
    const TEdges bl = EdgesOf(HTBOTTOMLEFT);
    EXPECT_TRUE(bl.bottom && bl.left && !bl.right && !bl.top);
    const TEdges r = EdgesOf(HTRIGHT);
    EXPECT_TRUE(r.right && !r.left && !r.bottom && !r.top);
}

TEST(FrameResize, DragKeepsOppositeEdgesAndALeastRegion) {
    TEdges left;
    left.left = true;
    EXPECT_EQ(ResizeByDrag(kWindow, left, -50, 0), (TRect{50, 200, 752, 407}));
    // Dragging the left edge past the right one stops at a 1-pixel region.
    EXPECT_EQ(ResizeByDrag(kWindow, left, 2000, 0), (TRect{802 - 11, 200, 11, 407}));
    TEdges br;
    br.bottom = br.right = true;
    EXPECT_EQ(ResizeByDrag(kWindow, br, 10, -20), (TRect{100, 200, 712, 387}));
    EXPECT_EQ(ResizeByDrag(kWindow, br, -5000, -5000), (TRect{100, 200, 11, 31}));
}

TEST(FrameRounding, HalfGoesToEven) {
    EXPECT_EQ(RoundHalfEven(562.5), 562);
    EXPECT_EQ(RoundHalfEven(337.5), 338);
    EXPECT_EQ(RoundHalfEven(2.4999), 2);
    EXPECT_EQ(RoundHalfEven(2.5001), 3);
    EXPECT_EQ(RoundHalfEven(0.5), 0);
    EXPECT_EQ(RoundHalfEven(1.5), 2);
}

struct PresetCase {
    const char* caption;
    int windowWidth;
    TPresetKind kind;
    int width, height;
};

TEST(FrameSizePresets, EveryMenuCaptionAndTheFits) {
    const PresetCase cases[] = {
        {"Full screen", 702, TPresetKind::FullScreen, 600, 20},
        {"&Full Screen", 702, TPresetKind::FullScreen, 600, 20},
        {"320 x 240", 702, TPresetKind::Size, 330, 270},
        {"400 x 300", 702, TPresetKind::Size, 410, 330},
        {"480 x 360", 702, TPresetKind::Size, 490, 390},
        {"640 x 360", 702, TPresetKind::Size, 650, 390},
        {"640 x 480", 702, TPresetKind::Size, 650, 510},
        {"&640 x 480", 702, TPresetKind::Size, 650, 510},
        {"800 x 480", 702, TPresetKind::Size, 810, 510},
        {"800 x 600", 702, TPresetKind::Size, 810, 630},
        {"1024 x 768", 702, TPresetKind::Size, 1034, 798},
        {"1&280 x 720", 702, TPresetKind::Size, 1290, 750},
        {"Fit to 16:9", 1010, TPresetKind::Fit16x9, 1010, 562 + 30},  // 562.5 -> 562
        {"Fit to 16:9", 610, TPresetKind::Fit16x9, 610, 338 + 30},    // 337.5 -> 338
        {"fit to 4:3", 702, TPresetKind::Fit4x3, 702, 519 + 30},      // 692 * 0.75 = 519
        {"Fit to 4:3", 12, TPresetKind::Fit4x3, 12, 2 + 30},          // 1.5 -> 2
        {"abc x def", 702, TPresetKind::Size, 610, 630},              // not numbers: 600
    };
    for (const PresetCase& c : cases) {
        const TPresetResult r = ApplySizePreset(c.caption, c.windowWidth);
        EXPECT_EQ(r.kind, c.kind) << c.caption;
        EXPECT_EQ(r.width, c.width) << c.caption;
        EXPECT_EQ(r.height, c.height) << c.caption;
    }
}

TEST(FrameSizePresets, MenuOrder) {
    const auto& c = SizePresetCaptions();
    ASSERT_EQ(c.size(), 13u);
    EXPECT_EQ(c.front(), "Full screen");
    EXPECT_EQ(c[9], "1280 x 720");
    EXPECT_EQ(c[10], "");
    EXPECT_EQ(c.back(), "Fit to 4:3");
}

TEST(FrameParse, DecimalOrFallback) {
    EXPECT_EQ(ParseIntOr(" 640 ", 600), 640);
    EXPECT_EQ(ParseIntOr("-5", 600), -5);
    EXPECT_EQ(ParseIntOr("", 600), 600);
    EXPECT_EQ(ParseIntOr("12a", 600), 600);
    EXPECT_EQ(ParseIntOr("99999999999", 600), 600);
}

TEST(FrameHeader, PositionsAt702) {
    const THeaderPlaces p = ArrangeHeader(702, THeaderWidths{});
    EXPECT_EQ(p.findWnd, 5);
    EXPECT_EQ(p.fullScreen, 30);
    EXPECT_EQ(p.restore, 30);
    EXPECT_EQ(p.resolution, 58);
    EXPECT_EQ(p.menu, 677);
    EXPECT_EQ(p.stop, 645);
    EXPECT_EQ(p.pause, 625);
    EXPECT_EQ(p.start, 625);
    EXPECT_EQ(p.resume, 625);
    EXPECT_EQ(p.capture, 605);
    EXPECT_EQ(p.hint, 251);
    EXPECT_EQ(p.recordInfo, 230);
}

TEST(FrameHeader, CentreTruncatesTowardZero) {
    // A bar narrower than the hint label puts it at a negative x, truncated toward zero.
    const THeaderPlaces p = ArrangeHeader(199, THeaderWidths{});
    EXPECT_EQ(p.hint, 0);         // -1 / 2
    EXPECT_EQ(p.recordInfo, -21); // -42 / 2
}

TEST(FrameText, ResolutionOfTheFreshWindow) {
    const TRect region = RegionOfFrame(TRect{0, 0, kDesignWidth, kDesignHeight});
    EXPECT_EQ(ResolutionText(region.width, region.height), "692 x 377");
}

TEST(FrameMarker, ColourCycleAndPlacement) {
    unsigned c = kRingColor;
    c = NextMarkerColor(c);
    EXPECT_EQ(c, 0x686A68u);
    c = NextMarkerColor(c);
    EXPECT_EQ(c, 0x38CCF0u);
    c = NextMarkerColor(c);
    EXPECT_EQ(c, 0xA07F3Fu);
    EXPECT_EQ(NextMarkerColor(0x123456), 0xA07F3Fu);
    EXPECT_EQ(ToRgb(kRingColor), 0x3F7FA0u);  // red 63, green 127, blue 160

    const TRect region{105, 225, 640, 480};
    const TRect marker = MarkerRectFor(region);
    EXPECT_EQ(marker, (TRect{100, 220, 650, 490}));
    // The ring's inside is exactly the region.
    EXPECT_EQ(marker.x + kRingWidth, region.x);
    EXPECT_EQ(marker.y + marker.height - kRingWidth, region.y + region.height);
}

}  // namespace
