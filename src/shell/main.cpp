// Program entry: settings first, one copy per display, then the main window and
// the hidden skin host, and the event loop.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "app/ScreenCastSession.h"
#include "platform/Folders.h"
#include "platform/StopSignals.h"
#include "platform/Platform.h"
#include "shell/GBaseForm.h"
#include "settings/Options.h"
#include "shell/frmMain.h"

namespace {
constexpr const char* kInstanceName = "corvaneone";

constexpr const char* kUsage =
    "Usage: vistrel [--help | --version]\n"
    "\n"
    "Opens the Vistrel Desk recording frame: record the region inside it, or the whole\n"
    "screen, to MP4 with sound, and take screenshots. By default Ctrl+F5 records and\n"
    "stops, Ctrl+F6 pauses and resumes, Ctrl+F7 takes a screenshot. Needs an X11 display.\n"
    "For recording from a terminal, see vistrel-cli --help.\n"
    "\n"
    "--help     print this text and exit\n"
    "--version  print the version and exit\n";

// --help and --version answer without a display or settings. True when one was
// given; `rc` is then the exit code.
bool AnswerInfoOption(int argc, char* argv[], int& rc) {
    if (argc < 2) return false;
    const char* option = argv[1];
    if (std::strcmp(option, "--version") == 0) {
        std::cout << "vistrel " << platform::CompiledVersionText() << "\n";
    } else if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
        std::cout << kUsage;
    } else {
        return false;
    }
    rc = std::cout.flush() ? 0 : 1;
    return true;
}

// The token kept in the settings, for the portal's first session of this run.
void HandInScreenCastToken() {
    try {
        screencast::HandInRestoreToken(GetAppOptions().PortalRestoreToken);
    } catch (const std::exception&) {
        // The settings could not be had at all (told below): the desktop asks again.
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    const screencast::TScreenCastScope screenCast;
    if (int rc = 0; AnswerInfoOption(argc, argv, rc)) return rc;

    // The settings exist before any window (GetAppOptions loads Options.ini). A
    // load whose closing save fails keeps the loaded values: report it and go on.
    std::string settingsError;
    try {
        GetAppOptions();
    } catch (const std::exception& e) {
        settingsError = e.what();
    }
    // Before anything grabs the screen: how it will be captured, in the log, and
    // the screen-sharing permission the desktop gave last time.
    screencast::LogScreenCapture();
    HandInScreenCastToken();

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Vistrel Desk"));
    app.setDesktopFileName(QStringLiteral("io.github.vistrel.desk"));  // packaging/io.github.vistrel.desk.desktop
    app.setQuitOnLastWindowClosed(false);  // the window may sit in the tray; FormClose quits

    // Held until the event loop ends; the X server drops it by itself if we crash.
    const std::unique_ptr<platform::ISingleInstance> instance = platform::MakeSingleInstance(kInstanceName);
    if (instance->Acquire() == platform::ISingleInstance::TResult::AlreadyRunning) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Running\uFF01"), QStringLiteral("Progam is running!"),
                        QMessageBox::Ok);
        box.exec();
        return 0;
    }

    if (!settingsError.empty())
        QMessageBox::critical(nullptr, QStringLiteral("Error"), QString::fromStdString(settingsError));

    auto frmMain = std::make_unique<TFrmMain>();
    TGBaseDlg skinHost;  // never shown; carries the program's style sheet
    // A stop signal runs the close sequence without asking: the recording is
    // stopped and its file finished before the program ends.
    std::unique_ptr<QSocketNotifier> stopSignals;
    std::string signalError;
    if (platform::TStopSignals::Install(&signalError)) {
        stopSignals = std::make_unique<QSocketNotifier>(platform::TStopSignals::Descriptor(), QSocketNotifier::Read);
        QObject::connect(stopSignals.get(), &QSocketNotifier::activated, frmMain.get(), [&frmMain, &stopSignals] {
            stopSignals->setEnabled(false);
            frmMain->CloseWithoutAsking();
        });
    } else {
        frmMain->WriteAppLog("Stop signals are not handled: " + signalError);
    }
    frmMain->show();
    frmMain->ShowSessionNotices();
    const int rc = app.exec();
    frmMain.reset();
    instance->Release();
    return rc;
}
