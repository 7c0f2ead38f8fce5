// When screen sharing cannot be had or stops, vistrel-cli says so and records
// no black video: a desktop without the portal, a screen-sharing stream that
// offers only GPU (DMA-BUF) buffers, and a stream that ends in the middle of a
// recording (the portal's own process gone), after which what was recorded
// plays.
//
// PortalSourceEnds stops the desktop's wlroots portal, which nothing brings back
// (the bus would start it again without the test desktop's workaround), so the
// portal tests after it would fail: it runs only when named, in a desktop of its
// own:
//   scripts/test-env.sh --wayland -- tests/wayland_portal_refusals --gtest_filter='PortalSourceEnds.*'
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/WaylandClients.h"
#include "support/WaylandDesktop.h"
#include "support/WaylandScene.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using waylandtest::TSeamScene;

namespace {

// Where the refusals' recordings look: nothing is recorded there.
constexpr waylandtest::TArea kAnyRegion{0, 0, 320, 240};

// The line of stderr that holds "Record Failed:"; empty when there is none.
std::string RecordFailedLine(const std::string& err) {
    const size_t at = err.find("Record Failed:");
    if (at == std::string::npos) return "";
    const size_t begin = err.rfind('\n', at);
    const size_t from = begin == std::string::npos ? 0 : begin + 1;
    return err.substr(from, err.find('\n', at) - from);
}

class PortalRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_WAYLAND();
        folder = recordingtest::FreshTestFolder("vistrel-wl-refusal-");
        fs::create_directories(folder / "out");
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }
    // Without sound unless told: the screen is what is at stake.
    std::vector<std::string> RecordArgs(const waylandtest::TArea& region, int seconds, const std::string& output,
                                        const std::map<std::string, std::string>& keys = {{"allowAudio", "0"}}) {
        return {"record", "--region", region.RegionArgument(), "--seconds", std::to_string(seconds),
                "--output", output, "--options",
                recordingtest::WriteOptionsFile((folder / "Options.ini").string(), (folder / "out").string(), keys)};
    }
    // A failure to start leaves no video: no file, or one without a frame.
    void ExpectNoVideo(const std::string& output) {
        if (!fs::exists(output)) return;
        EXPECT_TRUE(media::DecodeVideoFrames(output).empty()) << output << " holds video";
    }
    fs::path folder;
};

class PortalMissing : public PortalRefusal {};
class DmaBufOnly : public PortalRefusal {};
class PortalSourceEnds : public PortalRefusal {};

}  // namespace

TEST_F(PortalMissing, RecordFailsWithThePortalsAbsenceAndLeavesNoVideo) {
    waylandtest::TBareSessionBus bus;
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    const std::string output = (folder / "out" / "none.mp4").string();
    const auto run = recordingtest::RunProgram(recordingtest::CliPath(), RecordArgs(kAnyRegion, 2, output),
                                               {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}, 60);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const std::string failed = RecordFailedLine(run.err);
    EXPECT_NE(failed.find("no screen-sharing portal on the session bus"), std::string::npos) << run.err;
    EXPECT_NE(failed.find("org.freedesktop.portal.Desktop"), std::string::npos) << "the bus's own words; " << run.err;
    EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
    ExpectNoVideo(output);
}

TEST_F(DmaBufOnly, RecordSaysTheStreamOffersOnlyGpuBuffers) {
    waylandtest::TClient source(waylandtest::kDmabufSource, {});
    std::string line;
    ASSERT_TRUE(source.WaitForLine("node ", &line));
    const std::string node = line.substr(5);
    const std::string output = (folder / "out" / "dmabuf.mp4").string();
    const auto run = recordingtest::RunProgram(recordingtest::CliPath(), RecordArgs(kAnyRegion, 4, output),
                                               {{"VISTREL_TEST_PIPEWIRE_NODE", node}}, 60);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(RecordFailedLine(run.err).find("offers only GPU (DMA-BUF) buffers, which Vistrel Desk cannot read"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
    ExpectNoVideo(output);
}

TEST_F(PortalSourceEnds, RecordingEndsWithTheStreamAndWhatWasRecordedPlays) {
    if (!waylandtest::SelectedByName("PortalSourceEnds"))
        GTEST_SKIP() << "stops the desktop's portal: run it in a desktop of its own, named with "
                        "--gtest_filter='PortalSourceEnds.*'";
    const pid_t portal = waylandtest::DaemonPid("portal-wlr");
    ASSERT_GT(portal, 0) << "no portal-wlr in " << testdesktop::WaylandWork() << "/pids";
    TSeamScene scene;
    ASSERT_TRUE(scene.Show());
    const fs::path output = folder / "out" / "ended.mp4";
    auto recording = std::async(std::launch::async, [args = RecordArgs(scene.Region(), 4, output.string(), {})] {
        return recordingtest::RunProgram(recordingtest::CliPath(), args, {}, 60);
    });
    bool started = false;
    for (int i = 0; i < 1500 && !(started = fs::exists(output)); ++i) std::this_thread::sleep_for(10ms);
    if (started) {
        std::this_thread::sleep_for(1s);
        kill(portal, SIGKILL);
    }
    const auto run = recording.get();
    ASSERT_TRUE(started) << "the recording did not start; " << run.out << run.err;
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(RecordFailedLine(run.err).find("The screen-sharing stream ended"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;

    const media::MediaInfo info = media::ProbeMedia(output.string());
    ASSERT_TRUE(info.Opened) << info.Error;
    ASSERT_NE(info.Video(), nullptr);
    RecordProperty("video_seconds", std::to_string(info.Video()->Duration));
    EXPECT_GE(info.Video()->Duration, 0.8) << "what came before the end plays";
    const auto frames = media::DecodeVideoFrames(output.string());
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(scene.ShowsTheSeam(frames.front(), 2, 24)) << "the first frame";
    // With its sound, as a recording ended by any other fault.
    const media::PlayerReport player = media::PlayInMpv(output.string());
    EXPECT_TRUE(player.Played) << player.Output;
}
