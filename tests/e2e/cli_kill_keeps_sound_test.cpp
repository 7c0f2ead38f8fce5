// A recorder killed outright (SIGKILL: a crash, the out-of-memory killer, a power
// cut) leaves a file whose sound reaches as close to the kill as its picture
// does, at every sound quality: `vistrel-cli record` is killed 10 s after its
// file appeared, and the fragmented MP4 it leaves holds at least 9 s of each.
//
// The screen changes ten times a second, as a screen being worked on does (a
// still one is re-sent only every half second, which is the picture's own
// matter, not the sound's). The sound source is steady (a tone fed 10 ms at a
// time, see AvSyncScene.h): the test desktop's own sine source hands over two
// seconds at a time, which would measure the source, not the recorder. Both
// streams are measured by decoding them: the span of the decoded frames, and
// the seconds of decoded sound that carry the tone, not what the container says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/AvSyncScene.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/TestDesktop.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kKillAfter = 10s;     // of recording, counted from the file's appearance
constexpr double kMustKeep = 9.0;    // seconds of sound and of picture
constexpr double kSilentRms = 0.01;  // the tone is about 0.35, digital silence 0
constexpr double kFrameRate = 29.95;  // Normal video quality

struct TQualityCase {
    const char* quality;
    int captureRate;
};
void PrintTo(const TQualityCase& c, std::ostream* out) { *out << c.quality; }

// A program started in the background with PULSE_SERVER set, its output thrown
// away; the test kills it.
class TChild {
public:
    TChild(const std::vector<std::string>& args, const std::string& pulseServer) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            if (std::string(*entry).rfind("PULSE_SERVER=", 0) != 0) environment.emplace_back(*entry);
        environment.push_back("PULSE_SERVER=" + pulseServer);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~TChild() { Kill(); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    bool Started() const { return pid_ > 0; }
    // Whether it is still running (not yet ended by itself).
    bool Running() {
        if (pid_ <= 0) return false;
        if (waitpid(pid_, &status_, WNOHANG) != pid_) return true;
        pid_ = -1;
        return false;
    }
    // SIGKILL and reap; true when it was still running then.
    bool Kill() {
        if (!Running()) return false;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        pid_ = -1;
        return true;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// Paints the root in turn in two colours, a tenth of a second each, until destroyed.
class TChangingScreen {
public:
    TChangingScreen() {
        if (!painter_.Ready()) return;
        thread_ = std::thread([this] {
            for (int i = 0; !stop_.load(); ++i) {
                const avsync::TColour c = i % 2 ? avsync::kMarkerColour : avsync::kBefore;
                painter_.Paint(c.r, c.g, c.b);
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~TChangingScreen() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    TChangingScreen(const TChangingScreen&) = delete;
    TChangingScreen& operator=(const TChangingScreen&) = delete;
    bool Ready() const { return painter_.Ready(); }

private:
    avsync::TRootPainter painter_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class CliKillKeepsSound : public ::testing::TestWithParam<TQualityCase> {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        folder = recordingtest::FreshTestFolder("vistrel-kill-");
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }
    fs::path folder;
};

TEST_P(CliKillKeepsSound, KillAtTenSecondsKeepsNineOfSoundAndPicture) {
    avsync::TPipeSoundSource source(avsync::kMarkerTone, avsync::TDelivery::Steady);
    ASSERT_TRUE(source.Ready()) << source.Error();
    const TChangingScreen screen;
    ASSERT_TRUE(screen.Ready()) << "cannot reach the X display";
    const fs::path output = folder / "killed.mp4";
    const std::string options = recordingtest::WriteOptionsFile((folder / "Options.ini").string(), folder.string(),
                                                                {{"audioquality", GetParam().quality}});

    const auto launched = std::chrono::steady_clock::now();
    TChild recorder({recordingtest::CliPath(), "record", "--region", "100,100,320x240", "--seconds", "60", "--output",
                     output.string(), "--options", options},
                    source.Address());
    ASSERT_TRUE(recorder.Started());
    // The header is written as the recording starts: from then on the file is the user's.
    while (!fs::exists(output) && recorder.Running() && std::chrono::steady_clock::now() < launched + 15s)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(output)) << "the recording never started";
    const double startup = std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
    std::this_thread::sleep_for(kKillAfter);
    ASSERT_TRUE(recorder.Kill()) << "the recorder ended by itself";

    const media::MediaInfo info = media::ProbeMedia(output.string());
    ASSERT_TRUE(info.Opened) << info.Error;
    ASSERT_NE(info.Video(), nullptr);
    ASSERT_NE(info.Audio(), nullptr);
    const std::vector<media::BgraFrame> frames = media::DecodeVideoFrames(output.string());
    ASSERT_FALSE(frames.empty()) << "nothing of the picture decodes";
    const double picture = frames.back().Time - frames.front().Time + 1 / kFrameRate;
    const avsync::TSoundTrack track = avsync::DecodeSoundTrack(output.string());
    const double sound = avsync::SoundSeconds(avsync::AnalyseWindows(track, avsync::kMarkerTone.frequency), kSilentRms);
    std::ostringstream text;
    text.precision(3);
    text << std::fixed << GetParam().quality << " (" << GetParam().captureRate << " Hz): killed "
         << std::chrono::duration<double>(kKillAfter).count() << " s after the file appeared (" << startup
         << " s after launch); picture " << picture << " s in " << frames.size() << " decoded frames (container: "
         << info.Video()->Duration << " s), sound " << sound << " s decoded (track " << track.start << " to "
         << track.End() << " s)";
    RecordProperty("measured", text.str());

    EXPECT_GE(picture, kMustKeep) << text.str();
    EXPECT_GE(sound, kMustKeep) << text.str();
}

INSTANTIATE_TEST_SUITE_P(AudioQualities, CliKillKeepsSound,
                         ::testing::Values(TQualityCase{"Low Quality", 8000}, TQualityCase{"Normal Quality", 11025},
                                           TQualityCase{"Best Quality", 44100}),
                         [](const auto& info) {
                             const std::string quality = info.param.quality;
                             return quality.substr(0, quality.find(' '));
                         });

}  // namespace
