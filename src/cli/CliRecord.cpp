#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "capture/CaptureDevice.h"
#include "cli/CliCommands.h"
#include "cli/CliDisplay.h"
#include "encoder/FFEncoder.h"
#include "platform/Folders.h"
#include "platform/Platform.h"
#include "platform/ScreenCastPermission.h"
#include "platform/StopSignals.h"
#include "recording/RecordingControl.h"
#include "settings/Options.h"
#include "app/GlobalAppLog.h"
#include "app/ScreenCastSession.h"

namespace cli {
namespace {

// The main window's side of a recording, for a terminal: messages go to stderr,
// the state text to stdout, and there are no buttons, tray or marker to update.
class TCliHost : public recording::IRecordingHost {
public:
    TCliHost(const base::TRect& region, bool fullScreen) : FRegion(region), FFullScreen(fullScreen) {}

    void ApplyControlStates(const recording::TControlStates&) override {}
    void ShowRecordInfo(const std::string& text) override {
        if (text.find_first_not_of(' ') == std::string::npos) return;
        std::cout << text << std::endl;
    }
    void ShowRecordInfoLabel() override {}
    void SetTrayAnimation(bool) override {}
    void SetTrayIconIndex(int) override {}
    void HideToTray() override {}
    void SetStayOnTop() override {}
    void SetWindowStateNormal() override {}
    bool IsFullScreen() const override { return FFullScreen; }
    base::TRect RecordRegion() const override { return FRegion; }
    void PlaceRegionMarker(const base::TRect&) override {}
    void ShowSkinMessage(const std::string& text) override {
        // The user's own "no" is no fault of the device's to spell out.
        if (screencast::IsScreenSharingRefusal(text))
            std::cerr << "vistrel-cli: Record Failed:" << platform::kScreenSharingRefused << std::endl;
        else
            std::cerr << "vistrel-cli: " << text << std::endl;
        Failed = true;
    }
    bool SkinConfirm(const std::string&) override { return true; }
    void OpenOutputFolder() override {}
    void WriteAppLog(const std::string& text) override { AppLog(text); }
    void ShowNotice(const std::string& text) override {
        if (!text.empty()) std::cerr << "vistrel-cli: " << text << std::endl;
    }
    void ShowSoundNotice(const std::string& text) override { std::cerr << "vistrel-cli: " << text << std::endl; }
    // No window to count down in: the recording starts at once.
    std::unique_ptr<recording::ICountdown> OpenCountdown(const std::string&, std::function<void()>) override {
        return nullptr;
    }

    bool Failed = false;

private:
    base::TRect FRegion;
    bool FFullScreen;
};

}  // namespace

int RunRecord(const TCliArguments& arguments, TOptions& settings, screencast::TRestoreTokenFile& token) {
    ApplySoundArguments(arguments, settings);
    // A source name with a slip in it costs nothing yet: no display, no file.
    if (const int code = CheckAudioSources(settings); code != 0) return code;

    base::TRect region;
    {
        std::string error;
        // With the pointer as the recording will ask for it, so that a screen-sharing
        // session opened here is the one the recording goes on with.
        platform::TScreenGrabOptions options;
        options.pointer_in_picture = settings.HideMouse == "0";
        const std::unique_ptr<platform::IScreenGrab> display = platform::MakeScreenGrab(nullptr, &error, options);
        if (!display) {
            std::cerr << "vistrel-cli: "
                      << DisplayOpenFailure(error, "Record Failed:", platform::SessionDisplayBackend().capture)
                      << std::endl;
            return 1;
        }
        region = arguments.region ? *arguments.region : PrimaryScreenRect(*display);
        const std::string problem = RegionSizeProblem(region, display->ScreenWidth(), display->ScreenHeight());
        if (!problem.empty()) {
            std::cerr << "vistrel-cli: " << problem << std::endl;
            return 2;
        }
    }

    TFFEncoder encoder;
    if (!StartEncoderLibraries(encoder)) return 1;

    TCliHost host(region, arguments.fullScreen);
    recording::TRecordingControl control(host, encoder, settings);
    control.OutputFileOverride = arguments.output;

    std::string signalError;
    if (!platform::TStopSignals::Install(&signalError)) {
        std::cerr << "vistrel-cli: " << signalError << std::endl;
        return 1;
    }
    if (!control.StartRecord()) return 1;
    KeepScreenCastToken(token);
    std::cout << "Recording " << region.width << "x" << region.height << " at " << region.x << "," << region.y
              << " to " << control.OutputFile() << std::endl;

    const auto started = std::chrono::steady_clock::now();
    auto timeUp = [&] {
        if (arguments.seconds <= 0) return false;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        return elapsed.count() >= arguments.seconds;
    };
    // Events are delivered here, on this thread, as the GUI's event loop would.
    while (control.bRecord() && !platform::TStopSignals::Requested() && !timeUp()) encoder.WaitAndDeliverEvents(50);

    if (control.bRecord() || encoder.Working()) control.StopRecording();
    if (host.Failed) return 1;
    // The encoder has checked its file at the end of the run; "Wrote" still names
    // only a file that is there.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(control.OutputFile(), ec)) {
        std::cerr << "vistrel-cli: Record Failed:there is no recording at \"" << control.OutputFile() << "\""
                  << std::endl;
        return 1;
    }
    std::cout << "Wrote " << control.OutputFile() << std::endl;
    return 0;
}

}  // namespace cli
