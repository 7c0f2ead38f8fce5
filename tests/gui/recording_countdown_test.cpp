// The countdown window on a real X server: centred, see-through round the digits,
// red digits in the middle, counting down once a second.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>

#include <cstdlib>

#include "recording/FlagFrm.h"
#include "support/GuiTestSupport.h"
#include "support/RecordingTestSupport.h"

namespace {

constexpr uint32_t kRootRgb = 0x2080C0;

void Spin(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool IsRed(uint32_t rgb) { return ((rgb >> 16) & 0xFF) > 180 && ((rgb >> 8) & 0xFF) < 80 && (rgb & 0xFF) < 80; }

}  // namespace

TEST(RecordingCountdownWindow, OnlyTheRedDigitsShow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop (scripts/test-env.sh)";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    recordingtest::EnsureApp();
    guitest::TDisplay display;
    display.SetRootColor(kRootRgb);

    int starts = 0;
    recording::TfrmFlag flag(nullptr, "3", [&] { ++starts; });
    flag.SetFlagTye(1);
    flag.show();
    Spin(400);

    const guitest::TRectI area{(display.Width() - 155) / 2, (display.Height() - 100) / 2, 155, 100};
    const std::vector<uint32_t> pixels = display.Pixels(area);
    ASSERT_EQ(pixels.size(), 155u * 100u);
    int red = 0, root = 0, other = 0;
    for (uint32_t rgb : pixels) {
        if (IsRed(rgb)) ++red;
        else if (rgb == kRootRgb) ++root;
        else ++other;
    }
    EXPECT_GT(red, 150) << "the digit shows in red";
    EXPECT_GT(root, 155 * 100 * 7 / 10) << "the rest is see-through";
    // Nothing of the key colour (62, 53, 34) remains visible.
    int key = 0, firstKey = -1;
    for (size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] == 0x3E3522u) {
            if (firstKey < 0) firstKey = static_cast<int>(i);
            ++key;
        }
    EXPECT_EQ(key, 0) << "first at x=" << firstKey % 155 << " y=" << firstKey / 155 << " red=" << red
                      << " root=" << root << " other=" << other;
    // The corners show what lies beneath.
    EXPECT_EQ(pixels.front(), kRootRgb);
    EXPECT_EQ(pixels.back(), kRootRgb);
    EXPECT_EQ(flag.lbWaitTime()->text(), QStringLiteral("3"));

    Spin(1300);
    EXPECT_EQ(flag.lbWaitTime()->text(), QStringLiteral("2")) << "one step a second";
    EXPECT_EQ(starts, 0);
}
