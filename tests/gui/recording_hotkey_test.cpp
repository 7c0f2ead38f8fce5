// The real program records by its hotkeys: Ctrl+F5 starts, Ctrl+F6 pauses and
// resumes, Ctrl+F5 stops; the MP4 lands in the output folder with the length of
// the time that was not paused. A record key stored in the settings takes the
// place of Ctrl+F5.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include "support/GuiTestSupport.h"
#include "support/MediaProbe.h"
#include "support/RunningProgram.h"
#include "support/TestDesktop.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

class RecordingHotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        program = std::make_unique<TRunningProgram>(
            display, "PNG", "allowAudio=1\npresent=Default\naddtimestample=0\n" + ExtraOptions());
        ASSERT_TRUE(program->Start());
    }
    virtual std::string ExtraOptions() const { return {}; }
    // Presses keys; returns the moment xdotool had delivered them, in seconds.
    double Key(const char* keys) {
        EXPECT_EQ(RunCommand(std::string("xdotool key ") + keys), 0);
        return Now();
    }
    static double Now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // The one finished recording in the output folder.
    std::string WaitForRecording() {
        std::string found;
        WaitUntil(
            [&] {
                // A recording in progress plays already; a finished one is an ordinary MP4.
                for (const std::string& name : program->Outputs())
                    if (std::regex_match(name, std::regex(R"(\d{8}_\d{6}_rec\.mp4)")) &&
                        media::IsOrdinaryMp4(program->OutputPath(name))) {
                        const media::MediaInfo info = media::ProbeMedia(program->OutputPath(name));
                        if (info.Opened && info.Video()) found = program->OutputPath(name);
                    }
                return !found.empty();
            },
            15s);
        return found;
    }

    TDisplay display;
    std::unique_ptr<TRunningProgram> program;
};

// The record key as stored in the settings.
class StoredRecordHotkey : public RecordingHotkeys {
protected:
    std::string ExtraOptions() const override { return "hotkeyrecord=Ctrl+F9\n"; }
};

}  // namespace

TEST_F(StoredRecordHotkey, CtrlF9StartsAndStops) {
    // Ctrl+F5 is not the record key any more. A recording it started would be
    // there before the one of Ctrl+F9: the one file found below would then not be
    // alone, or not last from one Ctrl+F9 to the other.
    Key("ctrl+F5");
    const double start = Key("ctrl+F9");
    ASSERT_TRUE(program->WaitForRecordingData(1));
    // The recording's length, which the file must show: a span of time, not a wait.
    std::this_thread::sleep_for(3s);
    const double stop = Key("ctrl+F9");
    const std::string file = WaitForRecording();
    ASSERT_FALSE(file.empty()) << program->Output();
    EXPECT_NEAR(media::ProbeMedia(file).Video()->Duration, stop - start, 1.0);
    EXPECT_EQ(program->Outputs().size(), 1u) << "Ctrl+F5 is not the record key any more";
}

TEST_F(RecordingHotkeys, FiveSecondsBetweenTwoCtrlF5) {
    const double start = Key("ctrl+F5");
    // The recording's length, which the file must show: a span of time, not a wait.
    std::this_thread::sleep_for(5s);
    const double stop = Key("ctrl+F5");
    const std::string file = WaitForRecording();
    ASSERT_FALSE(file.empty()) << program->Output();
    const media::MediaInfo info = media::ProbeMedia(file);
    ASSERT_NE(info.Video(), nullptr);
    EXPECT_EQ(info.Video()->Codec, "h264");
    // The default frame is 702 x 407: the region inside its ring is 692 x 377, and
    // 4:2:0 video has even sizes.
    EXPECT_EQ(info.Video()->Width, 692);
    EXPECT_TRUE(info.Video()->Height == 376 || info.Video()->Height == 378) << info.Video()->Height;
    EXPECT_NEAR(info.Video()->Duration, stop - start, 1.0);
    ASSERT_NE(info.Audio(), nullptr);
    EXPECT_EQ(info.Audio()->Codec, "aac");
    EXPECT_TRUE(program->Process().Running()) << "still running after the recording";
}

TEST_F(RecordingHotkeys, PausedStretchIsLeftOut) {
    // Spans of time the file must show, or (paused) must not: not waits.
    const double start = Key("ctrl+F5");
    std::this_thread::sleep_for(2500ms);
    const double pause = Key("ctrl+F6");
    std::this_thread::sleep_for(3s);
    const double resume = Key("ctrl+F6");
    std::this_thread::sleep_for(2500ms);
    const double stop = Key("ctrl+F5");
    const std::string file = WaitForRecording();
    ASSERT_FALSE(file.empty()) << program->Output();
    const media::MediaInfo info = media::ProbeMedia(file);
    ASSERT_NE(info.Video(), nullptr);
    // Key presses take their time on a busy machine: compare with the moments
    // they were delivered.
    const double unpaused = (pause - start) + (stop - resume);
    EXPECT_NEAR(info.Video()->Duration, unpaused, 1.0) << "wall time " << stop - start;
    EXPECT_LT(info.Video()->Duration, stop - start - 2.0) << "the paused stretch is left out";
}

// A stop signal while recording (a logout, a kill by name, a closed terminal) runs
// the close sequence without asking: the file is finished and the program exits.
TEST_F(RecordingHotkeys, StopSignalFinishesTheRecordingAndExits) {
    const double start = Key("ctrl+F5");
    // The recording's length, which the file must show: a span of time, not a wait.
    std::this_thread::sleep_for(3s);
    program->Process().Kill(SIGHUP);
    const double signalled = Now();
    EXPECT_EQ(program->Process().WaitExit(20s), 0) << program->Output();
    const std::string file = WaitForRecording();
    ASSERT_FALSE(file.empty()) << program->Output();
    const media::MediaInfo info = media::ProbeMedia(file);
    ASSERT_NE(info.Video(), nullptr);
    EXPECT_NEAR(info.Video()->Duration, signalled - start, 1.0);
}
