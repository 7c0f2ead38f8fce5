// The recording control: state table, texts, file names, countdown rules, and a
// real recording through start, pause, resume and stop.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/MediaProbe.h"
#include "support/RecordingTestSupport.h"
#include "capture/GDICapture.h"
#include "encoder/FFEncoder.h"
#include "recording/FlagFrm.h"
#include "recording/RecordingControl.h"
#include "settings/Options.h"

using recording::ControlStatesFor;
using recording::TControlStates;
using recording::TRecordState;
using recordingtest::THostSpy;

namespace fs = std::filesystem;

namespace {

TOptions TestSettings(const fs::path& folder) {
    TOptions settings = recordingtest::DefaultRecordingSettings();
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

// Runs the GUI thread's share for a while: Qt's timers and the encoder's events.
void Pump(TFFEncoder& encoder, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        encoder.WaitAndDeliverEvents(20);
    }
}

bool HaveTestDesktop() { return std::getenv("DISPLAY") && std::getenv("XDG_RUNTIME_DIR"); }

}  // namespace

TEST(RecordingControlStates, TableForEachState) {
    const TControlStates idle = ControlStatesFor(TRecordState::Idle);
    const TControlStates recording = ControlStatesFor(TRecordState::Recording);
    const TControlStates paused = ControlStatesFor(TRecordState::Paused);
    struct Row {
        const char* control;
        bool TControlStates::*field;
        bool idle, recording, paused;
    };
    const Row rows[] = {
        {"btnStart shown", &TControlStates::btnStartVisible, true, false, false},
        {"btnPause shown", &TControlStates::btnPauseVisible, false, true, false},
        {"btnResume shown", &TControlStates::btnResumeVisible, false, false, true},
        {"btnStop shown", &TControlStates::btnStopVisible, false, true, true},
        {"btnFullScreen enabled", &TControlStates::btnFullScreenEnabled, true, false, false},
        {"btnFindWnd enabled", &TControlStates::btnFindWndEnabled, true, false, false},
        {"btnRestore enabled", &TControlStates::btnRestoreEnabled, true, false, false},
        {"lbResolution enabled", &TControlStates::lbResolutionEnabled, true, true, true},
        {"ItemStart enabled", &TControlStates::ItemStartEnabled, true, false, false},
        {"itemPause enabled", &TControlStates::itemPauseEnabled, false, true, true},
        {"itemStop enabled", &TControlStates::itemStopEnabled, false, true, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(idle.*row.field, row.idle) << row.control << " idle";
        EXPECT_EQ(recording.*row.field, row.recording) << row.control << " recording";
        EXPECT_EQ(paused.*row.field, row.paused) << row.control << " paused";
    }
    EXPECT_EQ(idle.itemPauseCaption, "Pause");
    EXPECT_EQ(recording.itemPauseCaption, "Pause");
    EXPECT_EQ(paused.itemPauseCaption, "Resume");
    EXPECT_EQ(ControlStatesFor(TRecordState::Countdown), idle);
}

TEST(RecordingControlTexts, FormatHMS) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {{0, "00:00:00"}, {59, "00:00:59"}, {300, "00:05:00"}, {3725, "01:02:05"},
                 {359999, "99:59:59"}, {360000, "100:00:00"}};
    for (const auto& c : cases) EXPECT_EQ(recording::FormatHMS(c.seconds), c.text) << c.seconds;
}

TEST(RecordingControlTexts, OutputNameFromTheLocalTimeAndPreset) {
    std::tm t{};
    t.tm_year = 2014 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 3;
    const struct {
        const char* present;
        const char* name;
    } cases[] = {{"Default", "/data/Vistrel/20140305_090703_rec.mp4"},
                 {"powerpoint", "/data/Vistrel/20140305_090703_rec.avi"},
                 {"POWERPOINT", "/data/Vistrel/20140305_090703_rec.avi"},
                 {"PowerPoint", "/data/Vistrel/20140305_090703_rec.avi"},
                 {"iPad", "/data/Vistrel/20140305_090703_rec.mp4"},
                 {"", "/data/Vistrel/20140305_090703_rec.mp4"}};
    for (const auto& c : cases) EXPECT_EQ(recording::RecordFileName("/data/Vistrel", t, c.present), c.name) << c.present;
    t.tm_hour = 23;
    EXPECT_EQ(recording::RecordFileName("/v", t, "Default"), "/v/20140305_230703_rec.mp4");
}

TEST(RecordingCountdown, DelayedTimeParsing) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"3", 3}, {"10", 10}, {"0", 0}, {"-5", -5}, {"abc", 10}, {"", 10}, {"3s", 10}, {" 3", 10},
                 {"99999999999", 10}};
    for (const auto& c : cases) EXPECT_EQ(recording::ParseDelayedTime(c.text), c.value) << '"' << c.text << '"';
}

TEST(RecordingCountdown, TicksShownAndStartMoment) {
    recordingtest::EnsureApp();
    const struct {
        const char* delayed;
        const char* first;      // shown when the window opens
        int ticksUntilStart;    // timer ticks (seconds) until the recording starts
        const char* lastShown;  // text at the start
    } cases[] = {{"3", "3", 3, "0"}, {"1", "1", 1, "0"}, {"0", "0", 1, "-1"}, {"-5", "-5", 1, "-6"}, {"abc", "10", 10, "0"}};
    for (const auto& c : cases) {
        int starts = 0;
        recording::TfrmFlag flag(nullptr, c.delayed, [&] { ++starts; });
        flag.SetFlagTye(1);
        EXPECT_EQ(flag.lbWaitTime()->text().toStdString(), c.first) << c.delayed;
        int ticks = 0;
        while (starts == 0 && ticks < 20) {
            flag.TimerTimer();
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticksUntilStart) << c.delayed;
        EXPECT_EQ(starts, 1) << c.delayed;
        EXPECT_FALSE(flag.Counting()) << c.delayed;
        EXPECT_EQ(flag.lbWaitTime()->text().toStdString(), c.lastShown) << c.delayed;
    }
}

TEST(RecordingCountdown, WindowSizePlaceAndFont) {
    recordingtest::EnsureApp();
    recording::TfrmFlag flag(nullptr, "5", [] {});
    EXPECT_EQ(flag.width(), 155);
    EXPECT_EQ(flag.height(), 100);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(flag.x(), screen.x() + (screen.width() - 155) / 2);
    EXPECT_EQ(flag.y(), screen.y() + (screen.height() - 100) / 2);
    EXPECT_TRUE(flag.lbWaitTime()->font().bold());
    EXPECT_EQ(flag.lbWaitTime()->font().pixelSize(), 48);
    EXPECT_EQ(flag.lbWaitTime()->text(), QStringLiteral("5"));
    EXPECT_TRUE(flag.Counting());
    EXPECT_EQ(flag.Timer()->interval(), 1000);
    EXPECT_TRUE(flag.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flag.windowFlags() & Qt::FramelessWindowHint);
}

TEST(RecordingCountdown, RealTimerStartsAfterAboutOneSecond) {
    recordingtest::EnsureApp();
    int starts = 0;
    QElapsedTimer clock;
    qint64 startedAfter = -1;
    recording::TfrmFlag flag(nullptr, "1", [&] {
        ++starts;
        startedAfter = clock.elapsed();
    });
    flag.SetFlagTye(1);
    clock.start();
    while (clock.elapsed() < 4000 && starts == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(starts, 1);
    EXPECT_GE(startedAfter, 800);
    EXPECT_LE(startedAfter, 2500);
}

class RecordingControlLogic : public ::testing::Test {
protected:
    void SetUp() override { recordingtest::EnsureApp(); }
    fs::path folder = FreshFolder("logic");
    TOptions settings = TestSettings(folder);
    THostSpy host;
    TFFEncoder encoder;
};

TEST_F(RecordingControlLogic, BindsTheEncoderEventsAtOneSecond) {
    recording::TRecordingControl control(host, encoder, settings);
    EXPECT_EQ(encoder.ProgressInterval(), 1000);
    EXPECT_TRUE(static_cast<bool>(encoder.OnProgress));
    EXPECT_TRUE(static_cast<bool>(encoder.OnTerminate));
    EXPECT_TRUE(static_cast<bool>(encoder.OnVideoOutputHook));
}

TEST_F(RecordingControlLogic, PauseWhileIdleChangesNothing) {
    recording::TRecordingControl control(host, encoder, settings);
    control.TogglePause();
    control.itemPauseClick();
    EXPECT_EQ(host.stateChanges, 0);
    EXPECT_EQ(host.recordInfo, "");
    EXPECT_EQ(control.State(), TRecordState::Idle);
    EXPECT_FALSE(encoder.Paused());
}

TEST_F(RecordingControlLogic, ProgressShowsTheOutputDurationNotTheEventCount) {
    recording::TRecordingControl control(host, encoder, settings);
    // Each row is one progress event as the encoder sends it; events may be skipped
    // or repeated, and the text follows the written duration (whole seconds, down).
    const struct {
        int64_t currentDurationUs;
        const char* shown;
    } events[] = {
        {0, "Recording[00:00:00]"},
        {999999, "Recording[00:00:00]"},
        {1000000, "Recording[00:00:01]"},
        {1000000, "Recording[00:00:01]"},  // repeated: no second added
        {9500000, "Recording[00:00:09]"},  // a gap of events: no second lost
        {600000000, "Recording[00:10:00]"},
        {3725400000, "Recording[01:02:05]"},
        {360000000000, "Recording[100:00:00]"},
    };
    for (const auto& event : events) {
        TProgressInfo info;
        info.CurrentDuration = event.currentDurationUs;
        control.FFEncoderProgress(&encoder, &info);
        EXPECT_EQ(host.recordInfo, event.shown) << event.currentDurationUs;
        EXPECT_EQ(control.RecordInfo(), event.shown) << event.currentDurationUs;
        EXPECT_EQ(control.recDuration(), event.currentDurationUs / 1000000);
    }
}

TEST_F(RecordingControlLogic, FatalEndShowsRecordFailedOnceAndGoesIdle) {
    recording::TRecordingControl control(host, encoder, settings);
    TTerminateInfo taskEnd;
    taskEnd.TaskIndex = 0;
    taskEnd.Exception = true;
    taskEnd.ExceptionMsg = "Error while encoding: disk full";
    control.FFEncoderTerminate(&encoder, taskEnd);
    TTerminateInfo allDone;
    allDone.TaskIndex = -1;
    allDone.Finished = true;
    control.FFEncoderTerminate(&encoder, allDone);

    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Record Failed:Error while encoding: disk full");
    EXPECT_EQ(host.states(), ControlStatesFor(TRecordState::Idle));
    EXPECT_EQ(host.trayIcon, 4);
    EXPECT_FALSE(host.trayAnimated);
    EXPECT_EQ(host.recordInfo, " ");
    EXPECT_EQ(host.windowStateNormal, 2);
    EXPECT_EQ(host.outputFolderOpened, 0);
    EXPECT_FALSE(control.bRecord());
}

TEST_F(RecordingControlLogic, CloseAsksOnlyWhileRecording) {
    recording::TRecordingControl control(host, encoder, settings);
    EXPECT_TRUE(control.CloseQuery());
    EXPECT_TRUE(host.confirmations.empty());
}

// --- With the real encoder and capture device on the test desktop. ---

class RecordingControlRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTestDesktop()) GTEST_SKIP() << "needs the test desktop (scripts/test-env.sh)";
        recordingtest::EnsureApp();
        gdicapture_register();
    }
    fs::path folder = FreshFolder("run");
    TOptions settings = TestSettings(folder);
    THostSpy host;
    TFFEncoder encoder;
};

TEST_F(RecordingControlRun, StartPauseResumeStop) {
    recording::TRecordingControl control(host, encoder, settings);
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
    EXPECT_EQ(host.log[0].rfind(" -f gdicapture  -pause_pointer ", 0), 0u) << host.log[0];
    EXPECT_EQ(host.log[1].rfind("-f mp4 -vol 300", 0), 0u) << host.log[1];
    EXPECT_EQ(fs::path(control.OutputFile()).parent_path(), folder);
    EXPECT_EQ(control.OutputFile().substr(control.OutputFile().size() - 8), "_rec.mp4");

    Pump(encoder, 2600);
    EXPECT_GE(control.recDuration(), 1);
    EXPECT_EQ(host.recordInfo, "Recording[" + recording::FormatHMS(control.recDuration()) + "]");

    control.btnPauseClick();
    EXPECT_TRUE(encoder.Paused());
    EXPECT_EQ(control.State(), TRecordState::Paused);
    EXPECT_EQ(host.states(), ControlStatesFor(TRecordState::Paused));
    EXPECT_EQ(host.recordInfo, "Paused[" + recording::FormatHMS(control.recDuration()) + "]");
    EXPECT_FALSE(host.trayAnimated);
    const int64_t atPause = control.recDuration();
    Pump(encoder, 2200);
    EXPECT_EQ(control.recDuration(), atPause) << "no progress while paused";

    control.itemPauseClick();
    EXPECT_FALSE(encoder.Paused());
    EXPECT_EQ(host.states(), ControlStatesFor(TRecordState::Recording));
    EXPECT_TRUE(host.trayAnimated);
    Pump(encoder, 1500);
    EXPECT_GT(control.recDuration(), atPause);

    control.btnStartClick();  // Record while recording stops
    EXPECT_FALSE(control.bRecord());
    EXPECT_EQ(host.states(), ControlStatesFor(TRecordState::Idle));
    EXPECT_EQ(host.outputFolderOpened, 1);
    EXPECT_EQ(host.trayIcon, 4);
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    ASSERT_TRUE(fs::exists(control.OutputFile()));
    EXPECT_GT(fs::file_size(control.OutputFile()), 1000u);
}

TEST_F(RecordingControlRun, StopWhilePausedEndsNormally) {
    recording::TRecordingControl control(host, encoder, settings);
    settings.AllowAudio = "0";
    ASSERT_TRUE(control.StartRecord());
    Pump(encoder, 1200);
    control.TogglePause();
    control.btnStopClick();
    EXPECT_FALSE(control.bRecord());
    EXPECT_TRUE(host.states().btnStartVisible);
    EXPECT_EQ(host.states().itemPauseCaption, "Pause");
    EXPECT_EQ(host.states(), ControlStatesFor(TRecordState::Idle));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(fs::exists(control.OutputFile()));
}

TEST_F(RecordingControlRun, MissingSoundSourceIsFileOpenErrorAndNothingWritten) {
    // A sound server that does not exist stands for "no audio input device".
    const char* saved = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", "unix:/nonexistent/vistrel-no-pulse", 1);
    recording::TRecordingControl control(host, encoder, settings);
    const bool started = control.StartRecord();
    if (saved) setenv("PULSE_SERVER", saved, 1); else unsetenv("PULSE_SERVER");

    EXPECT_FALSE(started);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].rfind("File open error:", 0), 0u) << host.messages[0];
    EXPECT_GT(host.messages[0].size(), std::string("File open error:").size());
    EXPECT_FALSE(control.bRecord());
    EXPECT_EQ(host.stateChanges, 0);
    EXPECT_EQ(host.log.size(), 1u) << "only the input string was built";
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
    EXPECT_EQ(host.log.size(), 2u);

    // The task was removed: the next start works.
    control.OutputFileOverride.clear();
    host.messages.clear();
    ASSERT_TRUE(control.StartRecord()) << (host.messages.empty() ? "" : host.messages[0]);
    Pump(encoder, 500);
    control.btnStopClick();
    EXPECT_TRUE(fs::exists(control.OutputFile()));
}

TEST_F(RecordingControlRun, OutputThatCannotBeCreatedNamesTheCause) {
    fs::create_directories(folder / "a-folder");
    const struct {
        fs::path output;
        std::string says;
    } cases[] = {
        {folder / "no-such-folder" / "x.mp4", "the folder \"" + (folder / "no-such-folder").string() + "\" does not exist"},
        {folder / "a-folder", "\"" + (folder / "a-folder").string() + "\" is a folder, not a file"},
        {folder / "a-folder" / "deeper" / "x.mp4", "the folder \"" + (folder / "a-folder" / "deeper").string() + "\" does not exist"},
    };
    recording::TRecordingControl control(host, encoder, settings);
    for (const auto& c : cases) {
        host.messages.clear();
        EXPECT_EQ(recording::OutputFileProblem(c.output.string()), c.says);
        control.OutputFileOverride = c.output.string();
        EXPECT_FALSE(control.StartRecord()) << c.output;
        ASSERT_EQ(host.messages.size(), 1u) << c.output;
        EXPECT_EQ(host.messages[0], "Create output file failed:" + c.says);
    }
    EXPECT_EQ(recording::OutputFileProblem((folder / "fine.mp4").string()), "");
}

TEST_F(RecordingControlRun, RunWithoutAVideoFrameIsRecordFailed) {
    settings.AllowAudio = "0";
    const struct {
        int recordMs;  // how long the run lasts before the stop
        bool fails;
    } cases[] = {{0, true}, {1200, false}};
    for (const auto& c : cases) {
        THostSpy spy;
        TFFEncoder runEncoder;
        recording::TRecordingControl control(spy, runEncoder, settings);
        control.OutputFileOverride = (folder / ("run" + std::to_string(c.recordMs) + ".mp4")).string();
        ASSERT_TRUE(control.StartRecord()) << (spy.messages.empty() ? "" : spy.messages[0]);
        if (c.recordMs > 0) Pump(runEncoder, c.recordMs);
        control.StopRecording();
        EXPECT_FALSE(control.bRecord()) << c.recordMs;
        if (c.fails) {
            ASSERT_EQ(spy.messages.size(), 1u) << c.recordMs;
            EXPECT_EQ(spy.messages[0], "Record Failed:the recording ended before its first video frame, so nothing "
                                       "was recorded and \"" + control.OutputFile() + "\" was not kept");
            EXPECT_FALSE(fs::exists(control.OutputFile()));
        } else {
            EXPECT_TRUE(spy.messages.empty()) << spy.messages[0];
            ASSERT_TRUE(fs::exists(control.OutputFile()));
            const media::MediaInfo info = media::ProbeMedia(control.OutputFile());
            ASSERT_TRUE(info.Opened) << info.Error;
            ASSERT_NE(info.Video(), nullptr);
            EXPECT_GT(info.Video()->Packets, 10);
        }
    }
}

TEST_F(RecordingControlRun, SecondRecordDuringCountdownIsAbsorbed) {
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

    Pump(encoder, 2500);
    EXPECT_TRUE(control.bRecord());
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    int inputStrings = 0;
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
    Pump(encoder, 1200);
    host.confirmAnswer = false;
    EXPECT_FALSE(control.CloseQuery());
    ASSERT_EQ(host.confirmations.size(), 1u);
    EXPECT_EQ(host.confirmations[0], "Are you sure want to terminate record and exit?");
    EXPECT_TRUE(control.bRecord()) << "declined: the recording goes on";

    host.confirmAnswer = true;
    EXPECT_TRUE(control.CloseQuery());
    control.FormClose();
    EXPECT_FALSE(control.bRecord());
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
    const fs::path logo = folder.parent_path() / ("vistrel-rec-logo-" + std::to_string(getpid()) + ".png");
    settings.LogoFile = logo.string();
    recording::TRecordingControl control(host, encoder, settings);

    std::vector<std::string> files;
    for (const QRgb colour : {qRgb(255, 0, 0), qRgb(0, 255, 0)}) {
        QImage picture(40, 40, QImage::Format_ARGB32);
        picture.fill(colour);
        ASSERT_TRUE(picture.save(QString::fromStdString(logo.string()), "PNG"));
        ASSERT_TRUE(control.StartRecord()) << (host.messages.empty() ? "" : host.messages[0]);
        Pump(encoder, 1500);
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
        const uint8_t* pixel = frames[4].At(30, 30);  // inside the 40 x 40 logo at (10, 10)
        EXPECT_NEAR(pixel[2], qRed(expected[i]), 40) << files[i];
        EXPECT_NEAR(pixel[1], qGreen(expected[i]), 40) << files[i];
        EXPECT_NEAR(pixel[0], qBlue(expected[i]), 40) << files[i];
    }
}
