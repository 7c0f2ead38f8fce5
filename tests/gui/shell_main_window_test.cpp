// The main window in process on Qt's offscreen platform: its controls, menus and
// their captions, the start-up state, the header layout, hints, and the frame
// commands (full screen, restore, size presets). Pixels and real input are the
// business of the tests that drive bin/vistrel on the X server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <filesystem>
#include <fstream>
#include <memory>

#include "shell/CaptureForm.h"
#include "shell/ImageButton.h"
#include "platform/Platform.h"
#include "shell/frmMain.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;

namespace {

// One QApplication serves the whole suite, because Qt allows only one per process, while each test
// gets a new TFrmMain, so no test sees the frame size, hints or control states another left
// behind. The static members are shared by the suite; `w` belongs to the single test.
class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Never the real home: the settings land in a temp folder.
        char tmpl[] = "/tmp/vistrel-mainwnd.XXXXXX";
        // mkdtemp writes the final name over the X's in place, so the template has to be a
        // writable array and not a pointer to a literal.
        home = mkdtemp(tmpl);
        fs::create_directories(home + "/.config/corvane");
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before any window is built. The output folder lies inside the temp home and goes with it
        // at tear-down.
        std::ofstream(home + "/.config/corvane/Options.ini")
            << "[Options]\noutputfolder=" << home << "/out\n";
        // The environment has to be complete before the QApplication is constructed: Qt picks its
        // platform plugin there and does not look at QT_QPA_PLATFORM again.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so these
        // are static; locals would dangle once this function returns.
        static int argc = 1;
        static char name[] = "shell_main_window_test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // The last test's TearDown has already destroyed its window here, as it must: a QWidget
        // may not outlive the QApplication.
        delete app;
        app = nullptr;
        fs::remove_all(home);
    }
    void SetUp() override {
        w = std::make_unique<TFrmMain>();
        w->show();
        // Runs the events that show() queued, so tests start from a window that has been laid out.
        QApplication::processEvents();
    }
    void TearDown() override { w.reset(); }

    // Separators become "-", so one list comparison covers both the order and the grouping of a
    // menu.
    static QStringList Captions(QMenu* m) {
        QStringList c;
        for (QAction* a : m->actions()) c << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return c;
    }

    static inline std::string home;
    static inline QApplication* app = nullptr;
    std::unique_ptr<TFrmMain> w;
};

TEST_F(MainWindowTest, StartUpState) {
    EXPECT_EQ(w->width(), 702);
    EXPECT_EQ(w->height(), 407);
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Vistrel Desk"));
    // The region is the window less 10 in width and 30 in height: 702 - 10 = 692 and 407 - 30 =
    // 377. The same sums hold for the window sizes in the tests below.
    EXPECT_EQ(w->lbResolution->text(), QStringLiteral("692 x 377"));
    EXPECT_FALSE(w->bRecord());
    EXPECT_FALSE(w->bFullScreen);
    EXPECT_TRUE(w->btnStart->isVisible());
    EXPECT_FALSE(w->btnPause->isVisible());
    EXPECT_FALSE(w->btnResume->isVisible());
    EXPECT_FALSE(w->btnStop->isVisible());
    EXPECT_FALSE(w->btnRestore->isVisible());
    EXPECT_TRUE(w->btnFullScreen->isVisible());
    EXPECT_FALSE(w->lbRecordInfo->isVisible());
    EXPECT_TRUE(w->ItemStart->isEnabled());
    EXPECT_FALSE(w->itemPause->isEnabled());
    EXPECT_FALSE(w->itemStop->isEnabled());
    EXPECT_FALSE(w->TrayIcon->isVisible());
    ASSERT_NE(w->frmCapture, nullptr);
    EXPECT_FALSE(w->frmCapture->isVisible());
    ASSERT_EQ(w->ImageList.size(), 5u);
    for (const QIcon& i : w->ImageList) EXPECT_FALSE(i.isNull());
    // The hole is cut out of the window.
    EXPECT_FALSE(w->mask().contains(QPoint(350, 200)));
    // x = 2 lies in the 5 pixel left border and y = 10 in the header; both must stay part of the
    // window around the hole.
    EXPECT_TRUE(w->mask().contains(QPoint(2, 200)));
    EXPECT_TRUE(w->mask().contains(QPoint(350, 10)));
}

TEST_F(MainWindowTest, ButtonSizesAndHeaderPlacesAt702) {
    // Hidden controls have a geometry too, so alternatives that share a place, such as btnPause
    // and btnResume at 625, are checked together. The hint and record labels are centred: (702 -
    // 200) / 2 = 251, and (702 - 241) / 2 = 230.5, cut to 230.
    struct Place {
        QWidget* widget;
        int x, y, width, height;
    } places[] = {
        {w->btnFindWnd, 5, 0, 20, 18},   {w->btnFullScreen, 30, 0, 20, 18}, {w->btnRestore, 30, 0, 20, 18},
        {w->lbResolution, 58, 3, 60, 14}, {w->btnMenu, 677, 0, 20, 18},     {w->btnStop, 645, 1, 29, 18},
        {w->btnPause, 625, 1, 20, 18},    {w->btnStart, 625, 0, 48, 20},    {w->btnResume, 625, 1, 20, 18},
        {w->btnCapture, 605, 1, 20, 18},  {w->lbHint, 251, 3, 200, 15},     {w->lbRecordInfo, 230, 3, 241, 15},
    };
    for (const Place& p : places)
        EXPECT_EQ(p.widget->geometry(), QRect(p.x, p.y, p.width, p.height)) << p.widget->objectName().toStdString();
}

TEST_F(MainWindowTest, MainMenuItemsInOrder) {
    const QStringList expected = {"Hide", "Restore", "-", "Setting", "Open output folder", "-", "Problem Recorder",
                                  "-", "Record\tCtrl+F5", "Pause\tCtrl+F6", "Stop", "-", "Home ", "Help", "-",
                                  "About", "-", "Exit"};
    EXPECT_EQ(Captions(w->PopupMenu), expected);
    // Runs parallel to the captions above, so each "-" there has its N name here: the first, at
    // index 2, is N7. The blank at the end of "Home " is part of the expected caption.
    const QStringList names = {"ItemHide", "ItemRestore", "N7", "ItemSetting", "ItemOpenOutput", "N6",
                               "ItemPSR", "N8", "ItemStart", "itemPause", "itemStop", "N3", "ItemHome",
                               "ItemHelp", "N2", "ItemAbout", "N4", "ItemExit"};
    QStringList got;
    for (QAction* a : w->PopupMenu->actions()) got << a->objectName();
    EXPECT_EQ(got, names);
    EXPECT_EQ(Captions(w->PopupMenuRS),
              (QStringList{"Full screen", "320 x 240", "400 x 300", "480 x 360", "640 x 360", "640 x 480",
                           "800 x 480", "800 x 600", "1024 x 768", "1280 x 720", "-", "Fit to 16:9",
                           "Fit to 4:3"}));
}

TEST_F(MainWindowTest, HintsFollowThePointer) {
    w->ShowRecordInfo("Recording[00:00:07]");
    // The handlers are called directly, so no pointer has to move. The hint covers the recording
    // text, and leaving the button must bring that text back unchanged.
    w->ButtonMouseEnter(w->btnPause);
    EXPECT_EQ(w->lbHint->text(), QStringLiteral("Pause"));
    EXPECT_TRUE(w->lbHint->isVisible());
    EXPECT_FALSE(w->lbRecordInfo->isVisible());
    w->ButtonMouseLeave(w->btnPause);
    w->ButtonMouseEnter(w->btnResume);
    EXPECT_EQ(w->lbHint->text(), QStringLiteral("Resume"));
    w->ButtonMouseLeave(w->btnResume);
    EXPECT_FALSE(w->lbHint->isVisible());
    EXPECT_EQ(w->lbHint->text(), QStringLiteral(" "));
    EXPECT_TRUE(w->lbRecordInfo->isVisible());
    EXPECT_EQ(w->lbRecordInfo->text(), QStringLiteral("Recording[00:00:07]"));

    const std::pair<TImageButton*, const char*> hints[] = {
        {w->btnFindWnd, "Capture window"}, {w->btnFullScreen, "Full screen"}, {w->btnRestore, "Restore"},
        {w->btnCapture, "Capture Screen"}, {w->btnStart, "Start record"},     {w->btnStop, "Stop"},
        {w->btnMenu, "Main Menu"}};
    for (const auto& [button, hint] : hints) {
        // No leave comes between the buttons, so each enter has to replace the hint before it.
        w->ButtonMouseEnter(button);
        EXPECT_EQ(w->lbHint->text(), QString::fromLatin1(hint));
    }
}

TEST_F(MainWindowTest, StartNoticeStaysInTheHintPlaceWhileIdle) {
    const std::string notice = "Logo not added: the logo file \"/nowhere/logo.png\" does not exist.";
    w->ShowNotice(notice);
    EXPECT_TRUE(w->lbHint->isVisible());
    EXPECT_FALSE(w->lbRecordInfo->isVisible());
    EXPECT_EQ(w->lbHint->text().toStdString(), notice);
    // A button's hint takes the place only while the pointer is over the button.
    w->ButtonMouseEnter(w->btnStart);
    EXPECT_EQ(w->lbHint->text(), QStringLiteral("Start record"));
    w->ButtonMouseLeave(w->btnStart);
    EXPECT_EQ(w->lbHint->text().toStdString(), notice);
    // The next start clears it.
    w->ShowNotice("");
    // With the notice emptied, leaving the button has no text to fall back on, so the label must
    // hide.
    w->ButtonMouseLeave(w->btnStart);
    EXPECT_FALSE(w->lbHint->isVisible());
}

TEST_F(MainWindowTest, FullScreenRestoreAndPresets) {
    VISTREL_NEEDS_DISPLAY();
    const QPoint corner = w->pos();
    w->btnFullScreenClick();
    EXPECT_TRUE(w->bFullScreen);
    // Only the header bar is left, without borders or a region below it.
    EXPECT_EQ(w->size(), QSize(600, 20));
    EXPECT_EQ(w->pos(), corner);
    EXPECT_TRUE(w->btnRestore->isVisible());
    EXPECT_FALSE(w->btnFullScreen->isVisible());
    EXPECT_TRUE(w->mask().isEmpty());  // the whole bar shows
    // Full screen is the X server's primary screen, whatever screen Qt draws on.
    std::string error;
    const std::unique_ptr<platform::IScreenGrab> display = platform::MakeScreenGrab(nullptr, &error);
    ASSERT_TRUE(display) << error;
    const base::TRect screen = display->PrimaryMonitorRect();
    EXPECT_EQ(w->lbResolution->text(), QStringLiteral("%1 x %2").arg(screen.width).arg(screen.height));

    // A preset in full-screen mode returns to windowed mode; Restore stays shown.
    QAction* preset = nullptr;
    for (QAction* a : w->PopupMenuRS->actions())
        if (a->text() == QLatin1String("640 x 480")) preset = a;
    // The entry is looked up by its caption, so a renamed preset stops the test here instead of
    // calling trigger() on null.
    ASSERT_NE(preset, nullptr);
    preset->trigger();
    EXPECT_FALSE(w->bFullScreen);
    EXPECT_EQ(w->size(), QSize(650, 510));
    EXPECT_EQ(w->pos(), corner);
    EXPECT_EQ(w->lbResolution->text(), QStringLiteral("640 x 480"));
    EXPECT_TRUE(w->btnRestore->isVisible());
    EXPECT_FALSE(w->btnFullScreen->isVisible());

    // Restore goes to a fixed 600 x 480 region, not to an earlier size: 600 + 10 = 610 and 480 +
    // 30 = 510.
    w->btnRestoreClick();
    EXPECT_EQ(w->size(), QSize(610, 510));
    EXPECT_EQ(w->lbResolution->text(), QStringLiteral("600 x 480"));
    EXPECT_TRUE(w->btnFullScreen->isVisible());
    EXPECT_FALSE(w->btnRestore->isVisible());

    for (QAction* a : w->PopupMenuRS->actions())
        if (a->text() == QLatin1String("Fit to 16:9")) a->trigger();
    EXPECT_EQ(w->size(), QSize(610, 338 + 30));  // 600 * 0.5625 = 337.5 -> 338

    // A short region hides the hint label; the resolution label stays.
    for (QAction* a : w->PopupMenuRS->actions())
        if (a->text() == QLatin1String("320 x 240")) a->trigger();
    EXPECT_TRUE(w->lbHint->isVisible());
    // Gives a region of 390 x 199. The hint label still showed at a height of 240, so the height
    // at which it disappears lies between the two.
    w->setGeometry(w->x(), w->y(), 400, 199 + 30);
    EXPECT_FALSE(w->lbHint->isVisible());
    EXPECT_TRUE(w->lbResolution->isVisible());
    EXPECT_EQ(w->lbResolution->text(), QStringLiteral("390 x 199"));
}

TEST_F(MainWindowTest, MenuRestoreResetsTheFrameWhileShown) {
    w->btnFullScreenClick();
    // The window starts at 702 x 407 here, yet ends at the same 610 x 510 that btnRestoreClick
    // gives.
    w->ItemRestore->trigger();
    EXPECT_FALSE(w->bFullScreen);
    EXPECT_EQ(w->size(), QSize(610, 510));
}

TEST_F(MainWindowTest, RecordingControlStatesReachTheControls) {
    // The states are computed for a given record state and handed to the window, so no recording
    // has to run.
    recording::TControlStates s = recording::ControlStatesFor(recording::TRecordState::Paused);
    w->ApplyControlStates(s);
    EXPECT_FALSE(w->btnStart->isVisible());
    EXPECT_TRUE(w->btnResume->isVisible());
    EXPECT_TRUE(w->btnStop->isVisible());
    EXPECT_FALSE(w->btnFullScreen->isEnabled());
    EXPECT_FALSE(w->btnFindWnd->isEnabled());
    EXPECT_EQ(w->itemPause->text(), QStringLiteral("Resume\tCtrl+F6"));
    EXPECT_TRUE(w->itemStop->isEnabled());
    // Going back to Idle must also undo the "Resume" caption, since one menu item serves both
    // pausing and resuming.
    w->ApplyControlStates(recording::ControlStatesFor(recording::TRecordState::Idle));
    EXPECT_TRUE(w->btnStart->isVisible());
    EXPECT_EQ(w->itemPause->text(), QStringLiteral("Pause\tCtrl+F6"));
    EXPECT_FALSE(w->itemPause->isEnabled());
}

TEST_F(MainWindowTest, MarkerRingsTheRegionFromOutside) {
    const base::TRect region = w->RecordRegion();
    w->PlaceRegionMarker(region);
    EXPECT_FALSE(w->frmCapture->isVisible());
    // The ring is 5 pixels wide on each side, so a 692 x 377 region gets a 702 x 387 marker.
    EXPECT_EQ(w->frmCapture->geometry(), QRect(region.x - 5, region.y - 5, region.width + 10, region.height + 10));
    // In the marker's own coordinates (5, 5) is the region's first pixel, which must be cut out so
    // that the ring covers nothing of the region; (4, 5) is the ring's innermost column.
    EXPECT_FALSE(w->frmCapture->mask().contains(QPoint(5, 5)));
    EXPECT_TRUE(w->frmCapture->mask().contains(QPoint(4, 5)));
    const unsigned before = w->frmCapture->penColor();
    // Calls the timer's handler directly instead of waiting 500 ms for a tick; each tick has to
    // change the colour for the ring to blink.
    w->frmCapture->TimerTimer();
    EXPECT_NE(w->frmCapture->penColor(), before);
    EXPECT_EQ(w->frmCapture->Timer.interval(), 500);
    EXPECT_TRUE(w->frmCapture->Timer.isActive());
}

}  // namespace
