// The header's room for the sound level meter and the sound notice, at the widths a
// frame has: the meter keeps clear of the progress and of the buttons,
// the notice of the resolution and of the progress, down to a frame too narrow for
// a notice at all.
#include <gtest/gtest.h>

#include "app/FrameGeometry.h"

using namespace frame;

namespace {

constexpr int kProgressText = 115;  // "Recording[00:00:00]" at the header's font, about

struct TCase {
    const char* what;
    int width;
};

TEST(FrameHeaderSound, MeterAndNoticeKeepClearOfTheirNeighbours) {
    const TCase cases[] = {{"the fresh frame", kDesignWidth},
                           {"the full-screen bar", kFullScreenBarWidth},
                           {"a 1280-wide region", 1290}};
    for (const TCase& c : cases) {
        THeaderWidths w;
        w.recordInfoText = kProgressText;
        const THeaderPlaces p = ArrangeHeader(c.width, w);
        // Centred while all is well, at its label's right end beside a notice.
        const int progressEnd = p.recordInfo + w.recordInfo;
        const int progressStart = progressEnd - kProgressText;
        SCOPED_TRACE(c.what);
        EXPECT_GT(p.meter, progressEnd) << "right of the progress";
        EXPECT_LT(p.meter + w.meter, p.capture) << "left of the capture button";
        EXPECT_GT(p.soundNotice, p.resolution + w.resolution) << "right of the resolution";
        EXPECT_GT(p.soundNoticeWidth, 150) << "room for a notice";
        EXPECT_LT(p.soundNotice + p.soundNoticeWidth, progressStart) << "left of the progress";
    }
}

TEST(FrameHeaderSound, NoRoomMeansNoNotice) {
    THeaderWidths w;
    w.recordInfoText = kProgressText;
    // 240 wide: the progress, with its gap, reaches where a notice would begin.
    const THeaderPlaces p = ArrangeHeader(240, w);
    ASSERT_LE(p.recordInfo + w.recordInfo - kProgressText - 8, p.soundNotice);
    EXPECT_EQ(p.soundNoticeWidth, 0);
}

TEST(FrameHeaderSound, MeterFitsTheHeader) {
    EXPECT_GE(kHeaderMeterTop, 0);
    EXPECT_LE(kHeaderMeterTop + kHeaderMeterHeight, kHeaderHeight);
    EXPECT_EQ(kHeaderMeterTop, kHeaderHeight - kHeaderMeterTop - kHeaderMeterHeight) << "centred";
}

}  // namespace
