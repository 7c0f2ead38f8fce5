// The X server dies under a running recording, in the GUI and in the CLI (and
// under the idle GUI). The process ends by itself within seconds, no thread
// touches what the exit has already destroyed (in the sanitizer build the
// programs are built with AddressSanitizer, which reports any such touch), and
// the recording it leaves plays: every frame decodes and the picture lasts as
// long as it ran.
//
// Each case runs on an X server of its own: killing the test desktop's would
// take the other tests' display with it. Sound comes from the test desktop's
// sound server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/GuiTestSupport.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long the recording runs before its display dies, and how much of it the
// file must hold: the last half second or so may still be in the encoder when
// the display goes.
constexpr auto kRecordFor = 2500ms;
constexpr double kLeastPicture = 1.5;
// Far more than an orderly end takes (about a second under the sanitizers); a
// process still there then hangs.
constexpr auto kEndWithin = 10s;

// An Xvfb of the test's own, the display the program under test records. The
// test process's DISPLAY points at it while it lives, so the helpers that start
// programs and talk to the display use it.
class TPrivateDisplay {
public:
    TPrivateDisplay() {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        server_ = fork();
        if (server_ == 0) {
            close(pipeFds[0]);
            // Its start-up chatter (display numbers already taken) is not the test's.
            if (FILE* quiet = std::fopen("/dev/null", "w")) dup2(fileno(quiet), 2);
            const std::string fd = std::to_string(pipeFds[1]);
            // -noreset: without it the server resets whenever its last client leaves.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        if (const char* was = std::getenv("DISPLAY")) previous_ = was;
        setenv("DISPLAY", name_.c_str(), 1);
        ready_ = guitest::WaitUntil(
            [&] {
                xcb_connection_t* conn = xcb_connect(name_.c_str(), nullptr);
                const bool up = conn && !xcb_connection_has_error(conn);
                if (conn) xcb_disconnect(conn);
                return up;
            },
            10s);
    }
    ~TPrivateDisplay() {
        Kill();
        if (previous_)
            setenv("DISPLAY", previous_->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    bool Ready() const { return ready_; }
    const std::string& Name() const { return name_; }
    // The server dies: every client's connection breaks.
    void Kill() {
        if (server_ <= 0) return;
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
        server_ = -1;
    }

private:
    pid_t server_ = -1;
    std::string name_;
    std::optional<std::string> previous_;
    bool ready_ = false;
};

// What AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer print when
// they find something.
bool HasSanitizerReport(const std::string& output) {
    return output.find("Sanitizer") != std::string::npos || output.find("runtime error:") != std::string::npos;
}

// The recording that the run left in `folder`: its one file.
std::string OnlyRecording(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".mp4") found.push_back(entry.path().string());
    return found.size() == 1 ? found.front() : std::string();
}

// The file plays: it opens, each of its video packets decodes to a picture, and
// the picture covers what was recorded before the display died.
void ExpectPlayable(const std::string& file) {
    ASSERT_FALSE(file.empty()) << "no recording (or more than one) was left";
    const media::MediaInfo info = media::ProbeMedia(file);
    ASSERT_TRUE(info.Opened) << file << ": " << info.Error;
    const media::StreamInfo* video = info.Video();
    ASSERT_NE(video, nullptr) << file;
    EXPECT_GE(video->Duration, kLeastPicture) << file;
    EXPECT_NE(info.Audio(), nullptr) << file << ": the sound is missing";
    const std::vector<media::BgraFrame> frames = media::DecodeVideoFrames(file);
    EXPECT_EQ(static_cast<int64_t>(frames.size()), video->Packets) << file << ": not every frame decodes";
    std::cout << "recording left: " << (media::IsOrdinaryMp4(file) ? "an ordinary MP4" : "MP4 fragments") << ", "
              << video->Duration << " s of picture, " << frames.size() << " frames\n";
}

std::string NewOutputFolder(const std::string& what) {
    const fs::path folder = fs::temp_directory_path() / ("vistrel-display-death-" + what + "-" +
                                                         std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string();
}

}  // namespace

// The GUI's display dies while it is idle, during its first recording, or during
// a recording after an earlier one was stopped (which the earlier file survives).
struct TGuiCase {
    const char* name;
    int recordingsBefore;
    bool recordingAtDeath;
};

class DisplayDeathGui : public ::testing::TestWithParam<TGuiCase> {};

TEST_P(DisplayDeathGui, ProcessEndsCleanlyAndTheRecordingPlays) {
    VISTREL_NEEDS_DESKTOP();
    const TGuiCase& c = GetParam();
    TPrivateDisplay server;
    ASSERT_TRUE(server.Ready()) << "the test's own X server did not start";
    // The timestamp makes the overlay draw text on the encoder's thread too.
    guitest::TTempHome home("PNG", "allowAudio=1\npresent=Default\naddtimestample=1\n");
    guitest::TProgram program(home);
    {
        guitest::TDisplay display;
        ASSERT_NE(guitest::WaitForMainWindow(display, program.Pid(), 15s), 0u) << program.Output();
    }
    auto finished = [&] {
        int n = 0;
        for (const std::string& name : home.Outputs())
            if (media::IsOrdinaryMp4(home.OutputFolder() + "/" + name)) ++n;
        return n;
    };
    for (int i = 1; i <= c.recordingsBefore; ++i) {
        ASSERT_EQ(guitest::RunCommand("xdotool key ctrl+F5"), 0);
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(guitest::RunCommand("xdotool key ctrl+F5"), 0);
        ASSERT_TRUE(guitest::WaitUntil([&] { return finished() == i; }, 15s)) << program.Output();
        std::this_thread::sleep_for(1100ms);  // the next name falls in a new second
    }
    const std::vector<std::string> earlier = home.Outputs();
    if (c.recordingAtDeath) {
        ASSERT_EQ(guitest::RunCommand("xdotool key ctrl+F5"), 0);
        ASSERT_TRUE(guitest::WaitUntil([&] { return home.Outputs().size() > earlier.size(); }, 15s))
            << "the recording did not start; " << program.Output();
        std::this_thread::sleep_for(kRecordFor);
    }

    server.Kill();
    const auto killed = std::chrono::steady_clock::now();
    const int status = program.WaitExit(kEndWithin);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - killed;
    const std::string output = program.Output();
    ASSERT_NE(status, -1) << "still running " << kEndWithin.count() << " s after its display died; " << output;
    std::cout << "ended " << took.count() << " s after its display died\n";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "; " << output;
    EXPECT_FALSE(HasSanitizerReport(output)) << output;
    for (const std::string& name : earlier)
        EXPECT_TRUE(media::IsOrdinaryMp4(home.OutputFolder() + "/" + name)) << name << ": an earlier recording was harmed";
    if (!c.recordingAtDeath) {
        EXPECT_EQ(home.Outputs(), earlier);
        EXPECT_EQ(output.find("the recording was stopped"), std::string::npos) << output;
        return;
    }
    EXPECT_NE(output.find("the recording was stopped"), std::string::npos) << output;
    std::vector<std::string> added;
    for (const std::string& name : home.Outputs())
        if (std::find(earlier.begin(), earlier.end(), name) == earlier.end())
            added.push_back(home.OutputFolder() + "/" + name);
    ASSERT_EQ(added.size(), 1u) << "expected one new recording";
    ExpectPlayable(added.front());
}

INSTANTIATE_TEST_SUITE_P(States, DisplayDeathGui,
                         ::testing::Values(TGuiCase{"Idle", 0, false}, TGuiCase{"FirstRecording", 0, true},
                                           TGuiCase{"LaterRecording", 1, true}),
                         [](const ::testing::TestParamInfo<TGuiCase>& info) { return std::string(info.param.name); });

// The CLI draws nothing through Qt's offscreen platform, unless the user's
// environment asks for Qt's X11 platform; then Qt holds a connection of its own to
// the dying display too.
struct TCliCase {
    const char* name;
    std::map<std::string, std::string> environment;
};

class DisplayDeathCli : public ::testing::TestWithParam<TCliCase> {};

TEST_P(DisplayDeathCli, RecordingEndsWithTheReasonAndItsFilePlays) {
    VISTREL_NEEDS_DESKTOP();
    TPrivateDisplay server;
    ASSERT_TRUE(server.Ready()) << "the test's own X server did not start";
    const std::string folder = NewOutputFolder(GetParam().name);
    const std::string output = folder + "/cli.mp4";
    const std::string options = recordingtest::WriteOptionsFile(folder + "/Options.ini", folder,
                                                                {{"addtimestample", "1"}});

    std::chrono::steady_clock::time_point ended;
    auto child = std::async(std::launch::async, [&] {
        auto run = recordingtest::RunProgram(recordingtest::CliPath(),
                                             {"record", "--region", "0,0,640x480", "--seconds", "60", "--output",
                                              output, "--options", options},
                                             GetParam().environment, 60);
        ended = std::chrono::steady_clock::now();
        return run;
    });
    const bool started = guitest::WaitUntil([&] { return fs::exists(output); }, 15s);
    if (started) std::this_thread::sleep_for(kRecordFor);
    const auto killed = std::chrono::steady_clock::now();
    server.Kill();
    const recordingtest::TRunResult run = child.get();
    ASSERT_TRUE(started) << "the recording did not start; " << run.out << run.err;

    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_LT(ended - killed, kEndWithin) << "the process hung on after its display died";
    std::cout << "ended " << std::chrono::duration<double>(ended - killed).count() << " s after its display died\n";
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_FALSE(HasSanitizerReport(run.err)) << run.err;
    EXPECT_NE(run.err.find("Record Failed:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("The display was lost"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
    ExpectPlayable(OnlyRecording(folder));
    if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    QtPlatforms, DisplayDeathCli,
    ::testing::Values(TCliCase{"offscreen", {}},
                      // Qt's X11 platform leaves the memory of a connection that broke
                      // unfreed at exit (allocated in XOpenDisplay and xcb_connect under
                      // Qt's plugin): Qt's leak, not ours. Memory errors still count.
                      TCliCase{"xcb", {{"QT_QPA_PLATFORM", "xcb"}, {"ASAN_OPTIONS", "detect_leaks=0"}}}),
    [](const ::testing::TestParamInfo<TCliCase>& info) { return std::string(info.param.name); });
