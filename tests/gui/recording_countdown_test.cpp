// The countdown window on a real X server: centred, see-through round the digits,
// red digits in the middle, counting down once a second to the start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <cstdlib>

#include "shell/FlagFrm.h"
#include "support/GuiTestSupport.h"
#include "support/TestDesktop.h"

namespace {

constexpr uint32_t kRootRgb = 0x2080C0;

void Spin(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// One QApplication on the test desktop's X display for the whole test program.
QApplication& EnsureWidgetApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "countdown_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

bool IsRed(uint32_t rgb) { return ((rgb >> 16) & 0xFF) > 180 && ((rgb >> 8) & 0xFF) < 80 && (rgb & 0xFF) < 80; }

}  // namespace

TEST(RecordingCountdownWindow, OnlyTheRedDigitsShow) {
    VISTREL_NEEDS_DISPLAY();
    EnsureWidgetApp();
    guitest::TDisplay display;
    display.SetRootColor(kRootRgb);

    int starts = 0;
    TfrmFlag flag(nullptr, "3", [&] { ++starts; });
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

TEST(RecordingCountdown, TicksShownAndStartMoment) {
    VISTREL_NEEDS_DISPLAY();
    EnsureWidgetApp();
    const struct {
        const char* delayed;
        const char* first;      // shown when the window opens
        int ticksUntilStart;    // timer ticks (seconds) until the recording starts
        const char* lastShown;  // text at the start
    } cases[] = {{"3", "3", 3, "0"}, {"1", "1", 1, "0"}, {"0", "0", 1, "-1"}, {"-5", "-5", 1, "-6"}, {"abc", "10", 10, "0"}};
    for (const auto& c : cases) {
        int starts = 0;
        TfrmFlag flag(nullptr, c.delayed, [&] { ++starts; });
        flag.SetFlagTye(1);
        EXPECT_EQ(flag.lbWaitTime()->text().toStdString(), c.first) << c.delayed;
        int ticks = 0;
        while (starts == 0 && ticks < 20) {
            flag.TimerTimer();
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticksUntilStart) << c.delayed;
        EXPECT_EQ(starts, 1) << c.delayed;
        EXPECT_FALSE(flag.Counting()) << c.delayed;
        EXPECT_EQ(flag.lbWaitTime()->text().toStdString(), c.lastShown) << c.delayed;
    }
}

TEST(RecordingCountdown, WindowSizePlaceAndFont) {
    VISTREL_NEEDS_DISPLAY();
    EnsureWidgetApp();
    TfrmFlag flag(nullptr, "5", [] {});
    EXPECT_EQ(flag.width(), 155);
    EXPECT_EQ(flag.height(), 100);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(flag.x(), screen.x() + (screen.width() - 155) / 2);
    EXPECT_EQ(flag.y(), screen.y() + (screen.height() - 100) / 2);
    EXPECT_TRUE(flag.lbWaitTime()->font().bold());
    EXPECT_EQ(flag.lbWaitTime()->font().pixelSize(), 48);
    EXPECT_EQ(flag.lbWaitTime()->text(), QStringLiteral("5"));
    EXPECT_TRUE(flag.Counting());
    EXPECT_EQ(flag.Timer()->interval(), 1000);
    EXPECT_TRUE(flag.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flag.windowFlags() & Qt::FramelessWindowHint);
}

TEST(RecordingCountdown, RealTimerStartsAfterAboutOneSecond) {
    VISTREL_NEEDS_DISPLAY();
    EnsureWidgetApp();
    int starts = 0;
    QElapsedTimer clock;
    qint64 startedAfter = -1;
    TfrmFlag flag(nullptr, "1", [&] {
        ++starts;
        startedAfter = clock.elapsed();
    });
    flag.SetFlagTye(1);
    clock.start();
    while (clock.elapsed() < 4000 && starts == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(starts, 1);
    EXPECT_GE(startedAfter, 800);
    EXPECT_LE(startedAfter, 2500);
}
