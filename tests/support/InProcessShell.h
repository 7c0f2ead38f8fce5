#pragma once
// A fixture for GUI tests that run the main window in the test's own process on
// the X server and drive it with real pointer clicks and key presses (xdotool), as
// a user does: the test can find where each control is and read what it shows,
// while the input goes through X like anyone else's.
//
// The Qt side only runs its event loop (dialogs run their own, nested); the user's
// steps run in a second thread (RunUser) and look at widgets through OnGui.
// Header only: the test support library links no widgets, the gui tests do.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QTabWidget>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "settings/Options.h"
#include "shell/ImageButton.h"
#include "shell/OptionsDlg.h"
#include "shell/frmMain.h"
#include "support/GuiTestSupport.h"
#include "support/RunningProgram.h"
#include "support/TestDesktop.h"

namespace guitest {

class TInProcessShellTest : public ::testing::Test {
protected:
    // A private home with an output folder, and the application on the X server.
    static void StartApplication(const char* name) {
        namespace fs = std::filesystem;
        std::string tmpl = std::string("/tmp/vistrel-") + name + ".XXXXXX";
        home = mkdtemp(tmpl.data());
        fs::create_directories(home + "/.config/corvane");
        fs::create_directories(home + "/out");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static std::string program = name;
        static char* argv[] = {program.data(), nullptr};
        app = new QApplication(argc, argv);
    }
    static void StopApplication() {
        delete app;
        app = nullptr;
        if (!home.empty()) std::filesystem::remove_all(home);
    }
    void TearDown() override { w.reset(); }

    static std::string IniFile() { return home + "/.config/corvane/Options.ini"; }
    static std::string ReadIni() {
        std::ifstream in(IniFile(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The value of `key` in the settings file as written ("<missing>" when absent).
    static std::string IniValue(const std::string& key) {
        std::istringstream in(ReadIni());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        return "<missing>";
    }

    // Writes Options.ini, loads it as the program does at start and opens the main window.
    void Start(const std::string& extraOptions = "") {
        std::filesystem::remove(IniFile());  // a test may have left a link in its place
        std::ofstream(IniFile()) << "[Options]\noutputfolder=" << home << "/out\n" << extraOptions;
        GetAppOptions().LoadOptions();
        w = std::make_unique<TFrmMain>();
        w->show();
        ASSERT_TRUE(WaitUntil(
            [&] {
                QApplication::processEvents();
                return w->windowHandle() && w->windowHandle()->isExposed();
            },
            std::chrono::seconds(5)));
    }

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
        using namespace std::chrono_literals;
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
    bool WaitOnGui(F holds, std::chrono::milliseconds timeout = kShowTimeout) {
        return WaitUntil([&] { return OnGui(holds); }, timeout);
    }
    // On screen and holding the keyboard: the X server gives a window keys only
    // once it has the focus, which Qt learns after mapping it.
    static bool ShownAndActive(QWidget* widget) {
        return widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed() &&
               widget->isActiveWindow();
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
        if (RunCommand("xdotool " + args) != 0) throw std::runtime_error("xdotool " + args + " failed");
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
    // A page of the Preferences by a click on its tab.
    void ShowPage(TOptionsDlg* d, int index) {
        QTabBar* tabs = OnGui([&] { return d->PageControl->tabBar(); });
        Click(tabs, OnGui([&] { return tabs->tabRect(index); }));
        if (!WaitOnGui([&] { return d->PageControl->currentIndex() == index; }))
            throw std::runtime_error("the page did not come up");
    }
    // Opens a drop-down list with a click and clicks the item that reads `text`.
    void ChooseItem(QComboBox* list, const QString& text) {
        const int index = OnGui([&] { return list->findText(text); });
        if (index < 0) throw std::runtime_error("the list has no item " + text.toStdString());
        Click(list);
        QAbstractItemView* view = OnGui([&] { return list->view(); });
        if (!WaitOnGui([&] { return view->isVisible() && view->window()->windowHandle()->isExposed(); }))
            throw std::runtime_error("the list did not open");
        const QRect item = OnGui([&] { return view->visualRect(view->model()->index(index, 0)); });
        Click(OnGui([&] { return view->viewport(); }), item);
        if (!WaitOnGui([&] { return !view->isVisible() && list->currentIndex() == index; }))
            throw std::runtime_error("the item " + text.toStdString() + " was not chosen");
    }
    // Pixels of a widget as the X server shows it, 0xRRGGBB.
    std::vector<uint32_t> ScreenPixels(TDisplay& display, QWidget* widget) {
        const QRect r = OnGui([&] { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); });
        return display.Pixels(TRectI{r.x(), r.y(), r.width(), r.height()});
    }

    static inline std::string home;
    static inline QApplication* app = nullptr;
    std::unique_ptr<TFrmMain> w;
};

}  // namespace guitest
