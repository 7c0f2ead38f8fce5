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
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <utility>

#include "settings/Options.h"
#include "shell/ImageButton.h"
#include "shell/OptionsDlg.h"
#include "shell/ProductAbout.h"
#include "shell/frmMain.h"
#include "support/GuiTestSupport.h"
#include "support/RunningProgram.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of `key` in the [Options] section as written ("<missing>" when absent).
std::string IniValue(const std::string& content, const std::string& key) {
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "<missing>";
}

class DialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testdesktop::HasDisplay()) return;
        char tmpl[] = "/tmp/vistrel-dialogs.XXXXXX";
        home = mkdtemp(tmpl);
        fs::create_directories(home + "/.config/corvane");
        fs::create_directories(home + "/out");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "shell_dialogs_test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        if (!home.empty()) fs::remove_all(home);
    }

    // Writes Options.ini, loads it as the program does at start and opens the main window.
    void Start(const std::string& extraOptions = "") {
        fs::remove(IniFile());  // a test may have left a link in its place
        std::ofstream(IniFile()) << "[Options]\noutputfolder=" << home << "/out\n" << extraOptions;
        GetAppOptions().LoadOptions();
        w = std::make_unique<TFrmMain>();
        w->show();
        ASSERT_TRUE(guitest::WaitUntil(
            [&] {
                QApplication::processEvents();
                return w->windowHandle() && w->windowHandle()->isExposed();
            },
            5s));
    }
    void TearDown() override { w.reset(); }

    static std::string IniFile() { return home + "/.config/corvane/Options.ini"; }

    // Runs `steps` in a second thread while this one runs the event loop.
    void RunUser(const std::function<void()>& steps) {
        auto done = std::async(std::launch::async, [&] {
            try {
                steps();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            // Steps that failed half way may leave a dialog open, whose own loop
            // would never return: closed here, the test ends with its failure.
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    while (QWidget* open = QApplication::activeModalWidget()) {
                        open->close();
                        if (QApplication::activeModalWidget() == open) break;
                    }
                },
                Qt::BlockingQueuedConnection);
        });
        while (done.wait_for(0ms) != std::future_status::ready) QApplication::processEvents(QEventLoop::AllEvents, 20);
        done.get();
    }
    // Runs f on the GUI thread (also inside a dialog's own loop) and waits for it.
    template <typename F>
    auto OnGui(F f) {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            QMetaObject::invokeMethod(qApp, f, Qt::BlockingQueuedConnection);
        } else {
            R result{};
            QMetaObject::invokeMethod(qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }
    // Polls `holds` on the GUI thread until it is true or the time is up.
    template <typename F>
    bool WaitOnGui(F holds) {
        return guitest::WaitUntil([&] { return OnGui(holds); }, guitest::kShowTimeout);
    }
    // On screen and holding the keyboard: the X server gives a window keys only
    // once it has the focus, which Qt learns after mapping it.
    static bool ShownAndActive(QWidget* w) {
        return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed() && w->isActiveWindow();
    }
    template <typename T>
    T* WaitForDialog() {
        T* found = nullptr;
        WaitOnGui([&] {
            auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
            found = d && ShownAndActive(d) ? d : nullptr;
            return found != nullptr;
        });
        if (!found) throw std::runtime_error("the dialog did not open and take the keyboard");
        return found;
    }
    bool WaitUntilClosed(QWidget* dialog) {
        return WaitOnGui([&] { return QApplication::activeModalWidget() != dialog; });
    }

    // A left click in the middle of `widget` (or of `rect` inside it).
    void Click(QWidget* widget, QRect rect = QRect()) {
        const QPoint p = OnGui([&] { return widget->mapToGlobal((rect.isNull() ? widget->rect() : rect).center()); });
        Xdo("mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " click 1");
    }
    void Key(const std::string& keys) { Xdo("key --delay 60 " + keys); }
    static void Xdo(const std::string& args) {
        if (guitest::RunCommand("xdotool " + args) != 0) throw std::runtime_error("xdotool " + args + " failed");
    }

    // The main menu from the menu button, then one of its items.
    void ChooseFromMenu(QAction* item) {
        Click(w->btnMenu);
        // A click reaches the menu once the X server shows it.
        if (!WaitOnGui([&] {
                return w->PopupMenu->isVisible() && w->PopupMenu->windowHandle() &&
                       w->PopupMenu->windowHandle()->isExposed();
            }))
            throw std::runtime_error("the main menu did not open");
        Click(w->PopupMenu, OnGui([&] { return w->PopupMenu->actionGeometry(item); }));
    }
    TOptionsDlg* OpenPreferences() {
        ChooseFromMenu(w->ItemSetting);
        return WaitForDialog<TOptionsDlg>();
    }

    static inline std::string home;
    static inline QApplication* app = nullptr;
    std::unique_ptr<TFrmMain> w;
};

TEST_F(DialogTest, PreferencesOpenOnGeneralCentredOverTheMainWindow) {
    VISTREL_NEEDS_DISPLAY();
    Start();
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        OnGui([&] {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Preferences"));
            EXPECT_EQ(d->size(), QSize(543, 336));
            const QPoint off = d->geometry().center() - w->geometry().center();
            EXPECT_LE(off.manhattanLength(), 1) << "centred over the main window";
            EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_FALSE(d->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint));
            EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint) << "the main window gives way while it is open";
            d->PageControl->setCurrentIndex(2);  // left on another page ...
        });
        Key("Escape");
        ASSERT_TRUE(WaitUntilClosed(d));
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
    Start("audioformat=mp3\nhidemouse=\nhotkeypause=Ctrl+Bogus\n");
    const std::string before = ReadFile(IniFile());
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        const bool hideMouse = OnGui([&] { return d->ckbHideMouse->isChecked(); });
        Click(d->ckbHideMouse);
        EXPECT_TRUE(WaitOnGui([&] { return d->ckbHideMouse->isChecked() != hideMouse; })) << "the click did not toggle";
        Click(d->HKRecord);
        Key("F8");
        WaitOnGui([&] { return d->HKRecord->text() == QStringLiteral("Ctrl+F8"); });
        EXPECT_EQ(OnGui([&] { return d->HKRecord->text(); }), QStringLiteral("Ctrl+F8"));
        Click(d->CancelBtn);
        ASSERT_TRUE(WaitUntilClosed(d));
    });
    EXPECT_EQ(ReadFile(IniFile()), before);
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
    const std::string ini = ReadFile(IniFile());
    const std::pair<const char*, const char*> expected[] = {
        {"audioformat", "MP3"},       {"present", "YouTube(720P)"}, {"hidemouse", "0"},
        {"addlogo", "1"},             {"hotkeypause", ""},          {"delaytime", ""},
        {"imgformat", "PNG"},  // no item matches: the list's design text
        {"videosize", "Full Size"},   {"hotkeyrecord", "Ctrl+F5"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(IniValue(ini, key), value) << key;
}

TEST_F(DialogTest, HotKeyControlsTakeCtrlCombinationsOnly) {
    VISTREL_NEEDS_DISPLAY();
    Start("hotkeyrecord=Ctrl+F9\n");
    EXPECT_EQ(w->ItemStart->text(), QStringLiteral("Record\tCtrl+F9")) << "the menu names the stored key";
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        const std::pair<THotKeyEdit*, const char*> typed[] = {
            {d->HKRecord, "F5"}, {d->HKPause, "shift+alt+F6"}, {d->HKCapture, "ctrl+shift+a"}};
        for (const auto& [edit, keys] : typed) {
            Click(edit);
            Key(keys);
        }
        Key("Return");
        ASSERT_TRUE(WaitUntilClosed(d));
    });
    const std::string ini = ReadFile(IniFile());
    EXPECT_EQ(IniValue(ini, "hotkeyrecord"), "Ctrl+F5");
    EXPECT_EQ(IniValue(ini, "hotkeypause"), "Ctrl+F6");
    EXPECT_EQ(IniValue(ini, "hotkeycapture"), "Ctrl+A");
    EXPECT_EQ(w->ItemStart->text(), QStringLiteral("Record\tCtrl+F5"));
}

TEST_F(DialogTest, DelayTakesDigitsOnly) {
    VISTREL_NEEDS_DISPLAY();
    Start("delaytime=\n");
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        Click(d->PageControl->tabBar(), OnGui([&] { return d->PageControl->tabBar()->tabRect(2); }));
        ASSERT_TRUE(WaitOnGui([&] { return d->PageControl->currentIndex() == 2 && d->txtDelayTime->isVisible(); }))
            << "the page with the delay did not come up";
        Click(d->txtDelayTime);
        Key("1 x minus 2 period 5");
        Key("Return");
        ASSERT_TRUE(WaitUntilClosed(d));
    });
    EXPECT_EQ(IniValue(ReadFile(IniFile()), "delaytime"), "125");
}

TEST_F(DialogTest, AnUnwritableSettingsFileKeepsTheDialogOpenWithTheError) {
    VISTREL_NEEDS_DISPLAY();
    Start();
    // A settings file nobody can write, root included.
    fs::remove(IniFile());
    fs::create_symlink("/proc/version", IniFile());
    guitest::TDisplay x11;
    RunUser([&] {
        TOptionsDlg* d = OpenPreferences();
        Click(d->OKBtn);
        QWidget* box = nullptr;
        ASSERT_TRUE(WaitOnGui([&] {
            QWidget* m = QApplication::activeModalWidget();
            box = m && m != d && ShownAndActive(m) ? m : nullptr;
            return box != nullptr;
        })) << "no message box took the keyboard";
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
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0xFFC6);  // F9
    ASSERT_NE(codes, nullptr);
    for (int lock : {0, int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK)})
        xcb_grab_key(other, 1, root, uint16_t(XCB_MOD_MASK_CONTROL | lock), codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    free(codes);
    xcb_key_symbols_free(symbols);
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
    EXPECT_FALSE(w->lbHint->isVisible()) << "no key is held any more";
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
        const bool closed = WaitUntilClosed(d);
        OnGui([&] { GetAppOptions().ProductName = name; });
        ASSERT_TRUE(closed);
    });
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
}

}  // namespace
