// Program entry: settings first, one copy per display, then the main window and
// the hidden skin host, and the event loop.
#include <QApplication>
#include <QMessageBox>

#include <exception>
#include <memory>

#include "platform/X11SingleInstance.h"
#include "settings/GBaseForm.h"
#include "settings/Options.h"
#include "shell/frmMain.h"

namespace {
constexpr const char* kInstanceName = "corvaneone";
}

int main(int argc, char* argv[]) {
    // The settings exist before any window (GetAppOptions loads Options.ini).
    GetAppOptions();

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Vistrel Desk"));
    app.setQuitOnLastWindowClosed(false);  // the window may sit in the tray; FormClose quits

    // Held until the event loop ends; the X server drops it by itself if we crash.
    platform::TX11SingleInstance instance(kInstanceName);
    if (instance.Acquire() == platform::TX11SingleInstance::TResult::AlreadyRunning) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Running\uFF01"), QStringLiteral("Progam is running!"),
                        QMessageBox::Ok);
        box.exec();
        return 0;
    }

    auto frmMain = std::make_unique<TFrmMain>();
    TGBaseDlg skinHost;  // never shown; carries the program's style sheet
    frmMain->show();
    const int rc = app.exec();
    frmMain.reset();

    try {
        GetAppOptions().SaveOptions();
    } catch (const std::exception& e) {
        // The settings could not be written back: say so; nothing else is lost.
        QMessageBox::critical(nullptr, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    }
    instance.Release();
    return rc;
}
