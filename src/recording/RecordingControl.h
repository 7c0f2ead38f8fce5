#pragma once
// The recording control: the Record, Pause/Resume and Stop commands, the countdown
// before a full-screen recording, the output file's name, the elapsed-time text, and
// the reaction to the encoder's events.
//
// The control owns no window. Everything it needs of the main window goes through
// IRecordingHost (TFrmMain implements it; vistrel-cli has a headless one), and the
// state of every header button and menu item is handed over as one TControlStates
// value that the host applies as it stands, so the state table is testable without
// widgets.
//
// Threads: every member runs on the GUI (main) thread, except the frame overlay
// which the encoder calls on its worker thread. The encoder's OnProgress and
// OnTerminate must reach the GUI thread: the host binds the encoder
// (BindEncoderToQtMainThread, or its own WaitAndDeliverEvents loop).
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoder/EncoderTypes.h"
#include "recording/Countdown.h"
#include "recording/FormatHMS.h"
#include "recording/FrameOverlay.h"
#include "base/Rect.h"

class TFFEncoder;
class TOptions;

namespace recording {

enum class TRecordState { Idle, Countdown, Recording, Paused };

// What the header buttons and menu items show in one state. Visible/enabled flags
// the host applies one to one; which of btnFullScreen/btnRestore is *shown* is the
// frame's business, the control only enables or disables them.
struct TControlStates {
    bool btnStartVisible = true;
    bool btnPauseVisible = false;
    bool btnResumeVisible = false;
    bool btnStopVisible = false;
    bool btnFullScreenEnabled = true;
    bool btnFindWndEnabled = true;
    bool btnRestoreEnabled = true;
    bool lbResolutionEnabled = true;
    bool ItemStartEnabled = true;
    bool itemPauseEnabled = false;
    std::string itemPauseCaption = "Pause";
    bool itemStopEnabled = false;
    bool operator==(const TControlStates&) const = default;
};

// The table of control states for idle (also the start-up state), recording and
// paused. The countdown changes no control (the window is hidden in the tray), so
// it maps to idle.
TControlStates ControlStatesFor(TRecordState state);

// The sound inputs of the running recording as the user sees them: each source's
// description, the peak of its latest block (0..1 of full scale), whether it has
// delivered only digital silence long enough to say so, and whether it went away.
// In the device's stream order; empty while nothing records or nothing is heard.
struct TSoundLevelsView {
    struct Input {
        std::string description;
        float peak = 0;
        bool silent = false;
        bool lost = false;
    };
    std::vector<Input> inputs;
};

// What the control needs of the main window. Called on the GUI thread only.
class IRecordingHost {
public:
    virtual ~IRecordingHost() = default;

    // Header buttons and menu items (see TControlStates).
    virtual void ApplyControlStates(const TControlStates& states) = 0;
    // RecordInfo changed: lbRecordInfo and the tray hint show text.
    virtual void ShowRecordInfo(const std::string& text) = 0;
    // Hide lbHint and show lbRecordInfo (a recording starts).
    virtual void ShowRecordInfoLabel() = 0;
    virtual void SetTrayAnimation(bool on) = 0;
    virtual void SetTrayIconIndex(int index) = 0;  // 4 = the idle image
    virtual void HideToTray() = 0;
    virtual void SetStayOnTop() = 0;
    // The main window's window state becomes normal (stays hidden if it is in the tray).
    virtual void SetWindowStateNormal() = 0;

    virtual bool IsFullScreen() const = 0;
    // The region to record at this moment (frame::RecordedRegion of the frame
    // window, or the primary screen in full-screen mode).
    virtual base::TRect RecordRegion() const = 0;
    // Place the region marker (frmCapture) over rect and leave it hidden.
    virtual void PlaceRegionMarker(const base::TRect& rect) = 0;

    // Modal error box ("File open error:..." and so on).
    virtual void ShowSkinMessage(const std::string& text) = 0;
    virtual bool SkinConfirm(const std::string& text) = 0;
    // "Open output folder" of the menu.
    virtual void OpenOutputFolder() = 0;
    // One information line in the application log (AppLog); must not throw.
    virtual void WriteAppLog(const std::string& text) = 0;
    // Something the user should know about the recording that does not stop it
    // (a logo that cannot be used), shown in the header's hint place without a
    // box; "" clears it. Each recording's start sets it anew.
    virtual void ShowNotice(const std::string& text) = 0;
    // Opens the countdown before a full-screen recording, counting down from
    // DelayedTime; onZero starts the recording. Dropping the handle closes it. Null
    // when the host shows no countdown: the recording then starts at once.
    virtual std::unique_ptr<ICountdown> OpenCountdown(const std::string& delayedTime,
                                                      std::function<void()> onZero) = 0;
    // A sound input fell silent or went away while the recording goes on ("No sound
    // from 'X'", "Lost the sound input 'X'; recording goes on"); once per input and
    // recording. Hosts that show nothing of it keep the empty body.
    virtual void ShowSoundNotice(const std::string& text) { (void)text; }
    // The sound levels, with every progress event (once a second).
    virtual void ShowSoundLevels(const TSoundLevelsView& levels) { (void)levels; }
};

// "<folder>/<YYYYMMDD_HHMMSS>_rec.<mp4|avi>" from a local broken-down time; "avi"
// when present equals "PowerPoint" ignoring case.
std::string RecordFileName(const std::string& folder, const std::tm& localTime, const std::string& present);

// Why `file` cannot be created, in the user's words ("" when no reason shows):
// it is no local, regular file (a protocol's URL, a FIFO, a device: the encoder's
// rule, encoder/OutputFile.h), the path names a folder, its folder is missing (and
// the nearest folder that exists is read-only), or its folder or the file itself
// is read-only. The
// library's own text for the same failure says only "No such file or directory"
// or "Permission denied".
std::string OutputFileProblem(const std::string& file);

// The message for a recording whose input could not be opened: "File open
// error:" and the encoder's words, and, when the cause is that there is no sound
// input at all, a line in plain words that says what to do about it.
std::string InputOpenFailure(const std::string& encoderError);

class TRecordingControl {
public:
    // encoder: the main window's FFEncoder; the control binds its OnProgress,
    // OnTerminate and OnVideoOutputHook and sets ProgressInterval to 1000.
    // options: the settings to read (GetAppOptions() in the program).
    TRecordingControl(IRecordingHost& host, TFFEncoder& encoder, TOptions& options);
    ~TRecordingControl();
    TRecordingControl(const TRecordingControl&) = delete;
    TRecordingControl& operator=(const TRecordingControl&) = delete;

    // Commands.
    void btnStartClick();   // Record: stops while a recording runs; countdown in full screen
    void WMStartCountdown();  // opens the countdown window
    bool StartRecord();     // true when the encoder started
    void btnStopClick();    // Stop, then open the output folder
    void StopRecording();   // Stop(true) and clear the state text; also on close
    void btnPauseClick() { TogglePause(); }
    void itemPauseClick() { TogglePause(); }
    void TogglePause();
    // The main window is about to close: asks "Are you sure want to terminate record
    // and exit?" (SkinConfirm) while a recording runs; false when the user declines.
    bool CloseQuery();
    // The main window closes: a pending countdown is dropped and a running
    // recording is stopped and its file finished.
    void FormClose();

    // Encoder events (bound in the constructor; public for the host and tests).
    void FFEncoderProgress(TFFEncoder* Sender, const TProgressInfo* AProgressInfo);
    void FFEncoderTerminate(TFFEncoder* Sender, const TTerminateInfo& ATerminateInfo);
    void FFEncoderVideoOutputHook(TFFEncoder* Sender, THookInfo* AHookInfo);

    // State.
    bool bRecord() const { return FRecord; }
    bool CountdownRunning() const;
    TRecordState State() const;
    const std::string& RecordInfo() const { return FRecordInfo; }
    int64_t recDuration() const { return FRecDuration; }  // seconds of output written
    const std::string& OutputFile() const { return FOutputFile; }  // of the last start
    const TInputOptions& LastInputOptions() const { return FInput; }
    const TOutputOptions& LastOutputOptions() const { return FOutput; }
    TFrameOverlay& Overlay() { return FOverlay; }
    // The levels of the running recording's sound inputs; empty while not recording.
    TSoundLevelsView SoundLevels() const;

    // When not empty, StartRecord writes here instead of the dated name in OutPutFolder.
    // Either name, when a file has it, steps on to the next free one (..._rec-2.mp4,
    // base/FreeFileName.h); OutputFile() is the name written.
    std::string OutputFileOverride;
    // Clock for the output name; the local time now by default.
    std::function<std::tm()> LocalNow;

private:
    void SetRecordInfo(const std::string& text);
    void ApplyStates(const TControlStates& states);
    void CountdownFinished();
    void DropCountdown();
    // StartRecord's steps, in their order; each false (-1) step has told the user.
    // Fresh option records, no earlier run left, the overlay's settings and logo.
    bool PrepareRun();
    // FOutputFile: the override or the dated name, refused when it is no local file.
    bool ChooseOutputFile();
    // The capture device opened on the region; the task's index, or -1.
    int AddInputTask(const base::TRect& region);
    // The output file claimed and set on the task (removed again on failure).
    bool SetOutputFile(int taskIndex, const base::TRect& region);
    bool StartEncoder(int taskIndex);
    // The recording runs: its counters, the tray, the region marker, the controls.
    void EnterRecording(const base::TRect& region);
    // "Record Failed:" and the reason, in a message and in the application log.
    void ReportRecordFailure(const std::string& reason);
    // A sound input that fell silent or went away, told once per recording.
    void TellSoundChanges(const TSoundLevelsView& levels);

    IRecordingHost& FHost;
    TFFEncoder& FFEncoder;
    TOptions& FOptions;
    TFrameOverlay FOverlay;

    bool FRecord = false;
    int32_t FPauseFlag = 0;  // address handed to the capture device, registered while it records; stays 0
    std::string FRecordInfo;
    int64_t FRecDuration = 0;
    int64_t FFramesWritten = 0;  // video frames of the run, from its last progress event
    std::string FOutputFile;
    TInputOptions FInput;
    TOutputOptions FOutput;
    TControlStates FStates;           // as last handed to the host
    std::unique_ptr<ICountdown> FCountdown;
    std::vector<std::string> FSoundNames;  // of the run's sound inputs, in stream order
    std::vector<bool> FToldSilent;         // per sound input: its notice has been given
    std::vector<bool> FToldLost;
};

}  // namespace recording
