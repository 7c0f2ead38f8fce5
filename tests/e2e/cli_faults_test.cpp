// Faults that end a recording from outside, made to happen for real: the output's
// disk fills up, the X server goes away. The recorder says why it stopped, exits
// with a failure, and what it wrote until then plays.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using recordingtest::CliPath;
using recordingtest::RunProgram;

namespace {

class CliFaults : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        folder = fs::temp_directory_path() /
                 ("vistrel-faults-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "out");
    }
    void TearDown() override {
        if (mounted) umount2((folder / "out").c_str(), MNT_DETACH);
        if (!HasFailure()) fs::remove_all(folder);
    }
    std::string Options(const std::map<std::string, std::string>& keys) {
        return recordingtest::WriteOptionsFile((folder / "Options.ini").string(), (folder / "out").string(), keys);
    }
    fs::path folder;
    bool mounted = false;
};

// Only `freeBytes` are left on a small file system of our own for the output.
bool FillAllBut(const fs::path& mountPoint, std::uintmax_t freeBytes, bool* mounted) {
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
    *mounted = true;
    const std::uintmax_t available = fs::space(mountPoint).available;
    if (available <= freeBytes) return false;
    std::ofstream filler(mountPoint / "filler", std::ios::binary);
    const std::string block(available - freeBytes, '\0');
    filler.write(block.data(), static_cast<std::streamsize>(block.size()));
    return static_cast<bool>(filler.flush());
}

}  // namespace

// The disk fills a few seconds in: "Record Failed:" with the system's own words,
// a failed exit, and the seconds before it decode, in both containers.
TEST_F(CliFaults, FullDiskEndsTheRecordingAndKeepsWhatWasWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    ASSERT_TRUE(FillAllBut(folder / "out", 96 * 1024, &mounted)) << "cannot make a small file system";
    const struct {
        const char* name;
        const char* preset;
    } cases[] = {{"full.mp4", "Default"}, {"full.avi", "PowerPoint"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = folder / "out" / c.name;
        const auto run = RunProgram(CliPath(),
                                    {"record", "--region", "0,0,640x480", "--seconds", "60", "--output",
                                     output.string(), "--options",
                                     Options({{"present", c.preset}, {"audioquality", "Best Quality"},
                                              {"videoquality", "Best Quality"}})},
                                    {}, 90);
        ASSERT_FALSE(run.timedOut) << "the recorder went on with a full disk";
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("Record Failed:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
        const std::vector<media::BgraFrame> frames = media::DecodeVideoFrames(output.string());
        ASSERT_FALSE(frames.empty()) << "nothing of the picture decodes";
        EXPECT_GE(frames.back().Time - frames.front().Time, 1.0) << frames.size() << " frames";
        fs::remove(output);
    }
}

// The display the recorder looks at goes away: the file is finished, the exit is
// a failure, and the message says the display was lost.
TEST_F(CliFaults, LostDisplayFinishesTheFileAndSaysSo) {
    const std::string display = ":" + std::to_string(150 + getpid() % 50);
    const pid_t server = fork();
    if (server == 0) {
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr);
        _exit(127);
    }
    ASSERT_GT(server, 0);
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(socket)) << "the private X server did not start";

    const fs::path output = folder / "out" / "lost-display.mp4";
    auto child = std::async(std::launch::async, [&] {
        return RunProgram(CliPath(),
                          {"record", "--region", "0,0,320x240", "--seconds", "30", "--output", output.string(),
                           "--options", Options({{"allowAudio", "0"}})},
                          {{"DISPLAY", display}}, 60);
    });
    std::this_thread::sleep_for(std::chrono::seconds(4));
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    const auto run = child.get();
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("display"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("BitBlt"), std::string::npos) << run.err;
    const media::MediaInfo info = media::ProbeMedia(output.string());
    ASSERT_TRUE(info.Opened) << info.Error;
    ASSERT_NE(info.Video(), nullptr);
    EXPECT_GT(info.Video()->Duration, 2.5) << "what came before the loss plays";
}
