/*
 * Gives recording tests their settings, an empty scratch folder, a shared Qt application and a
 * countdown that needs no window. The countdown ticks on a QTimer, so it moves on only while the
 * event loop runs; Pump turns that loop and asks the encoder for its events in the same rounds, on
 * the calling thread. EnsureApp comes first, as Qt's event loop needs an application object.
 */
#include "RecordingTestSupport.h"

#include <QElapsedTimer>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>

#include "encoder/FFEncoder.h"

namespace recordingtest {

namespace fs = std::filesystem;

TOptions ControlTestSettings(const fs::path& folder) {
    TOptions settings = DefaultRecordingSettings();
    settings.OutPutFolder = folder.string();
    settings.AddLogo = "0";
    settings.AddTimestample = "0";
    settings.DelayedTime = "1";
    return settings;
}

fs::path FreshFolder(const std::string& name) {
    fs::path folder = fs::temp_directory_path() / ("vistrel-rec-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The clock is read only between rounds, so the last round may run past `milliseconds`.
void Pump(TFFEncoder& encoder, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        encoder.WaitAndDeliverEvents(20);
    }
}

QGuiApplication& EnsureApp() {
    static QGuiApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QGuiApplication keeps references to argc and argv, so both must outlive this lambda.
        static int argc = 1;
        static char name[] = "recording_tests";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

namespace {

class TTimerCountdown : public recording::ICountdown {
public:
    TTimerCountdown(const std::string& delayedTime, std::function<void()> onZero)
        : FWaitTime(recording::ParseDelayedTime(delayedTime)), FOnZero(std::move(onZero)) {
        FTimer.setInterval(1000);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const recording::TCountdownStep step = recording::CountdownTick(FWaitTime);
            FWaitTime = step.waitTime;
            if (!step.start) return;
            // Stopped before the callback, so Counting() is already false when FOnZero runs and no
            // later tick calls it again.
            FTimer.stop();
            FOnZero();
        });
        FTimer.start();
    }
    bool Counting() const override { return FTimer.isActive(); }

private:
    QTimer FTimer;
    int FWaitTime;
    std::function<void()> FOnZero;
};

}  // namespace

std::unique_ptr<recording::ICountdown> TimerCountdown(const std::string& delayedTime, std::function<void()> onZero) {
    return std::make_unique<TTimerCountdown>(delayedTime, std::move(onZero));
}

}  // namespace recordingtest
