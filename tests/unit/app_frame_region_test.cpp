// The frame's region and the frame round a region: the one pair of rules the
// recorded region, the picker's snap, the size presets and the resize limit share.
#include <gtest/gtest.h>

#include "app/FrameGeometry.h"

namespace {

using base::TRect;

struct FrameCase {
    TRect window;  // the frame window on the screen
    TRect region;  // what it records: 5 in from each side, below the 20-pixel header
};

const FrameCase kCases[] = {
    {{0, 0, 702, 407}, {5, 25, 692, 377}},           // the fresh window
    {{95, 25, 810, 630}, {100, 50, 800, 600}},       // snapped round an 800 x 600 window
    {{-40, -30, 300, 200}, {-35, -5, 290, 170}},     // partly off the screen
    {{1500, 900, 11, 31}, {1505, 925, 1, 1}},        // the smallest frame
    {{0, 0, 600, 20}, {5, 25, 590, -10}},            // the full-screen bar: nothing inside
};

TEST(FrameRegion, TheRegionIsTheInsideOfTheRingBelowTheHeader) {
    for (const FrameCase& c : kCases)
        EXPECT_EQ(frame::RegionOfFrame(c.window), c.region) << c.window.width << "x" << c.window.height;
}

TEST(FrameRegion, TheFrameRoundARegionIsTheWindowWhoseRegionItIs) {
    for (const FrameCase& c : kCases) {
        EXPECT_EQ(frame::FrameAroundRegion(c.region), c.window) << c.region.width << "x" << c.region.height;
        EXPECT_EQ(frame::RegionOfFrame(frame::FrameAroundRegion(c.region)), c.region);
    }
}

TEST(FrameRegion, FullScreenRecordsThePrimaryScreenWhereverTheWindowIs) {
    const TRect screen{1920, 0, 1280, 1024};
    for (const FrameCase& c : kCases) {
        EXPECT_EQ(frame::RecordedRegion(c.window, true, screen), screen);
        EXPECT_EQ(frame::RecordedRegion(c.window, false, screen), c.region);
    }
}

TEST(FrameRegion, SizePresetsAndTheResizeLimitAreFramesRoundTheirRegion) {
    // "640 x 480" asks for a 640 x 480 region; the smallest drag leaves a 1 x 1 one.
    const frame::TPresetResult preset = frame::ApplySizePreset("640 x 480", 300);
    EXPECT_EQ(frame::RegionOfFrame(TRect{0, 0, preset.width, preset.height}), (TRect{5, 25, 640, 480}));
    frame::TEdges corner;
    corner.bottom = corner.right = true;
    const TRect smallest = frame::ResizeByDrag(TRect{0, 0, 702, 407}, corner, -5000, -5000);
    EXPECT_EQ(frame::RegionOfFrame(smallest), (TRect{5, 25, 1, 1}));
}

}  // namespace
