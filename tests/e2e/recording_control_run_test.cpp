// The recording control with the real encoder and capture device on the test
// desktop: start, pause, resume and stop, the countdown, failures the user sees,
// and the logo as it is at each start.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture/CaptureDevice.h"
#include "encoder/FFEncoder.h"
#include "recording/RecordingControl.h"
#include "settings/Options.h"
#include "support/MediaProbe.h"
#include "support/RecordingTestSupport.h"
#include "support/TestDesktop.h"

using recording::ControlStatesFor;
using recording::TRecordState;
using recordingtest::THostSpy;

namespace fs = std::filesystem;

// Drives a recording control through its click handlers and public calls, and judges it by what it
// leaves behind: the calls noted in the host spy, the encoder's state and the file on disk. A new
// fixture is built for each test, so the folder, settings, spy and encoder start fresh, and a
// control local to the test body is destroyed before them. After a start, a test gives the run
// time through Pump and ends it before probing the file. Settings may change after the control is
// built, because the tests expect a start to use their current values.
class RecordingControlRun : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        recordingtest::EnsureApp();
        // SetUp runs again for each test in the same process, so this registration has to stand
        // being repeated.
        gdicapture_register();
    }
    // Must stay declared before settings, which is built from it: members are initialised in
    // declaration order.
    fs::path folder = recordingtest::FreshFolder("run");
    TOptions settings = recordingtest::ControlTestSettings(folder);
    THostSpy host;
    TFFEncoder encoder;
};

TEST_F(RecordingControlRun, StartPauseResumeStop) {
    recording::TRecordingControl control(host, encoder, settings);
    // The failure text guards against an empty list, because a start can fail without a message
    // and messages[0] would then read past the end.
    ASSERT_TRUE(control.StartRecord()) << (host.messages.empty() ? "" : host.messages[0]);
    EXPECT_TRUE(control.bRecord());
    EXPECT_EQ(control.State(), TRecordState::Recording);
    EXPECT_EQ(host.states(), ControlStatesFor(TRecordState::Recording));
    EXPECT_TRUE(host.trayAnimated);
    EXPECT_TRUE(host.recordInfoLabelShown);
    EXPECT_EQ(host.stayOnTop, 1);
    EXPECT_EQ(host.markerPlaced, 1);
    EXPECT_EQ(host.marker, host.region);
    // Both option strings went to the application log, input first.
    ASSERT_EQ(host.log.size(), 2u);
    // rfind with position 0 can match only at index 0, so comparing the result with 0 is a "starts
    // with" test that searches no further.
    EXPECT_EQ(host.log[0].rfind(" -f gdicapture  -pause_pointer ", 0), 0u) << host.log[0];
    EXPECT_EQ(host.log[1].rfind("-f mp4 -vol 300", 0), 0u) << host.log[1];
    EXPECT_EQ(fs::path(control.OutputFile()).parent_path(), folder);
    // "_rec.mp4" is 8 characters long, hence the 8 taken off the end; the digits before it change
    // with the time and are not compared.
    EXPECT_EQ(control.OutputFile().substr(control.OutputFile().size() - 8), "_rec.mp4");

    recordingtest::Pump(encoder, 2600);
    // 2.6 s of pumping has to show as at least 1, which leaves over a second for the capture to
    // get going.
    EXPECT_GE(control.recDuration(), 1);
    // The label is compared with a duration read after the pump, so the control must refresh the
    // text whenever the counter moves.
    EXPECT_EQ(host.recordInfo, "Recording[" + recording::FormatHMS(control.recDuration()) + "]");

    control.btnPauseClick();
    EXPECT_TRUE(encoder.Paused());
    EXPECT_EQ(control.State(), TRecordState::Paused);
    EXPECT_EQ(host.states(), ControlStatesFor(TRecordState::Paused));
    EXPECT_EQ(host.recordInfo, "Paused[" + recording::FormatHMS(control.recDuration()) + "]");
    EXPECT_FALSE(host.trayAnimated);
    const int64_t atPause = control.recDuration();
    // Over two seconds, so a counter that still ran would have to show a higher number than
    // atPause.
    recordingtest::Pump(encoder, 2200);
    EXPECT_EQ(control.recDuration(), atPause) << "no progress while paused";

    // Pausing went through the button and resuming goes through the menu item, so both must act on
    // one shared paused state.
    control.itemPauseClick();
    EXPECT_FALSE(encoder.Paused());
    EXPECT_EQ(host.states(), ControlStatesFor(TRecordState::Recording));
    EXPECT_TRUE(host.trayAnimated);
    // Longer than one second, so a counter in whole seconds passes at least one step and the
    // strict comparison below can hold.
    recordingtest::Pump(encoder, 1500);
    EXPECT_GT(control.recDuration(), atPause);

    control.btnStartClick();  // Record while recording stops
    EXPECT_FALSE(control.bRecord());
    EXPECT_EQ(host.states(), ControlStatesFor(TRecordState::Idle));
    EXPECT_EQ(host.outputFolderOpened, 1);
    EXPECT_EQ(host.trayIcon, 4);
    // The streamed text is evaluated only when the check fails, so messages[0] is not read while
    // the list is empty.
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    ASSERT_TRUE(fs::exists(control.OutputFile()));
    EXPECT_GT(fs::file_size(control.OutputFile()), 1000u);
}

TEST_F(RecordingControlRun, StopWhilePausedEndsNormally) {
    recording::TRecordingControl control(host, encoder, settings);
    // Set after the control was built and still expected to count, so the control must not work
    // from settings copied in its constructor.
    settings.AllowAudio = "0";
    ASSERT_TRUE(control.StartRecord());
    recordingtest::Pump(encoder, 1200);
    control.TogglePause();
    control.btnStopClick();
    EXPECT_FALSE(control.bRecord());
    // This check and the next use literal values, so a mistake in the ControlStatesFor table
    // itself would show; the comparison after them covers the remaining controls.
    EXPECT_TRUE(host.states().btnStartVisible);
    EXPECT_EQ(host.states().itemPauseCaption, "Pause");
    EXPECT_EQ(host.states(), ControlStatesFor(TRecordState::Idle));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(fs::exists(control.OutputFile()));
}

TEST_F(RecordingControlRun, MissingSoundSourceIsFileOpenErrorAndNothingWritten) {
    // A sound server that does not exist stands for "no audio input device".
    const char* saved = std::getenv("PULSE_SERVER");
    // Has to be set before StartRecord, which opens the sound source. Unlike most tests here, this
    // one leaves AllowAudio as the fixture made it, since a recording without sound would not need
    // the server.
    setenv("PULSE_SERVER", "unix:/nonexistent/vistrel-no-pulse", 1);
    recording::TRecordingControl control(host, encoder, settings);
    const bool started = control.StartRecord();
    if (saved) setenv("PULSE_SERVER", saved, 1); else unsetenv("PULSE_SERVER");

    EXPECT_FALSE(started);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].rfind("File open error:", 0), 0u) << host.messages[0];
    // Longer than the bare prefix means that some cause follows it; the wording of the cause is
    // left open.
    EXPECT_GT(host.messages[0].size(), std::string("File open error:").size());
    EXPECT_FALSE(control.bRecord());
    // No state change at all: the host must not be switched to recording and back when a start
    // fails.
    EXPECT_EQ(host.stateChanges, 0);
    EXPECT_EQ(host.log.size(), 1u) << "only the input string was built";
    // The input is opened before the output file is created, so a failure here must not leave even
    // an empty file.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(RecordingControlRun, UnwritableOutputIsCreateOutputFileFailed) {
    recording::TRecordingControl control(host, encoder, settings);
    control.OutputFileOverride = (folder / "no-such-folder" / "x.mp4").string();
    EXPECT_FALSE(control.StartRecord());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].rfind("Create output file failed:", 0), 0u) << host.messages[0];
    EXPECT_FALSE(control.bRecord());
    EXPECT_EQ(host.stateChanges, 0);
    // Two lines, against one in the missing sound source test: the input was opened and the output
    // string built before this start failed.
    EXPECT_EQ(host.log.size(), 2u);

    // The task was removed: the next start works.
    control.OutputFileOverride.clear();
    host.messages.clear();
    ASSERT_TRUE(control.StartRecord()) << (host.messages.empty() ? "" : host.messages[0]);
    recordingtest::Pump(encoder, 500);
    control.btnStopClick();
    EXPECT_TRUE(fs::exists(control.OutputFile()));
}

TEST_F(RecordingControlRun, OutputThatCannotBeCreatedNamesTheCause) {
    fs::create_directories(folder / "a-folder");
    // Covers a missing parent, a folder given as the output, and a missing parent below a folder
    // that exists. In the last case the message names the output's direct parent, "deeper", and
    // not "a-folder".
    const struct {
        fs::path output;
        std::string says;
    } cases[] = {
        {folder / "no-such-folder" / "x.mp4", "the folder \"" + (folder / "no-such-folder").string() + "\" does not exist"},
        {folder / "a-folder", "\"" + (folder / "a-folder").string() + "\" is a folder, not a file"},
        {folder / "a-folder" / "deeper" / "x.mp4", "the folder \"" + (folder / "a-folder" / "deeper").string() + "\" does not exist"},
    };
    // One control serves all the cases, so each failed start must leave it ready for the next.
    recording::TRecordingControl control(host, encoder, settings);
    for (const auto& c : cases) {
        host.messages.clear();
        // The cause is checked on its own first; the host's message must then be the prefix
        // followed directly by the same text, with no space between.
        EXPECT_EQ(recording::OutputFileProblem(c.output.string()), c.says);
        control.OutputFileOverride = c.output.string();
        EXPECT_FALSE(control.StartRecord()) << c.output;
        ASSERT_EQ(host.messages.size(), 1u) << c.output;
        EXPECT_EQ(host.messages[0], "Create output file failed:" + c.says);
    }
    // The file does not exist yet but its folder does, which is no problem: an empty string means
    // the output can be created.
    EXPECT_EQ(recording::OutputFileProblem((folder / "fine.mp4").string()), "");
}

TEST_F(RecordingControlRun, RunWithoutAVideoFrameIsRecordFailed) {
    settings.AllowAudio = "0";
    // With 0 the Pump call is skipped and the stop follows the start at once, before a frame
    // arrives; 1200 ms is the counterpart that must succeed.
    const struct {
        int recordMs;  // how long the run lasts before the stop
        bool fails;
    } cases[] = {{0, true}, {1200, false}};
    for (const auto& c : cases) {
        // A spy and an encoder for each case keep the first run's failure message out of the
        // second run's checks.
        THostSpy spy;
        TFFEncoder runEncoder;
        recording::TRecordingControl control(spy, runEncoder, settings);
        // Gives run0.mp4 and run1200.mp4, so the two runs cannot share a name even when they start
        // within the same second.
        control.OutputFileOverride = (folder / ("run" + std::to_string(c.recordMs) + ".mp4")).string();
        ASSERT_TRUE(control.StartRecord()) << (spy.messages.empty() ? "" : spy.messages[0]);
        if (c.recordMs > 0) recordingtest::Pump(runEncoder, c.recordMs);
        control.StopRecording();
        EXPECT_FALSE(control.bRecord()) << c.recordMs;
        if (c.fails) {
            ASSERT_EQ(spy.messages.size(), 1u) << c.recordMs;
            EXPECT_EQ(spy.messages[0], "Record Failed:the recording ended before its first video frame, so nothing "
                                       "was recorded and \"" + control.OutputFile() + "\" was not kept");
            // The message says the file was not kept, so the path must be free again after the
            // stop.
            EXPECT_FALSE(fs::exists(control.OutputFile()));
        } else {
            EXPECT_TRUE(spy.messages.empty()) << spy.messages[0];
            ASSERT_TRUE(fs::exists(control.OutputFile()));
            const media::MediaInfo info = media::ProbeMedia(control.OutputFile());
            ASSERT_TRUE(info.Opened) << info.Error;
            ASSERT_NE(info.Video(), nullptr);
            EXPECT_GT(info.Video()->Duration, 0.5) << c.recordMs;
        }
    }
}

TEST_F(RecordingControlRun, SecondRecordDuringCountdownIsAbsorbed) {
    // Full screen is what makes the start below hide the window and count down instead of
    // recording at once.
    host.fullScreen = true;
    settings.AllowAudio = "0";
    recording::TRecordingControl control(host, encoder, settings);
    control.btnStartClick();
    EXPECT_EQ(host.hiddenToTray, 1);
    EXPECT_TRUE(control.CountdownRunning());
    EXPECT_EQ(control.State(), TRecordState::Countdown);
    control.TogglePause();  // the Pause hotkey during the countdown does nothing
    EXPECT_EQ(host.stateChanges, 0);

    control.btnStartClick();  // tray menu or hotkey while the window is hidden
    EXPECT_EQ(host.hiddenToTray, 1);
    EXPECT_TRUE(control.CountdownRunning());

    // Has to outlast the countdown, because the next check expects the recording to be running
    // already.
    recordingtest::Pump(encoder, 2500);
    EXPECT_TRUE(control.bRecord());
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    int inputStrings = 0;
    // The comparison adds 1 for each line that begins with the input options. A start logs that
    // string once, so a second start during the countdown would make the sum 2.
    for (const std::string& line : host.log) inputStrings += line.rfind(" -f gdicapture", 0) == 0;
    EXPECT_EQ(inputStrings, 1) << "one recording started";
    EXPECT_EQ(host.markerPlaced, 0) << "no region marker in full screen";

    control.btnStopClick();
    EXPECT_FALSE(control.bRecord());
    EXPECT_TRUE(fs::exists(control.OutputFile()));
}

TEST_F(RecordingControlRun, CloseWhileRecordingAsksThenFinishesTheFile) {
    settings.AllowAudio = "0";
    recording::TRecordingControl control(host, encoder, settings);
    ASSERT_TRUE(control.StartRecord());
    recordingtest::Pump(encoder, 1200);
    host.confirmAnswer = false;
    // A declined question must return false and leave the recording untouched, as the bRecord
    // check below confirms.
    EXPECT_FALSE(control.CloseQuery());
    ASSERT_EQ(host.confirmations.size(), 1u);
    EXPECT_EQ(host.confirmations[0], "Are you sure want to terminate record and exit?");
    EXPECT_TRUE(control.bRecord()) << "declined: the recording goes on";

    host.confirmAnswer = true;
    EXPECT_TRUE(control.CloseQuery());
    // Called only after CloseQuery has agreed, the order in which a window closes. The checks come
    // after both calls, so they do not tell which of the two ended the recording.
    control.FormClose();
    EXPECT_FALSE(control.bRecord());
    // The encoder must be done before the file is probed, since an MP4 still being written may not
    // open.
    EXPECT_FALSE(encoder.Working());
    const media::MediaInfo info = media::ProbeMedia(control.OutputFile());
    ASSERT_TRUE(info.Opened) << info.Error;
    ASSERT_NE(info.Video(), nullptr);
    EXPECT_GT(info.Video()->Duration, 0.5);
}

TEST_F(RecordingControlRun, EachRecordingDrawsTheLogoFileAsItIsAtItsStart) {
    settings.AllowAudio = "0";
    settings.AddLogo = "1";
    settings.LogoPosition = "Top Left Corner";
    // Kept beside the recording folder, not in it, with the process id in the name so that test
    // runs at the same time do not overwrite each other's logo.
    const fs::path logo = folder.parent_path() / ("vistrel-rec-logo-" + std::to_string(getpid()) + ".png");
    settings.LogoFile = logo.string();
    recording::TRecordingControl control(host, encoder, settings);

    std::vector<std::string> files;
    // The same path is rewritten in red and then in green under one control, so a picture kept
    // from the first start would show up as red in the second file.
    for (const QRgb colour : {qRgb(255, 0, 0), qRgb(0, 255, 0)}) {
        QImage picture(40, 40, QImage::Format_ARGB32);
        picture.fill(colour);
        ASSERT_TRUE(picture.save(QString::fromStdString(logo.string()), "PNG"));
        ASSERT_TRUE(control.StartRecord()) << (host.messages.empty() ? "" : host.messages[0]);
        recordingtest::Pump(encoder, 1500);
        control.btnStopClick();
        files.push_back(control.OutputFile());
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the next name needs the next second
    }
    fs::remove(logo);
    ASSERT_NE(files[0], files[1]);
    const QRgb expected[] = {qRgb(255, 0, 0), qRgb(0, 255, 0)};
    for (int i = 0; i < 2; ++i) {
        const auto frames = media::DecodeVideoFrames(files[i], 10);
        ASSERT_GE(frames.size(), 5u) << files[i];
        // Index 4 is the fifth frame, hence the minimum of 5 above. The logo covers 10 to 49 both
        // ways, so (30, 30) is its centre, away from edges that compression blurs.
        const uint8_t* pixel = frames[4].At(30, 30);  // inside the 40 x 40 logo at (10, 10)
        // Pixels are in BGRA order, so red is at index 2 and blue at 0. The margin of 40 allows
        // for lossy video: for the red logo, red must be at least 215 and the others at most 40.
        EXPECT_NEAR(pixel[2], qRed(expected[i]), 40) << files[i];
        EXPECT_NEAR(pixel[1], qGreen(expected[i]), 40) << files[i];
        EXPECT_NEAR(pixel[0], qBlue(expected[i]), 40) << files[i];
    }
}

TEST_F(RecordingControlRun, LogoThatCannotBeUsedIsReportedOnceAndTheRecordingGoesOn) {
    settings.AllowAudio = "0";
    settings.AddLogo = "1";
    const fs::path notPng = folder / "notes.png";
    // Has the right extension but holds text, so only a look at the content can reject it.
    std::ofstream(notPng) << "not an image\n";
    const fs::path good = folder / "good.png";
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(qRgb(0, 0, 255));
    ASSERT_TRUE(picture.save(QString::fromStdString(good.string()), "PNG"));
    // The working logo comes last, after four that fail, to show that an earlier problem does not
    // stick to the control.
    struct TCase {
        fs::path file;
        std::string because;  // "" for a logo that works
    } cases[] = {
        {folder / "missing.png", "does not exist"},
        {folder, "is a folder, not a PNG image"},
        {notPng, "is not a PNG image"},
        {"", "no logo file is set"},
        {good, ""},
    };
    recording::TRecordingControl control(host, encoder, settings);
    for (const TCase& c : cases) {
        settings.LogoFile = c.file.string();
        // The spy is shared by all the cases, so its notices and log are emptied before each start
        // to make the counts below belong to this case alone.
        host.notices.clear();
        host.log.clear();
        ASSERT_TRUE(control.StartRecord()) << c.file << ": " << (host.messages.empty() ? "" : host.messages[0]);
        recordingtest::Pump(encoder, 700);
        control.btnStopClick();
        EXPECT_TRUE(host.messages.empty()) << c.file << ": " << host.messages[0];
        EXPECT_TRUE(fs::exists(control.OutputFile())) << c.file;
        // One notice is expected even for the logo that works; it is then the empty string.
        ASSERT_EQ(host.notices.size(), 1u) << c.file;
        const auto logged = std::count_if(host.log.begin(), host.log.end(),
                                          [](const std::string& line) { return line.starts_with("Logo not added"); });
        if (c.because.empty()) {
            EXPECT_EQ(host.notices[0], "") << c.file;
            EXPECT_EQ(logged, 0) << c.file;
        } else {
            EXPECT_NE(host.notices[0].find(c.because), std::string::npos) << c.file << ": " << host.notices[0];
            EXPECT_TRUE(host.notices[0].starts_with("Logo not added: ")) << host.notices[0];
            EXPECT_EQ(logged, 1) << c.file;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the next name needs the next second
    }
}
