// The Preferences and About dialogs, opened from the main menu on the X server
// with real pointer clicks and key presses (xdotool), as a user does. The main
// window runs in this process, so the test can find where each control is and
// read what a dialog shows; the input itself goes through X like anyone else's.
//
// The Qt side only runs its event loop (the dialogs run their own, nested); the
// user's steps run in a second thread and look at widgets through OnGui.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QWindow>
#include <filesystem>
#include <utility>

#include "settings/Options.h"
#include "shell/ImageButton.h"
#include "shell/OptionsDlg.h"
#include "shell/ProductAbout.h"
#include "shell/frmMain.h"
#include "support/InProcessShell.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Drives the real Preferences and About dialogs over a main window that lives in the test's own
// process. A test first starts the window, mostly with chosen lines in the settings file, then
// passes the user's steps to RunUser, which plays them from a second thread. Inside those steps
// widgets are read through OnGui or WaitOnGui, and each dialog is closed and waited for before the
// steps end. What must outlast a dialog, such as the settings file, the menu text and the window
// flags, is mostly checked after RunUser has returned.
class DialogTest : public guitest::TInProcessShellTest {
protected:
    // Runs once for the whole suite, so its tests share one application. The display is checked
    // here as well because suite set-up runs before any test body gets to state that it needs one.
    static void SetUpTestSuite() {
        if (testdesktop::HasDisplay()) StartApplication("shell_dialogs_test");
    }
    static void TearDownTestSuite() { StopApplication(); }
};

TEST_F(DialogTest, PreferencesOpenOnGeneralCentredOverTheMainWindow) {
    VISTREL_NEEDS_DISPLAY();
    Start();
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        OnGui([&] {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Preferences"));
            EXPECT_EQ(d->size(), QSize(543, 336));
            // QRect::center() rounds to whole pixels, so a difference of one pixel along one axis
            // is let through; one pixel along both gives a length of 2 and fails.
            const QPoint off = d->geometry().center() - w->geometry().center();
            EXPECT_LE(off.manhattanLength(), 1) << "centred over the main window";
            EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
            // The mask holds both hints, so the check fails if either of them is set.
            EXPECT_FALSE(d->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint));
            EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint) << "the main window gives way while it is open";
            d->PageControl->setCurrentIndex(2);  // left on another page ...
        });
        Key("Escape");
        ASSERT_TRUE(WaitUntilClosed(d));
        // The pointer is taken afresh: the dialog it named before has been closed.
        d = OpenPreferences();
        EXPECT_EQ(OnGui([&] { return d->PageControl->currentWidget() == d->tsGeneral; }), true)
            << "... it opens on General again";
        Key("Escape");
        ASSERT_TRUE(WaitUntilClosed(d));
    });
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint) << "stay-on-top is back";
}

TEST_F(DialogTest, CancelLeavesTheSettingsFileByteForByte) {
    VISTREL_NEEDS_DISPLAY();
    // None of these values is in the form that OK would write: the next test shows mp3 becoming
    // MP3, and an empty hidemouse becoming 0. A Cancel that saved anything would therefore change
    // the file even without the edits below.
    Start("audioformat=mp3\nhidemouse=\nhotkeypause=Ctrl+Bogus\n");
    const std::string before = ReadIni();
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        // The state before the click is kept, so the check asks for a change and does not depend
        // on which way the box started.
        const bool hideMouse = OnGui([&] { return d->ckbHideMouse->isChecked(); });
        Click(d->ckbHideMouse);
        EXPECT_TRUE(WaitOnGui([&] { return d->ckbHideMouse->isChecked() != hideMouse; })) << "the click did not toggle";
        Click(d->HKRecord);
        Key("F8");
        // The result of the wait is dropped on purpose: if it times out, the comparison below
        // fails and prints the text the control really holds.
        WaitOnGui([&] { return d->HKRecord->text() == QStringLiteral("Ctrl+F8"); });
        EXPECT_EQ(OnGui([&] { return d->HKRecord->text(); }), QStringLiteral("Ctrl+F8"));
        Click(d->CancelBtn);
        ASSERT_TRUE(WaitUntilClosed(d));
    });
    EXPECT_EQ(ReadIni(), before);
    // The options in memory must be untouched too, not only the file. The settings above name no
    // record key, so this is the default.
    EXPECT_EQ(GetAppOptions().HotKeyRecord, "Ctrl+F5");
}

TEST_F(DialogTest, OkWritesTheNormalisedValues) {
    VISTREL_NEEDS_DISPLAY();
    Start("imgformat=gif\naudioformat=mp3\npresent=youtube(720p)\nhidemouse=\naddlogo=1\n"
          "hotkeypause=Ctrl+Bogus\ndelaytime=\n");
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        Key("Return");  // "OK" is the default button
        ASSERT_TRUE(WaitUntilClosed(d));
    });
    // Covers four cases: a match in another case takes the list's spelling, an unusable hotkey
    // becomes empty, an empty delay stays empty, and keys that were not in the file at all,
    // videosize and hotkeyrecord, are written with their defaults.
    const std::pair<const char*, const char*> expected[] = {
        {"audioformat", "MP3"},       {"present", "YouTube(720P)"}, {"hidemouse", "0"},
        {"addlogo", "1"},             {"hotkeypause", ""},          {"delaytime", ""},
        {"imgformat", "PNG"},  // no item matches: the list's design text
        {"videosize", "Full Size"},   {"hotkeyrecord", "Ctrl+F5"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(IniValue(key), value) << key;
}

TEST_F(DialogTest, HotKeyControlsTakeCtrlCombinationsOnly) {
    VISTREL_NEEDS_DISPLAY();
    Start("hotkeyrecord=Ctrl+F9\n");
    EXPECT_EQ(w->ItemStart->text(), QStringLiteral("Record\tCtrl+F9")) << "the menu names the stored key";
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        // The control supplies Ctrl itself and drops other modifiers: F5 alone gives Ctrl+F5,
        // shift+alt+F6 gives Ctrl+F6, and ctrl+shift+a gives Ctrl+A.
        const std::pair<THotKeyEdit*, const char*> typed[] = {
            {d->HKRecord, "F5"}, {d->HKPause, "shift+alt+F6"}, {d->HKCapture, "ctrl+shift+a"}};
        for (const auto& [edit, keys] : typed) {
            Click(edit);
            Key(keys);
        }
        Key("Return");
        ASSERT_TRUE(WaitUntilClosed(d));
    });
    EXPECT_EQ(IniValue("hotkeyrecord"), "Ctrl+F5");
    EXPECT_EQ(IniValue("hotkeypause"), "Ctrl+F6");
    EXPECT_EQ(IniValue("hotkeycapture"), "Ctrl+A");
    // The menu was built with Ctrl+F9, so this shows that OK also renews its text while the
    // program runs.
    EXPECT_EQ(w->ItemStart->text(), QStringLiteral("Record\tCtrl+F5"));
}

TEST_F(DialogTest, DelayTakesDigitsOnly) {
    VISTREL_NEEDS_DISPLAY();
    Start("delaytime=\n");
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        // The delay field is on the third page, and the dialog opens on the first. The tab's
        // rectangle is worked out on the GUI thread before the click is sent.
        Click(d->PageControl->tabBar(), OnGui([&] { return d->PageControl->tabBar()->tabRect(2); }));
        ASSERT_TRUE(WaitOnGui([&] { return d->PageControl->currentIndex() == 2 && d->txtDelayTime->isVisible(); }))
            << "the page with the delay did not come up";
        Click(d->txtDelayTime);
        // These are xdotool key names, typed one after the other as 1, x, -, 2, . and 5. Only the
        // digits stay, in their order, which leaves 125.
        Key("1 x minus 2 period 5");
        Key("Return");
        ASSERT_TRUE(WaitUntilClosed(d));
    });
    EXPECT_EQ(IniValue("delaytime"), "125");
}

TEST_F(DialogTest, AnUnwritableSettingsFileKeepsTheDialogOpenWithTheError) {
    VISTREL_NEEDS_DISPLAY();
    Start();
    // A settings file nobody can write, root included.
    fs::remove(IniFile());
    // create_symlink throws if the path already exists, hence the removal before it. Both come
    // after Start, so the window is already up and it is the write on OK that meets the link.
    fs::create_symlink("/proc/version", IniFile());
    guitest::TDisplay x11;
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        Click(d->OKBtn);
        QWidget* box = nullptr;
        ASSERT_TRUE(WaitOnGui([&] {
            // The Preferences dialog is modal itself, so it has to be ruled out. Waiting until the
            // box is active as well makes sure that the Return below goes to it and not to the
            // dialog behind.
            QWidget* m = QApplication::activeModalWidget();
            box = m && m != d && ShownAndActive(m) ? m : nullptr;
            return box != nullptr;
        })) << "no message box took the keyboard";
        // The window's id is fetched while the box is still open, because the check on the X
        // server further down comes after it has closed.
        const uint32_t boxWindow = OnGui([&] { return static_cast<uint32_t>(box->winId()); });
        const QString text = OnGui([&] { return box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text(); });
        EXPECT_EQ(text.toStdString(), "Unable to write to " + IniFile());
        Key("Return");
        ASSERT_TRUE(WaitUntilClosed(box));
        EXPECT_TRUE(OnGui([&] { return QApplication::activeModalWidget() == d && d->isVisible(); }))
            << "the dialog stays open";
        // Keys reach the dialog under the pointer once the box is off the X
        // server's screen and the focus has gone back from it.
        ASSERT_TRUE(guitest::WaitUntil([&] { return !x11.IsViewable(boxWindow); }, guitest::kShowTimeout))
            << "the box stayed on the screen";
        Key("Escape");
        ASSERT_TRUE(WaitUntilClosed(d));
    });
}

TEST_F(DialogTest, AKeyAnotherProgramHoldsIsShown) {
    VISTREL_NEEDS_DISPLAY();
    // Another X client grabs Ctrl+F9 first.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
    // The returned list is allocated for the caller, who frees it; only its first keycode is used.
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0xFFC6);  // F9
    ASSERT_NE(codes, nullptr);
    // An X key grab matches the exact modifier state, so Ctrl alone would miss the key while a
    // lock is on. The four masks cover no lock, Mod2, Caps Lock and both together.
    for (int lock : {0, int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK)})
        xcb_grab_key(other, 1, root, uint16_t(XCB_MOD_MASK_CONTROL | lock), codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    free(codes);
    xcb_key_symbols_free(symbols);
    // Waiting for a reply makes the server handle the grabs sent before it, so they are in place
    // when the program below asks for the same key.
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

    Start("hotkeyrecord=Ctrl+F9\n");
    EXPECT_TRUE(w->lbHint->isVisible());
    EXPECT_EQ(w->lbHint->text(), QStringLiteral("Ctrl+F9 held by another program"));
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        EXPECT_TRUE(OnGui([&] { return d->lbHKRecordHeld->isVisible(); }));
        EXPECT_FALSE(OnGui([&] { return d->lbHKPauseHeld->isVisible(); }));
        Click(d->HKRecord);
        Key("F8");  // a free key: the mark goes
        ASSERT_TRUE(WaitOnGui([&] { return d->HKRecord->text() == QStringLiteral("Ctrl+F8"); }));
        EXPECT_FALSE(OnGui([&] { return d->lbHKRecordHeld->isVisible(); }));
        Key("Return");
        ASSERT_TRUE(WaitUntilClosed(d));
    });
    // The other client still holds Ctrl+F9 here, so the hint has gone because the record key is
    // now Ctrl+F8, not because the old one was released.
    EXPECT_FALSE(w->lbHint->isVisible()) << "no key is held any more";
    // Closing the connection also ends its grabs, which leaves Ctrl+F9 free for later tests.
    xcb_disconnect(other);
}

TEST_F(DialogTest, AboutShowsProductVersionAndHomePage) {
    VISTREL_NEEDS_DISPLAY();
    Start();
    RunUser([&] {
        ChooseFromMenu(w->ItemAbout);
        TProductAbout* d = WaitForDialog<TProductAbout>();
        OnGui([&] {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("About"));
            EXPECT_EQ(d->size(), QSize(453, 241));
            EXPECT_EQ(d->lbVesion->text(), QStringLiteral("Version:" VISTREL_PROJECT_VERSION));
            EXPECT_EQ(d->lbProductTitle->text(), QStringLiteral("Vistrel Desk"));
            // Centred by whole-number division: (453 - 238) / 2 is 107, with 108 pixels left on
            // the other side.
            EXPECT_EQ(d->lbProductTitle->geometry(), QRect((453 - 238) / 2, 26, 238, 25));
            EXPECT_TRUE(d->lbHomePage->text().contains(QString::fromStdString(GetAppOptions().HomePage)));
            EXPECT_FALSE(d->lbBottom->pixmap().isNull());
        });
        Key("Escape");
        ASSERT_TRUE(WaitUntilClosed(d));

        // A product name that could not be deciphered reads empty: no title then.
        const std::string name = OnGui([] { return std::exchange(GetAppOptions().ProductName, std::string()); });
        ChooseFromMenu(w->ItemAbout);
        d = WaitForDialog<TProductAbout>();
        OnGui([&] { EXPECT_TRUE(d->lbProductTitle->text().isEmpty()); });
        Key("Escape");
        // The result is kept instead of asserted at once: a failed ASSERT leaves the steps
        // immediately, and the emptied product name would then stay in the options that the whole
        // process shares.
        const bool closed = WaitUntilClosed(d);
        OnGui([&] { GetAppOptions().ProductName = name; });
        ASSERT_TRUE(closed);
    });
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
}

}  // namespace
