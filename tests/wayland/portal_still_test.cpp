// A still screen recorded through the screen-sharing portal. The stream sends
// a picture only when the screen changes, and after a still stretch it may send
// none at all, so the recorder must neither wait for it nor lose the first
// change: the file lasts the recorded time on the recording's grid, its first
// frame already shows the screen (not black), and a change after a second and
// a half of stillness shows in the frame of its moment.
//
// The moment of the change is known on the file's own timeline through the
// sound: a tone switched on with the colour (SwitchToneAndColour) reaches the
// recording 5 to 9 ms after the switch on PipeWire's server, well inside a frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "support/AvSyncScene.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/SoundSinks.h"
#include "support/WaylandDesktop.h"
#include "support/WaylandScene.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using waylandtest::TChangeScene;
using waylandtest::TSeamScene;

namespace {

constexpr double kFrameRate = 29.95;  // Normal video quality
constexpr double kFrame = 1 / kFrameRate;
constexpr double kToneRms = 0.15;  // the tone is about 0.4 at the file, silence 0

class PortalStill : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_WAYLAND();
        folder = recordingtest::FreshTestFolder("vistrel-wl-still-");
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }
    std::vector<std::string> RecordArgs(const waylandtest::TArea& region, int seconds, const std::string& output,
                                        const std::map<std::string, std::string>& keys) {
        return {"record", "--region", region.RegionArgument(), "--seconds", std::to_string(seconds), "--output", output,
                "--options", recordingtest::WriteOptionsFile((folder / "Options.ini").string(), folder.string(), keys)};
    }
    fs::path folder;
};

bool WaitForFile(const fs::path& file, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

TEST_F(PortalStill, StillScreenGivesAFileOfTheRecordedLengthWhoseFirstFrameShowsTheScreen) {
    TSeamScene scene;
    ASSERT_TRUE(scene.Show());
    const std::string output = (folder / "still.mp4").string();
    const auto run = recordingtest::RunProgram(
        recordingtest::CliPath(), RecordArgs(scene.Region(), 3, output, {{"allowAudio", "0"}}), {}, 60);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    const media::MediaInfo info = media::ProbeMedia(output);
    ASSERT_TRUE(info.Opened) << info.Error;
    ASSERT_NE(info.Video(), nullptr);
    EXPECT_NEAR(info.Duration, 3.0, 0.6);
    EXPECT_NEAR(info.Video()->Duration, 3.0, 0.6);
    const auto frames = media::DecodeVideoFrames(output);
    ASSERT_FALSE(frames.empty());
    for (const media::BgraFrame& f : frames)
        EXPECT_NEAR(f.Time * kFrameRate, std::round(f.Time * kFrameRate), 0.05)
            << "a frame off the grid at " << f.Time << " s";
    EXPECT_TRUE(scene.ShowsTheSeam(frames.front(), 2, 24)) << "the first frame";
    EXPECT_TRUE(scene.ShowsTheSeam(frames.back(), 2, 24)) << "the last frame";
}

TEST_F(PortalStill, ChangeAfterAStillStretchShowsInTheFrameOfItsMoment) {
    constexpr uint32_t kBefore = 0x00FF00, kAfter = 0x2040E0;
    constexpr auto kStill = 1500ms;
    waylandtest::TXColourWindow window(TChangeScene::kWindow, kBefore);
    ASSERT_TRUE(window.Ready()) << "cannot reach Xwayland";
    const waylandtest::TArea& w = TChangeScene::kWindow;
    ASSERT_TRUE(waylandtest::WaitUntilShown(w.x + w.width / 2, w.y + w.height / 2, kBefore));
    soundtest::TToneSink tone("Change Marker", 1000, 0.5, true);
    ASSERT_TRUE(tone.Ready()) << tone.Error();

    const fs::path output = folder / "change.mp4";
    std::vector<std::string> args = RecordArgs(TChangeScene::kRegion, 4, output.string(), {});
    args.insert(args.end(), {"--audio-source", tone.SourceName()});
    auto recording = std::async(std::launch::async,
                                [args] { return recordingtest::RunProgram(recordingtest::CliPath(), args, {}, 60); });
    const bool started = WaitForFile(output, 15s);
    if (started) {
        std::this_thread::sleep_for(kStill);
        waylandtest::SwitchToneAndColour(window, tone, kAfter);
    }
    const auto run = recording.get();
    ASSERT_TRUE(started) << "the recording did not start; " << run.out << run.err;
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    const auto frames = media::DecodeVideoFrames(output.string());
    ASSERT_FALSE(frames.empty());
    const avsync::TColourChange change =
        avsync::FindColourChange(frames, waylandtest::ColourOf(kAfter));
    const avsync::TSoundTrack track = avsync::DecodeSoundTrack(output.string());
    const double onset = avsync::ToneOnset(avsync::AnalyseWindows(track, 1000), -1e9, kToneRms);
    std::ostringstream measured;
    measured << frames.size() << " frames from " << frames.front().Time << " s; tone onset " << onset
             << " s; first frame of the new colour " << change.firstShowing << " s, the frame before it "
             << change.lastBefore << " s";
    RecordProperty("measured", measured.str());
    ASSERT_FALSE(std::isnan(change.firstShowing)) << "the change is not in the picture; " << measured.str();
    ASSERT_FALSE(std::isnan(onset)) << "the tone is not in the sound; " << measured.str();

    EXPECT_LE(std::abs(change.firstShowing - onset), kFrame) << measured.str();
    EXPECT_GE(change.firstShowing - frames.front().Time, 1.0)
        << "the change came after a still stretch; " << measured.str();
    // Until then the screen as it stood: from the very first frame, never black.
    int wrong = 0;
    for (const media::BgraFrame& f : frames) {
        if (f.Time >= change.firstShowing) break;
        const uint8_t* centre = f.At(f.Width / 2, f.Height / 2);
        if (!waylandtest::NearColour(kBefore, centre, 24) && wrong++ < 3)
            ADD_FAILURE() << "the frame at " << f.Time << " s shows " << waylandtest::DescribePixel(centre);
    }
    EXPECT_EQ(wrong, 0) << measured.str();
    EXPECT_TRUE(waylandtest::NearColour(kAfter, frames.back().At(100, 100), 24))
        << "the last frame shows " << waylandtest::DescribePixel(frames.back().At(100, 100));
}
