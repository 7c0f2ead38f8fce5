// The recording control without a display or sound server: the state table,
// texts, file names, countdown rules, and how it answers the encoder's events.
#include <gtest/gtest.h>

#include <filesystem>

#include "encoder/FFEncoder.h"
#include "recording/RecordingControl.h"
#include "settings/Options.h"
#include "support/RecordingTestSupport.h"

using recording::ControlStatesFor;
using recording::TControlStates;
using recording::TRecordState;
using recordingtest::THostSpy;

namespace fs = std::filesystem;

TEST(RecordingControlStates, TableForEachState) {
    const TControlStates idle = ControlStatesFor(TRecordState::Idle);
    const TControlStates recording = ControlStatesFor(TRecordState::Recording);
    const TControlStates paused = ControlStatesFor(TRecordState::Paused);
    struct Row {
        const char* control;
        bool TControlStates::*field;
        bool idle, recording, paused;
    };
    // In each state exactly one of start, pause and resume is shown, and stop goes with the last
    // two. The itemPause row stays enabled while paused, because that one item then resumes, as
    // its caption says.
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
    // A countdown is held to the whole idle set, so start stays shown until recording begins.
    EXPECT_EQ(ControlStatesFor(TRecordState::Countdown), idle);
}

TEST(RecordingControlTexts, FormatHMS) {
    // 3725 is 1 * 3600 + 2 * 60 + 5. The hours get a third digit at 360000 seconds, 100 * 3600,
    // and do not wrap round.
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {{0, "00:00:00"}, {59, "00:00:59"}, {300, "00:05:00"}, {3725, "01:02:05"},
                 {359999, "99:59:59"}, {360000, "100:00:00"}};
    for (const auto& c : cases) EXPECT_EQ(recording::FormatHMS(c.seconds), c.text) << c.seconds;
}

TEST(RecordingControlTexts, OutputNameFromTheLocalTimeAndPreset) {
    // std::tm counts years from 1900 and months from 0, so month 2 has to come out as 03.
    std::tm t{};
    t.tm_year = 2014 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 3;
    // Among these presets powerpoint, in whatever mix of case, gives avi; the other names and the
    // empty one give mp4.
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
    // The whole text must be a number that fits an int, or the result is 10: a trailing letter, a
    // leading space and 99999999999 all fall back. Zero and negative numbers come through
    // unchanged, so the caller has to deal with them.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"3", 3}, {"10", 10}, {"0", 0}, {"-5", -5}, {"abc", 10}, {"", 10}, {"3s", 10}, {" 3", 10},
                 {"99999999999", 10}};
    for (const auto& c : cases) EXPECT_EQ(recording::ParseDelayedTime(c.text), c.value) << '"' << c.text << '"';
}

// gtest builds the members before it calls SetUp, and in the order written here, so folder must
// stay above settings, which is made from it. A control made in a test body goes first, before the
// host, encoder and settings it was given.
class RecordingControlLogic : public ::testing::Test {
protected:
    void SetUp() override { recordingtest::EnsureApp(); }
    fs::path folder = recordingtest::FreshFolder("logic");
    TOptions settings = recordingtest::ControlTestSettings(folder);
    THostSpy host;
    TFFEncoder encoder;
};

TEST_F(RecordingControlLogic, BindsTheEncoderEventsAtOneSecond) {
    recording::TRecordingControl control(host, encoder, settings);
    EXPECT_EQ(encoder.ProgressInterval(), 1000);
    // Only checked for being set. The tests below call the control's handlers directly, so no
    // encoder has to run.
    EXPECT_TRUE(static_cast<bool>(encoder.OnProgress));
    EXPECT_TRUE(static_cast<bool>(encoder.OnTerminate));
    EXPECT_TRUE(static_cast<bool>(encoder.OnVideoOutputHook));
}

TEST_F(RecordingControlLogic, PauseWhileIdleChangesNothing) {
    recording::TRecordingControl control(host, encoder, settings);
    // Both ways to pause are tried. Neither may reach the host: no state change is reported and
    // the text keeps its first, empty value.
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
    // One control takes all eight events in turn, so a count of events would soon differ from the
    // text. 3725400000 us is 3725 whole seconds, shown as 01:02:05; this value and the last need
    // more than 32 signed bits.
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
    // A failing run ends with two events: the task's own, index 0 with the exception, then the one
    // for the whole run, index -1. The error text comes with the first, and the second must not
    // bring up another message.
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
    // One space, not the empty text that the host starts with.
    EXPECT_EQ(host.recordInfo, " ");
    EXPECT_EQ(host.windowStateNormal, 2);
    EXPECT_EQ(host.outputFolderOpened, 0);
    EXPECT_FALSE(control.bRecord());
}

TEST_F(RecordingControlLogic, CloseAsksOnlyWhileRecording) {
    recording::TRecordingControl control(host, encoder, settings);
    // Idle, the window may close at once, with no question put to the host.
    EXPECT_TRUE(control.CloseQuery());
    EXPECT_TRUE(host.confirmations.empty());
}
