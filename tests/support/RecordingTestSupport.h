#pragma once
// Helpers for the recording tests: a Qt application for fonts, and a stand-in for
// the main window that records what the recording control asks of it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "recording/RecordingControl.h"
#include "settings/Options.h"

class TFFEncoder;

namespace recordingtest {

// The recording settings as a fresh install has them (normal quality, sound on,
// stereo, client area, no cursor, the default preset).
inline TOptions DefaultRecordingSettings() {
    TOptions settings;
    settings.VideoQuality = "Normal Quality";
    settings.AudioQuality = "Normal Quality";
    settings.AuduioChannel = "2(Stereo)";
    settings.AllowAudio = "1";
    settings.UseWindowDC = "0";
    settings.HideMouse = "1";
    settings.Present = "Default";
    return settings;
}

// The recording settings of the control tests: output into `folder`, no logo, no
// timestamp, a one-second countdown.
TOptions ControlTestSettings(const std::filesystem::path& folder);

// An empty folder of the given name under the temporary folder, unique to this process.
std::filesystem::path FreshFolder(const std::string& name);

// Runs the GUI thread's share for a while: Qt's timers and the encoder's events.
void Pump(TFFEncoder& encoder, int milliseconds);

// One QGuiApplication for the whole test program (offscreen unless the caller chose
// a platform), created on first use.
QGuiApplication& EnsureApp();

// A countdown without a window: counts DelayedTime seconds down on the event loop's
// timer and calls back at zero, as the main window's countdown does.
std::unique_ptr<recording::ICountdown> TimerCountdown(const std::string& delayedTime, std::function<void()> onZero);

// The main window as the control sees it: every request is written down, the
// control states are kept as last applied, and questions get the answers set here.
class THostSpy : public recording::IRecordingHost {
public:
    void ApplyControlStates(const recording::TControlStates& states) override {
        states_ = states;
        ++stateChanges;
    }
    void ShowRecordInfo(const std::string& text) override { recordInfo = text; }
    void ShowRecordInfoLabel() override { recordInfoLabelShown = true; }
    void SetTrayAnimation(bool on) override { trayAnimated = on; }
    void SetTrayIconIndex(int index) override { trayIcon = index; }
    void HideToTray() override { ++hiddenToTray; }
    void SetStayOnTop() override { ++stayOnTop; }
    void SetWindowStateNormal() override { ++windowStateNormal; }
    bool IsFullScreen() const override { return fullScreen; }
    base::TRect RecordRegion() const override { return region; }
    void PlaceRegionMarker(const base::TRect& rect) override {
        marker = rect;
        ++markerPlaced;
    }
    void ShowSkinMessage(const std::string& text) override { messages.push_back(text); }
    bool SkinConfirm(const std::string& text) override {
        confirmations.push_back(text);
        return confirmAnswer;
    }
    void OpenOutputFolder() override { ++outputFolderOpened; }
    void WriteAppLog(const std::string& text) override { log.push_back(text); }
    void ShowNotice(const std::string& text) override { notices.push_back(text); }
    std::unique_ptr<recording::ICountdown> OpenCountdown(const std::string& delayedTime,
                                                         std::function<void()> onZero) override {
        ++countdownsOpened;
        return TimerCountdown(delayedTime, std::move(onZero));
    }

    const recording::TControlStates& states() const { return states_; }

    bool fullScreen = false;
    base::TRect region{100, 100, 320, 240};
    bool confirmAnswer = true;

    int stateChanges = 0;
    std::string recordInfo;
    bool recordInfoLabelShown = false;
    bool trayAnimated = false;
    int trayIcon = -1;
    int hiddenToTray = 0;
    int stayOnTop = 0;
    int windowStateNormal = 0;
    base::TRect marker;
    int markerPlaced = 0;
    std::vector<std::string> messages;
    std::vector<std::string> confirmations;
    int outputFolderOpened = 0;
    int countdownsOpened = 0;
    std::vector<std::string> log;
    std::vector<std::string> notices;

private:
    recording::TControlStates states_;
};

}  // namespace recordingtest
