// The tone sinks that the sound tests build their sources from, read back by a
// real client of the server (parec): silent while muted, their tone at their
// amplitude once unmuted, listed under their description, and gone from the
// server's sources when unloaded. Run on PulseAudio and on PipeWire's server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/AudioTestSupport.h"
#include "support/SoundSinks.h"
#include "support/TestDesktop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;

// parec on one source, stereo float at the sinks' own rate: read as mono,
// PipeWire sums the channels (+3 dB) where PulseAudio averages them.
class TMonitorReader {
public:
    explicit TMonitorReader(const std::string& source) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            execlp("parec", "parec", "-d", source.c_str(), "--raw", "--format=float32le", "--rate=48000",
                   "--channels=2", "--latency-msec=5", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~TMonitorReader() {
        if (fd_ >= 0) close(fd_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    TMonitorReader(const TMonitorReader&) = delete;
    TMonitorReader& operator=(const TMonitorReader&) = delete;

    bool Started() const { return pid_ > 0 && fd_ >= 0; }
    // Reads `frames` stereo frames, fewer when `until` passes first. Returns the
    // interleaved samples.
    std::vector<float> Read(size_t frames, Clock::time_point until) {
        const size_t wanted = frames * 2;
        while (pending_.size() < wanted) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            const ssize_t n = read(fd_, chunk_ + carried_, sizeof chunk_ - carried_);
            if (n <= 0) break;
            const size_t have = carried_ + static_cast<size_t>(n);
            const size_t whole = have / sizeof(float);
            const auto* values = reinterpret_cast<const float*>(chunk_);
            pending_.insert(pending_.end(), values, values + whole);
            carried_ = have - whole * sizeof(float);
            std::copy(chunk_ + whole * sizeof(float), chunk_ + have, chunk_);
        }
        const size_t taken = std::min(wanted, pending_.size());
        std::vector<float> samples(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
        return samples;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    alignas(float) char chunk_[16384];
    size_t carried_ = 0;
    std::vector<float> pending_;  // read beyond what was asked for
};

std::vector<float> Channel(const std::vector<float>& interleaved, int channel) {
    std::vector<float> one;
    for (size_t i = static_cast<size_t>(channel); i < interleaved.size(); i += 2) one.push_back(interleaved[i]);
    return one;
}

float Peak(const std::vector<float>& samples) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

// The sources' descriptions by name, from pactl's long listing.
std::string DescriptionOf(const std::string& source) {
    std::istringstream lines(audiotest::RunCommand("pactl list sources 2>/dev/null"));
    std::string line, name;
    while (std::getline(lines, line)) {
        const auto text = line.substr(line.find_first_not_of(" \t") == std::string::npos
                                          ? line.size()
                                          : line.find_first_not_of(" \t"));
        if (text.rfind("Name: ", 0) == 0) name = text.substr(6);
        if (text.rfind("Description: ", 0) == 0 && name == source) return text.substr(13);
    }
    return "";
}

bool Listed(const std::string& source) {
    std::istringstream lines(audiotest::RunCommand("pactl list sources short 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        if (name == source) return true;
    }
    return false;
}

struct TToneCase {
    const char* name;
    double frequency;
    double amplitude;
};
void PrintTo(const TToneCase& c, std::ostream* out) { *out << c.name; }

class ToneSink : public ::testing::TestWithParam<TToneCase> {
protected:
    void SetUp() override { VISTREL_NEEDS_SOUND_SERVER(); }
};

TEST_P(ToneSink, MonitorIsSilentUntilUnmutedThenCarriesTheTone) {
    const TToneCase tone = GetParam();
    soundtest::TToneSink sink("Test Tone " + std::string(tone.name), tone.frequency, tone.amplitude, true);
    ASSERT_TRUE(sink.Ready()) << sink.Error();
    EXPECT_EQ(DescriptionOf(sink.SourceName()), sink.Description());

    TMonitorReader reader(sink.SourceName());
    ASSERT_TRUE(reader.Started());
    // The reader's first data may come late on a source it just attached to;
    // what comes is what the monitor carries while the tone is muted.
    const std::vector<float> muted = reader.Read(kRate / 2, Clock::now() + 5s);
    ASSERT_EQ(muted.size(), size_t(kRate)) << "the monitor delivered too little while muted";
    EXPECT_EQ(Peak(muted), 0.f) << "a muted tone must leave the monitor digitally silent";

    sink.Unmute();
    // A second after the switch: anything still in the reader's buffer from
    // before is long through, and what follows is the tone alone.
    const std::vector<float> after = reader.Read(kRate * 3 / 2, Clock::now() + 5s);
    ASSERT_EQ(after.size(), size_t(kRate * 3)) << "the monitor stopped delivering after the unmute";
    const std::vector<float> settled(after.begin() + kRate * 2 * 1, after.end());  // the last half second
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float> one = Channel(settled, channel);
        if (tone.amplitude == 0) {
            EXPECT_EQ(Peak(one), 0.f) << "channel " << channel << ": a silent sink must deliver exact zeros";
            continue;
        }
        // s16 inside the sink costs at most one step in 32768 of the level.
        EXPECT_NEAR(soundtest::ToneAmplitude(one, kRate, tone.frequency), tone.amplitude, 0.005)
            << "channel " << channel;
        EXPECT_NEAR(Peak(one), tone.amplitude, 0.005) << "channel " << channel;
        // Nothing but the tone: an octave up holds nothing of it.
        EXPECT_LT(soundtest::ToneAmplitude(one, kRate, tone.frequency * 2), 0.001) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(Tones, ToneSink,
                         ::testing::Values(TToneCase{"A440Half", 440, 0.5}, TToneCase{"K1Quarter", 1000, 0.25},
                                           TToneCase{"Silent", 1000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToneSinks, EachHasItsOwnNameAndUnloadTakesItsSourceAway) {
    VISTREL_NEEDS_SOUND_SERVER();
    soundtest::TToneSink first("First Sound", 440, 0.5, false);
    soundtest::TToneSink second("Second Sound", 1000, 0.5, false);
    ASSERT_TRUE(first.Ready()) << first.Error();
    ASSERT_TRUE(second.Ready()) << second.Error();
    EXPECT_NE(first.SourceName(), second.SourceName());
    EXPECT_EQ(DescriptionOf(second.SourceName()), "Monitor of Second Sound");

    // An unmuted sink plays from the start: what its monitor carries is its own tone only.
    TMonitorReader reader(second.SourceName());
    ASSERT_TRUE(reader.Started());
    // The first tenth of a second may still hold the silence a new reader starts with.
    reader.Read(kRate / 10, Clock::now() + 5s);
    const std::vector<float> heard = Channel(reader.Read(kRate / 2, Clock::now() + 5s), 0);
    ASSERT_EQ(heard.size(), size_t(kRate / 2));
    EXPECT_NEAR(soundtest::ToneAmplitude(heard, kRate, 1000), 0.5, 0.005);
    EXPECT_LT(soundtest::ToneAmplitude(heard, kRate, 440), 0.001) << "the first sink's tone leaked into the second";

    ASSERT_TRUE(second.Unload()) << second.Error();
    EXPECT_FALSE(Listed(second.SourceName())) << "the unloaded sink's monitor is still a source";
    EXPECT_TRUE(Listed(first.SourceName())) << "unloading one sink took another away";
    EXPECT_FALSE(second.Unload()) << "a second unload must say the sink is gone";
}

}  // namespace
