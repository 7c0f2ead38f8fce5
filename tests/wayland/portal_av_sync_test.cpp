// Sound and picture line up on a Wayland desktop: the picture comes through the
// screen-sharing portal and PipeWire, the sound through PipeWire's PulseAudio
// server. A colour change and a tone started at the same instant land at the
// same place in vistrel-cli's file, and sound starts with the picture: the
// check of tests/e2e/av_sync_test.cpp, with its tolerances (see there), on this
// desktop.
//
// The scene differs only where this desktop makes it: Xwayland does not show the
// root window, so the colour is an X11 window's over the region; and the sound
// comes from two sinks of the test's own on the desktop's server (SoundSinks.h)
// recorded together: a quiet hum from the start, so the file's first sound is
// measurable, and the marker tone, muted until the switch.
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
using avsync::TClock;
using waylandtest::TChangeScene;

namespace {

using avsync::kDurationTolerance;
using avsync::kSilentRms;
using avsync::kStartTolerance;
using avsync::kSyncTolerance;
using avsync::kToneRms;
constexpr int kSeconds = 5;

std::string Ms(double seconds) {
    if (std::isnan(seconds)) return "none";
    std::ostringstream text;
    text.precision(0);
    text << std::fixed << seconds * 1000 << " ms";
    return text.str();
}

}  // namespace

TEST(PortalAvSync, ToneStartsWithTheColourAndSoundWithThePicture) {
    VISTREL_NEEDS_WAYLAND();
    const fs::path folder = recordingtest::FreshTestFolder("vistrel-wl-avsync-");
    waylandtest::TXColourWindow window(TChangeScene::kWindow, waylandtest::RgbOf(avsync::kBefore));
    ASSERT_TRUE(window.Ready()) << "cannot reach Xwayland";
    const waylandtest::TArea& w = TChangeScene::kWindow;
    ASSERT_TRUE(
        waylandtest::WaitUntilShown(w.x + w.width / 2, w.y + w.height / 2, waylandtest::RgbOf(avsync::kBefore)));
    soundtest::TToneSink hum("Hum", avsync::kBed.frequency, avsync::kBed.amplitude, false);
    soundtest::TToneSink marker("Marker", avsync::kMarkerTone.frequency, avsync::kMarkerTone.amplitude, true);
    ASSERT_TRUE(hum.Ready()) << hum.Error();
    ASSERT_TRUE(marker.Ready()) << marker.Error();

    const std::string output = (folder / "sync.mp4").string();
    const std::vector<std::string> args{
        "record", "--region", TChangeScene::kRegion.RegionArgument(), "--seconds", std::to_string(kSeconds),
        "--output", output, "--options",
        recordingtest::WriteOptionsFile((folder / "Options.ini").string(), folder.string(), {}),
        "--audio-source", hum.SourceName(), "--audio-source", marker.SourceName()};
    const auto launched = TClock::now();
    auto child = std::async(std::launch::async,
                            [args] { return recordingtest::RunProgram(recordingtest::CliPath(), args, {}, 90); });
    std::this_thread::sleep_until(launched + 2500ms);
    waylandtest::SwitchToneAndColour(window, marker, waylandtest::RgbOf(avsync::kMarkerColour));
    const recordingtest::TRunResult run = child.get();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    const avsync::TFileFacts facts = avsync::ReadFileFacts(output);
    ASSERT_NE(facts.info.Video(), nullptr) << facts.info.Error;
    ASSERT_NE(facts.info.Audio(), nullptr);
    const avsync::TColourChange change =
        avsync::FindColourChange(media::DecodeVideoFrames(output), avsync::kMarkerColour);
    const avsync::TSoundTrack track = avsync::DecodeSoundTrack(output);
    const auto windows = avsync::AnalyseWindows(track, avsync::kMarkerTone.frequency);
    const double onset = avsync::ToneOnset(windows, -1e9, kToneRms);
    const double firstSound = avsync::FirstSound(windows, kSilentRms);
    std::ostringstream text;
    text << facts.Describe() << "; first marker frame " << Ms(change.firstShowing) << " (frame before "
         << Ms(change.lastBefore) << "), tone onset " << Ms(onset) << ", tone minus picture "
         << Ms(onset - change.firstShowing) << "; first sound " << Ms(firstSound) << ", sound minus picture start "
         << Ms(firstSound - facts.videoStart);
    const std::string measured = text.str();
    RecordProperty("measured", measured);
    ASSERT_FALSE(std::isnan(change.firstShowing)) << "the colour change is not in the picture; " << measured;
    ASSERT_FALSE(std::isnan(onset)) << "the tone is not in the sound; " << measured;

    EXPECT_LE(std::abs(onset - change.firstShowing), kSyncTolerance) << measured;
    EXPECT_LE(std::abs(facts.audioStart - facts.videoStart), kStartTolerance)
        << "audio stream starts " << Ms(facts.audioStart - facts.videoStart) << " after the video; " << measured;
    EXPECT_LE(std::abs(firstSound - facts.videoStart), kStartTolerance) << measured;
    EXPECT_NEAR(facts.info.Duration, kSeconds, kDurationTolerance) << measured;
    if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}
