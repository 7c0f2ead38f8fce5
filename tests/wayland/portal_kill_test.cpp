// A recorder killed outright (SIGKILL) in the middle of a recording through the
// screen-sharing portal leaves a file that plays, with the screen in it, in both
// containers, as on X11 (tests/e2e/cli_record_test.cpp, cli_kill_keeps_sound_test.cpp).
//
// The native window flashes between two reds ten times a second, as a screen
// being worked on changes: on a still screen the few frames of an MP4's last
// fragments are still in the encoder when it is killed (about two seconds, on
// X11 alike), which is the picture's own matter, not the portal's.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/WaylandDesktop.h"
#include "support/WaylandScene.h"

namespace fs = std::filesystem;
using waylandtest::TSeamScene;

namespace {

struct TKillCase {
    const char* name;
    const char* preset;
    const char* file;
};
void PrintTo(const TKillCase& c, std::ostream* out) { *out << c.name; }

class PortalKill : public ::testing::TestWithParam<TKillCase> {};

}  // namespace

TEST_P(PortalKill, KilledRecordingPlaysAndShowsTheScreen) {
    VISTREL_NEEDS_WAYLAND();
    const TKillCase& c = GetParam();
    const fs::path folder = recordingtest::FreshTestFolder("vistrel-wl-kill-");
    TSeamScene scene;
    ASSERT_TRUE(scene.Show({"--flash-ms", "100", "--colour2", "F00000"}));
    const std::string output = (folder / c.file).string();
    const auto run = recordingtest::RunProgram(
        recordingtest::CliPath(),
        {"record", "--region", scene.Region().RegionArgument(), "--seconds", "20", "--output", output, "--options",
         recordingtest::WriteOptionsFile((folder / "Options.ini").string(), folder.string(), {{"present", c.preset}})},
        {}, 60, 4000, SIGKILL);
    EXPECT_EQ(run.exitCode, -1) << "the recorder was killed; " << run.out << run.err;

    const std::vector<media::BgraFrame> frames = media::DecodeVideoFrames(output);
    ASSERT_FALSE(frames.empty()) << "nothing of the picture decodes";
    EXPECT_GE(frames.back().Time - frames.front().Time, 2.5) << frames.size() << " frames";
    EXPECT_TRUE(scene.ShowsTheSeam(frames.front(), 2, 24)) << "the first frame";
    EXPECT_TRUE(scene.ShowsTheSeam(frames.back(), 2, 24)) << "the last frame";
    const media::AudioSamples sound = media::DecodeAudio(output);
    ASSERT_GT(sound.SampleRate, 0) << "no sound decodes";
    EXPECT_GE(static_cast<double>(sound.Planes.at(0).size()) / sound.SampleRate, 2.0);
    const media::PlayerReport player = media::PlayInMpv(output);
    EXPECT_TRUE(player.Played) << player.Output;
    if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Containers, PortalKill,
                         ::testing::Values(TKillCase{"mp4", "Default", "killed.mp4"},
                                           TKillCase{"avi", "PowerPoint", "killed.avi"}),
                         [](const auto& info) { return std::string(info.param.name); });
