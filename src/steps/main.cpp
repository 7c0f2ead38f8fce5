// vistrel-steps: records the steps of a problem (clicks with pictures, bursts of
// typing, comments) into one zip archive with an MHT document. See StepsUsage().
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/GlobalAppLog.h"
#include "app/ScreenCastSession.h"
#include "platform/Platform.h"
#include "platform/StopSignals.h"
#include "steps/ControlWindow.h"
#include "steps/StepsSession.h"

namespace {

// The session that an exit from inside Qt (its display connection broke: the
// desktop session ended) must still finish; see FinishAtExit.
steps::TStepsSession* gSession = nullptr;

std::string FailureText(const steps::TFinishResult& r) {
    return "The problem steps could not be saved. " + r.error + "\nThe steps taken are kept in \"" + r.journalPath +
           "\".";
}

void FinishAtExit() {
    if (!gSession) return;  // main() returned: it said everything itself
    const bool already = gSession->Finished();
    const steps::TFinishResult r = gSession->Finish();  // the first result again when finished before
    if (!r.written && !already) std::cerr << "vistrel-steps: " << FailureText(r) << std::endl;
    // The status says what became of the archive, as on every other way out; the
    // rest of the exit (Qt's clean-up on a broken connection) has nothing to add.
    std::fflush(nullptr);
    platform::ShutdownScreenCast();
    std::_Exit(r.written ? steps::kExitOk : steps::kExitWriteFailed);
}

}  // namespace

int main(int argc, char** argv) {
    const screencast::TScreenCastScope screenCast;
    std::vector<std::string> words(argv + 1, argv + argc);
    const steps::TStepsParse parse = steps::ParseStepsArguments(words);
    if (!parse.ok) {
        std::cerr << "vistrel-steps: " << parse.error << "\nRun \"vistrel-steps /?\" for help.\n";
        return steps::kExitBadCommandLine;
    }
    if (parse.arguments.help) {
        std::cout << steps::StepsUsage();
        return steps::kExitOk;
    }
    std::string error;
    if (!platform::TStopSignals::Install(&error)) {
        std::cerr << "vistrel-steps: " << error << "\n";
        return steps::kExitWriteFailed;
    }

    // Qt sees the program's name only: it would take words of ours such as an
    // archive named "-platform" or "-style=x" as its own options.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("vistrel-steps"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QString caption = QStringLiteral("Problem Steps Recorder");

    // How the pictures will be taken, and the screen-sharing permission the
    // desktop gave last time, before the session takes its first.
    screencast::LogScreenCapture();
    screencast::TRestoreTokenFile token;
    token.HandIn();

    steps::TStepsSession session(parse.arguments, getpid());
    int status = steps::kExitOk;
    auto finish = [&](bool askUser) {
        if (session.Finished()) return;
        const steps::TFinishResult r = session.Finish();
        if (!r.written) {
            status = steps::kExitWriteFailed;
            std::cerr << "vistrel-steps: " << FailureText(r) << std::endl;
            if (askUser) QMessageBox::critical(nullptr, caption, QString::fromStdString(FailureText(r)));
        }
        app.exit(status);
    };

    steps::TControlWindow window(session, [&] {
        window.hide();
        finish(true);
    });
    if (!session.Start(
            [&window] { QMetaObject::invokeMethod(&window, [&window] { window.UpdateCount(); }, Qt::QueuedConnection); },
            [&](const std::string& reason) {
                std::cerr << "vistrel-steps: " << reason << "; writing the archive\n";
                QMetaObject::invokeMethod(&app, [&] { finish(false); }, Qt::QueuedConnection);
            },
            &error)) {
        std::cerr << "vistrel-steps: " << error << std::endl;
        QMessageBox::critical(nullptr, caption, QString::fromStdString(error));
        return steps::kExitWriteFailed;
    }
    if (std::string why; !token.KeepChanged(&why))
        std::cerr << "vistrel-steps: warning: the screen-sharing permission is not kept: " << why << std::endl;
    // What this desktop hides from the input watch, said before the first step is missed.
    if (const std::string notice = screencast::TakeStepsNotice(); !notice.empty()) {
        std::cerr << "vistrel-steps: " << notice << std::endl;
        AppLog(notice);
        window.ShowNotice(QString::fromStdString(notice));
    }
    // Qt ends the process itself when its display connection breaks: the archive
    // is written on the way out then.
    gSession = &session;
    std::atexit(FinishAtExit);

    QSocketNotifier stopSignal(platform::TStopSignals::Descriptor(), QSocketNotifier::Read);
    QObject::connect(&stopSignal, &QSocketNotifier::activated, &app, [&] {
        stopSignal.setEnabled(false);
        window.hide();
        finish(true);
    });
    // Logout: the session manager asks each program to save its work.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&](QSessionManager&) {
        window.hide();
        finish(false);
    });

    window.show();
    app.exec();
    finish(false);  // whatever ended the loop, the steps are not lost
    gSession = nullptr;
    return status;
}
