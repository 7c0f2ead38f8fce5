#include "recording/RecordingControl.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/FreeFileName.h"
#include "base/LocalTime.h"
#include "encoder/FFEncoder.h"
#include "encoder/OutputFile.h"
#include "encoder/ValueCells.h"
#include "recording/RecordingProfile.h"
#include "settings/Options.h"

namespace recording {
namespace {

constexpr int kIdleTrayIcon = 4;

// Takes the first free name for the recording (base/FreeFileName.h) by creating
// it as an empty file of our own, which the encoder then writes: a recording
// started in the same second, here or in another process, gets the next name
// instead of writing over this one, and no recording replaces a file the user
// has. A name that is a folder is a slip in the name given, not a taken name.
bool ClaimOutputFile(std::string& file, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
        error = OutputFileProblem(file);
        return false;
    }
    std::string claimed, claimError;
    if (!base::ClaimFreeFileName(file, claimed, claimError)) {
        // The folder's trouble in the user's words says more than the errno text.
        const std::string problem = OutputFileProblem(file);
        error = problem.empty() ? claimError : problem;
        return false;
    }
    file = claimed;
    return true;
}

// The pause flag's registration for one start: it ends with a start that fails
// and stays, for the recording, once the start succeeds (keep).
struct TPauseCellRegistration {
    int32_t* cell;
    bool keep = false;
    explicit TPauseCellRegistration(int32_t* pauseCell) : cell(pauseCell) { encoder::RegisterValueCell(cell); }
    ~TPauseCellRegistration() {
        if (!keep) encoder::UnregisterValueCell(cell);
    }
    TPauseCellRegistration(const TPauseCellRegistration&) = delete;
    TPauseCellRegistration& operator=(const TPauseCellRegistration&) = delete;
};

// The claimed output file for one start: removed unless the encoder took it over (keep).
struct TClaimedFile {
    const std::string& name;
    bool keep = false;
    ~TClaimedFile() {
        if (!keep) std::remove(name.c_str());
    }
};

}  // namespace

TControlStates ControlStatesFor(TRecordState state) {
    TControlStates s;  // idle
    if (state == TRecordState::Idle || state == TRecordState::Countdown) return s;
    const bool paused = state == TRecordState::Paused;
    s.btnStartVisible = false;
    s.btnPauseVisible = !paused;
    s.btnResumeVisible = paused;
    s.btnStopVisible = true;
    s.btnFullScreenEnabled = s.btnFindWndEnabled = s.btnRestoreEnabled = false;
    s.lbResolutionEnabled = true;
    s.ItemStartEnabled = false;
    s.itemPauseEnabled = true;
    s.itemPauseCaption = paused ? "Resume" : "Pause";
    s.itemStopEnabled = true;
    return s;
}

std::string RecordFileName(const std::string& folder, const std::tm& t, const std::string& present) {
    char name[64];
    std::snprintf(name, sizeof name, "%d%.2d%.2d_%.2d%.2d%.2d_rec.", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name + (IsPowerPointPreset(present) ? "avi" : "mp4");
}

std::string InputOpenFailure(const std::string& encoderError) {
    std::string text = "File open error:" + encoderError;
    // The capture device's own words for a sound server with no input, or none at all.
    if (encoderError.find("No wave audio recording devices found.") != std::string::npos)
        text += "\nThere is no sound input to record from. Start the sound server or connect a microphone, "
                "or turn off \"Recod Sound\" on the Video/Audio page of Setting to record without sound.";
    return text;
}

std::string OutputFileProblem(const std::string& name) {
    namespace fs = std::filesystem;
    // The encoder's own rule first: a protocol's URL, a FIFO, a device.
    std::string file, problem;
    if (!encoder::CheckOutputName(name, file, problem)) return problem;
    std::error_code ec;
    const fs::path path(file);
    if (fs::is_directory(path, ec)) return "\"" + file + "\" is a folder, not a file";
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    auto readOnly = [](const fs::path& where) -> std::string {
        if (::access(where.c_str(), W_OK | X_OK) == 0) return {};
        return std::string(errno == EROFS ? "is on a read-only file system" : "is read-only") + " (" +
               std::strerror(errno) + ")";
    };
    if (!fs::exists(folder, ec)) {
        fs::path existing = folder;
        while (existing.has_parent_path() && existing != existing.parent_path() && !fs::exists(existing, ec))
            existing = existing.parent_path();
        std::string text = "the folder \"" + folder.string() + "\" does not exist";
        if (const std::string why = readOnly(existing); !why.empty() && fs::is_directory(existing, ec))
            text += " and cannot be made: \"" + existing.string() + "\" " + why;
        return text;
    }
    if (!fs::is_directory(folder, ec)) return "\"" + folder.string() + "\" is not a folder";
    if (const std::string why = readOnly(folder); !why.empty())
        return "the output folder \"" + folder.string() + "\" " + why;
    if (fs::exists(path, ec) && ::access(file.c_str(), W_OK) != 0)
        return "\"" + file + "\" is read-only (" + std::strerror(errno) + ")";
    return {};
}

TRecordingControl::TRecordingControl(IRecordingHost& host, TFFEncoder& encoder, TOptions& options)
    : LocalNow(&base::LocalTimeNow), FHost(host), FFEncoder(encoder), FOptions(options), FOverlay(options) {
    FFEncoder.SetProgressInterval(1000);
    FFEncoder.OnProgress = [this](TFFEncoder* sender, const TProgressInfo* info) { FFEncoderProgress(sender, info); };
    FFEncoder.OnTerminate = [this](TFFEncoder* sender, const TTerminateInfo& info) {
        FFEncoderTerminate(sender, info);
    };
    FFEncoder.OnVideoOutputHook = [this](TFFEncoder* sender, THookInfo* info) {
        FFEncoderVideoOutputHook(sender, info);
    };
}

TRecordingControl::~TRecordingControl() {
    DropCountdown();
    // The handlers below point at this object: finish any run while they are still
    // valid, then unbind them.
    if (FFEncoder.Working()) FFEncoder.Stop(true);
    FFEncoder.OnProgress = nullptr;
    FFEncoder.OnTerminate = nullptr;
    FFEncoder.OnVideoOutputHook = nullptr;
    encoder::UnregisterValueCell(&FPauseFlag);
}

TRecordState TRecordingControl::State() const {
    if (FRecord) return FFEncoder.Paused() ? TRecordState::Paused : TRecordState::Recording;
    if (CountdownRunning()) return TRecordState::Countdown;
    return TRecordState::Idle;
}

bool TRecordingControl::CountdownRunning() const { return FCountdown && FCountdown->Counting(); }

void TRecordingControl::SetRecordInfo(const std::string& text) {
    FRecordInfo = text;
    FHost.ShowRecordInfo(FRecordInfo);
}

void TRecordingControl::ApplyStates(const TControlStates& states) {
    FStates = states;
    FHost.ApplyControlStates(FStates);
}

void TRecordingControl::btnStartClick() {
    if (FRecord) {
        btnStopClick();
        return;
    }
    // The tray menu and the hotkey still reach here while the window hides during a
    // countdown. A second countdown would start a second recording over the first
    // one; the running countdown already stands for this command, so absorb it.
    if (CountdownRunning()) {
        FHost.WriteAppLog("Record command ignored: the countdown is already running");
        return;
    }
    if (FHost.IsFullScreen()) {
        FHost.HideToTray();
        WMStartCountdown();
        return;
    }
    StartRecord();
}

void TRecordingControl::WMStartCountdown() {
    DropCountdown();
    FCountdown = FHost.OpenCountdown(FOptions.DelayedTime, [this] { CountdownFinished(); });
    if (!FCountdown) StartRecord();
}

void TRecordingControl::CountdownFinished() {
    // Runs inside the countdown's own timer tick, so the countdown is not dropped
    // here: it has stopped counting and goes with the next countdown or the close.
    StartRecord();
}

void TRecordingControl::DropCountdown() {
    FCountdown.reset();
}

bool TRecordingControl::StartRecord() {
    if (!PrepareRun()) return false;
    if (!ChooseOutputFile()) return false;
    // The device takes the pause flag's address only while the flag is registered:
    // from here to the end of the recording (or of this start, when it fails).
    TPauseCellRegistration pauseCell{&FPauseFlag};
    const base::TRect region = FHost.RecordRegion();
    const int taskIndex = AddInputTask(region);
    if (taskIndex < 0) return false;
    if (!SetOutputFile(taskIndex, region)) return false;
    if (!StartEncoder(taskIndex)) return false;
    pauseCell.keep = true;
    EnterRecording(region);
    return true;
}

bool TRecordingControl::PrepareRun() {
    InitInputOptions(FInput);
    InitOutputOptions(FOutput);
    if (!FFEncoder.ClearTasks()) {
        // Only while an earlier run has not ended: refuse rather than disturb it.
        FHost.ShowSkinMessage("File open error:" + FFEncoder.LastErrMsg());
        return false;
    }
    // The run's copy of the overlay settings, taken once no worker reads the old
    // one. The settings object itself is read only here, on the GUI thread, so a
    // change from the settings dialog counts from the next recording on.
    FOverlay.TakeSettings();
    const std::string logoProblem = FOverlay.PrepareLogo();
    FHost.ShowNotice(logoProblem);
    if (!logoProblem.empty()) FHost.WriteAppLog(logoProblem);
    return true;
}

bool TRecordingControl::ChooseOutputFile() {
    const std::tm now = LocalNow ? LocalNow() : base::LocalTimeNow();
    FOutputFile = OutputFileOverride.empty() ? RecordFileName(FOptions.OutPutFolder, now, FOptions.Present)
                                             : OutputFileOverride;
    // Refused before the capture device opens, by the encoder's rule: outputs are
    // local, regular files. A "file:" name goes on as the path it names.
    std::string local, problem;
    if (!encoder::CheckOutputName(FOutputFile, local, problem)) {
        FHost.ShowSkinMessage("Create output file failed:" + problem);
        return false;
    }
    FOutputFile = local;
    return true;
}

int TRecordingControl::AddInputTask(const base::TRect& region) {
    BuildInputOptions(FInput, FOptions, region, &FPauseFlag);
    FHost.WriteAppLog(FInput.Options);

    FHost.SetStayOnTop();

    const int taskIndex = FFEncoder.AddTask(InputDeviceName(FOptions), FInput);
    if (taskIndex < 0) {
        FHost.ShowSkinMessage(InputOpenFailure(FFEncoder.LastErrMsg()));
        return taskIndex;
    }
    // The sound inputs by the names the device gave them, for the levels and the
    // notices; one without a name is called after its source as the settings say.
    FSoundNames = FFEncoder.SoundInputNames();
    const std::string chosen[] = {FOptions.AudioSource.empty() ? "the default sound input" : FOptions.AudioSource,
                                  FOptions.AudioSource2};
    for (std::size_t i = 0; i < FSoundNames.size() && i < std::size(chosen); ++i)
        if (FSoundNames[i].empty()) FSoundNames[i] = chosen[i];
    return taskIndex;
}

bool TRecordingControl::SetOutputFile(int taskIndex, const base::TRect& region) {
    BuildOutputOptions(FOutput, FOptions, region);
    FHost.WriteAppLog(FOutput.Options);

    std::string claimError;
    if (!ClaimOutputFile(FOutputFile, claimError)) {
        FFEncoder.RemoveTask(taskIndex);
        FHost.ShowSkinMessage("Create output file failed:" + claimError);
        return false;
    }
    // The claimed, still empty file goes with a start that fails before the
    // encoder owns it; from a good SetOutput on, the encoder's release removes
    // an output that never ran.
    TClaimedFile claimedFile{FOutputFile};

    if (FFEncoder.SetOutput(taskIndex, FOutputFile, FOutput) < 0) {
        // The file system's own reason says more than the library's errno text.
        const std::string problem = OutputFileProblem(FOutputFile);
        const std::string error = problem.empty() ? FFEncoder.LastErrMsg() : problem;
        FFEncoder.RemoveTask(taskIndex);
        FHost.ShowSkinMessage("Create output file failed:" + error);
        return false;
    }
    claimedFile.keep = true;
    return true;
}

bool TRecordingControl::StartEncoder(int taskIndex) {
    if (FFEncoder.Start(1)) return true;
    // Not expected after a good SetOutput; say so instead of showing a recording
    // that never runs.
    const std::string error = FFEncoder.LastErrMsg();
    FFEncoder.RemoveTask(taskIndex);
    FHost.ShowSkinMessage("Record Failed:" + error);
    return false;
}

void TRecordingControl::EnterRecording(const base::TRect& region) {
    FRecDuration = 0;
    FFramesWritten = 0;
    FToldSilent.clear();
    FToldLost.clear();
    FRecord = true;
    FHost.SetTrayAnimation(true);

    if (!FHost.IsFullScreen()) FHost.PlaceRegionMarker(region);

    ApplyStates(ControlStatesFor(TRecordState::Recording));
    FHost.ShowRecordInfoLabel();
}

void TRecordingControl::TogglePause() {
    if (!FRecord) return;
    if (FFEncoder.Paused()) {
        FFEncoder.Resume();
        ApplyStates(ControlStatesFor(TRecordState::Recording));
        FHost.SetTrayAnimation(true);
        // The state text stays until the next progress event replaces it.
    } else {
        SetRecordInfo("Paused[" + FormatHMS(FRecDuration) + "]");
        FHost.SetTrayAnimation(false);
        FFEncoder.Pause();
        ApplyStates(ControlStatesFor(TRecordState::Paused));
    }
}

void TRecordingControl::StopRecording() {
    FFEncoder.Stop(true);
    SetRecordInfo("");
    FHost.SetTrayAnimation(false);
}

void TRecordingControl::btnStopClick() {
    StopRecording();
    // Only the header buttons go idle here; the menu follows with the all-done
    // termination event.
    TControlStates states = FStates;
    const TControlStates idle = ControlStatesFor(TRecordState::Idle);
    states.btnFullScreenEnabled = idle.btnFullScreenEnabled;
    states.btnFindWndEnabled = idle.btnFindWndEnabled;
    states.btnRestoreEnabled = idle.btnRestoreEnabled;
    states.lbResolutionEnabled = idle.lbResolutionEnabled;
    states.btnStartVisible = idle.btnStartVisible;
    states.btnPauseVisible = idle.btnPauseVisible;
    states.btnResumeVisible = idle.btnResumeVisible;
    states.btnStopVisible = idle.btnStopVisible;
    ApplyStates(states);
    FHost.OpenOutputFolder();
}

bool TRecordingControl::CloseQuery() {
    if (!FRecord) return true;
    return FHost.SkinConfirm("Are you sure want to terminate record and exit?");
}

void TRecordingControl::FormClose() {
    DropCountdown();
    if (FRecord || FFEncoder.Working()) StopRecording();
}

void TRecordingControl::FFEncoderProgress(TFFEncoder*, const TProgressInfo* AProgressInfo) {
    // Progress events are throttled and may be skipped, so counting them drifts
    // behind the clock; the output already written is the recorded time itself and
    // leaves paused stretches out.
    if (AProgressInfo) {
        FRecDuration = std::max<int64_t>(0, AProgressInfo->CurrentDuration / 1000000);
        FFramesWritten = std::max<int64_t>(FFramesWritten, AProgressInfo->FrameNumber);
    }
    SetRecordInfo("Recording[" + FormatHMS(FRecDuration) + "]");
    if (!FRecord) return;
    const TSoundLevelsView levels = SoundLevels();
    FHost.ShowSoundLevels(levels);
    TellSoundChanges(levels);
}

void TRecordingControl::FFEncoderTerminate(TFFEncoder*, const TTerminateInfo& ATerminateInfo) {
    // A run of ours that ended without a single video frame (stopped before the
    // first one arrived) leaves a file no player opens; the encoder sends the run's
    // final progress just before this event, so the count is complete here.
    const bool emptyRun = FRecord && ATerminateInfo.TaskIndex >= 0 && !ATerminateInfo.Exception && FFramesWritten == 0;
    FRecordInfo = " ";
    FRecord = false;
    FHost.SetTrayAnimation(false);
    FHost.SetTrayIconIndex(kIdleTrayIcon);
    if (ATerminateInfo.TaskIndex < 0) {
        ApplyStates(ControlStatesFor(TRecordState::Idle));
        encoder::UnregisterValueCell(&FPauseFlag);
    }
    if (ATerminateInfo.Exception) ReportRecordFailure(ATerminateInfo.ExceptionMsg);
    if (emptyRun) {
        std::error_code ec;
        std::filesystem::remove(FOutputFile, ec);
        ReportRecordFailure("the recording ended before its first video frame, so nothing was recorded and \"" +
                            FOutputFile + "\" was not kept");
    }
    SetRecordInfo(" ");
    FHost.SetWindowStateNormal();
}

void TRecordingControl::ReportRecordFailure(const std::string& reason) {
    // The box goes when it is closed; the log keeps why a recording is missing
    // or not as it should be.
    const std::string text = "Record Failed:" + reason;
    FHost.WriteAppLog(text);
    FHost.ShowSkinMessage(text);
}

TSoundLevelsView TRecordingControl::SoundLevels() const {
    TSoundLevelsView view;
    if (!FRecord) return view;
    const std::vector<encoder::TSoundInputState> states = FFEncoder.SoundLevels();
    for (std::size_t i = 0; i < states.size(); ++i) {
        TSoundLevelsView::Input input;
        input.description = i < FSoundNames.size() ? FSoundNames[i] : "sound input " + std::to_string(i + 1);
        input.peak = states[i].peak;
        input.silent = states[i].silent;
        input.lost = states[i].lost;
        view.inputs.push_back(std::move(input));
    }
    return view;
}

void TRecordingControl::TellSoundChanges(const TSoundLevelsView& levels) {
    if (FToldSilent.size() < levels.inputs.size()) FToldSilent.resize(levels.inputs.size(), false);
    if (FToldLost.size() < levels.inputs.size()) FToldLost.resize(levels.inputs.size(), false);
    auto tell = [this](const std::string& text) {
        FHost.WriteAppLog(text);
        FHost.ShowSoundNotice(text);
    };
    for (std::size_t i = 0; i < levels.inputs.size(); ++i) {
        const TSoundLevelsView::Input& input = levels.inputs[i];
        if (input.lost && !FToldLost[i]) {
            FToldLost[i] = true;
            tell("Lost the sound input '" + input.description + "'; recording goes on");
        }
        // The silence that stands in for a lost source is no news of its own.
        if (input.silent && !input.lost && !FToldLost[i] && !FToldSilent[i]) {
            FToldSilent[i] = true;
            tell("No sound from '" + input.description + "'");
        }
    }
}

void TRecordingControl::FFEncoderVideoOutputHook(TFFEncoder*, THookInfo* AHookInfo) {
    FOverlay.FFEncoderVideoOutputHook(AHookInfo);
}

}  // namespace recording
