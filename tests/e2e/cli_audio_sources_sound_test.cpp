// vistrel-cli and the sound server's sources, as a user at a terminal meets them:
// the listing says what pactl says, a name the server does not have is refused
// before anything is recorded, and a named source is the one recorded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/AudioTestSupport.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/SoundSinks.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using recordingtest::CliPath;
using recordingtest::RunProgram;

namespace {

struct TServerSource {
    std::string name, description;
};

// What pactl lists, in its order, and the default source's name.
std::vector<TServerSource> PactlSources(std::string& defaultName) {
    std::vector<TServerSource> sources;
    // The parser below matches English labels, so LC_ALL=C keeps pactl from translating them in a
    // user's own language.
    std::istringstream lines(audiotest::RunCommand("LC_ALL=C pactl list sources 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        // A blank line gives npos here, and substr(npos) would throw, hence the empty text for it.
        const std::size_t first = line.find_first_not_of(" \t");
        const std::string text = first == std::string::npos ? "" : line.substr(first);
        // A Name line opens a new entry with an empty description. The prefix is 6 characters
        // long, so substr(6) leaves the bare name.
        if (text.rfind("Name: ", 0) == 0) sources.push_back({text.substr(6), ""});
        // The description belongs to the entry opened last. The emptiness check matters because
        // back() on an empty vector is undefined.
        if (text.rfind("Description: ", 0) == 0 && !sources.empty()) sources.back().description = text.substr(13);
    }
    // The name is later compared for exact equality with the listed ones, so a line end left on it
    // would mean that no source counts as the default.
    defaultName = audiotest::RunCommand("LC_ALL=C pactl get-default-source 2>/dev/null");
    while (!defaultName.empty() && (defaultName.back() == '\n' || defaultName.back() == ' ')) defaultName.pop_back();
    return sources;
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

class CliAudioSources : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        folder = recordingtest::FreshTestFolder("vistrel-e2e-");
        fs::create_directories(folder / "out");
        ASSERT_TRUE(recordingtest::PaintRootColour(0x30, 0x60, 0x90));
    }
    void TearDown() override {
        // After a failure the folder stays, so that its settings and recordings can be looked at.
        if (!HasFailure()) fs::remove_all(folder);
    }
    // Each call names the same Options.ini, so a test with several cases has to call this right
    // before each run and not for all of them in advance.
    std::string Options(const std::map<std::string, std::string>& keys = {}) {
        return recordingtest::WriteOptionsFile((folder / "Options.ini").string(), (folder / "out").string(), keys);
    }
    // Only these two places are looked at, so a test that relies on this must give rec.mp4 in the
    // folder as its output. Options.ini lies beside "out" and does not count.
    bool NothingWritten() const { return fs::is_empty(folder / "out") && !fs::exists(folder / "rec.mp4"); }
    fs::path folder;
};

}  // namespace

TEST_F(CliAudioSources, TheListingIsWhatTheServerSays) {
    std::string defaultName;
    const std::vector<TServerSource> server = PactlSources(defaultName);
    ASSERT_GE(server.size(), 3u) << "the test desktop has three sources at least";
    std::string expected;
    // One string holds the whole listing, so a missing, added or reordered source fails the
    // comparison as well. A default source "a" described as "B" becomes a, tab, B, tab, default.
    for (const TServerSource& source : server)
        expected += source.name + "\t" + source.description + (source.name == defaultName ? "\tdefault" : "") + "\n";

    const auto run = RunProgram(CliPath(), {"record", "--list-audio-sources"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    // The tab after the name makes the match run to the name's end: "desktop.monitor2" would not
    // pass for "desktop.monitor".
    EXPECT_NE(run.out.find(EnvOr("VISTREL_TEST_SOURCE_1000", "desktop.monitor") + std::string("\t")),
              std::string::npos);
}

TEST_F(CliAudioSources, WithoutASoundServerTheListingSaysSo) {
    // Nothing creates this path in the fresh folder, so there is no socket to connect to, whatever
    // server the session itself has.
    const std::string nowhere = (folder / "no-server").string();
    const auto run = RunProgram(CliPath(), {"record", "--list-audio-sources"}, {{"PULSE_SERVER", "unix:" + nowhere}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    // Only the start is compared; the reason that follows is left open.
    EXPECT_EQ(run.err.rfind("vistrel-cli: no sound server: ", 0), 0u) << run.err;
}

TEST_F(CliAudioSources, AnUnknownSourceIsRefusedNamingTheKnownOnes) {
    std::string defaultName;
    const std::vector<TServerSource> server = PactlSources(defaultName);
    ASSERT_FALSE(server.empty());
    std::string known;
    // Builds the list in the server's order, with a comma only between entries: sources a and b
    // described as A and B give "a (A), b (B)".
    for (const TServerSource& source : server)
        known += (known.empty() ? "" : ", ") + source.name + " (" + source.description + ")";
    const std::string refusal =
        "vistrel-cli: no sound source \"nosuch.vistrel\"; the sound server has: " + known + "\n";
    const std::string output = (folder / "rec.mp4").string();

    // The second case puts an existing source first, so checking only the first name would not be
    // enough to pass. The third reaches the same refusal through the settings alone.
    const struct {
        const char* what;
        std::vector<std::string> words;
        std::map<std::string, std::string> keys;
    } cases[] = {
        {"on the command line", {"--audio-source", "nosuch.vistrel"}, {}},
        {"as the second", {"--audio-source", EnvOr("VISTREL_TEST_SOURCE_1000", "desktop.monitor"),
                           "--audio-source", "nosuch.vistrel"}, {}},
        {"in the settings file", {}, {{"audiosource2", "nosuch.vistrel"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"record", "--seconds", "2", "--output", output, "--options", Options(c.keys)};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const auto run = RunProgram(CliPath(), args);
        // A refused request ends with 2, unlike the 1 of a run that finds no sound server.
        EXPECT_EQ(run.exitCode, 2) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, refusal) << c.what;
        EXPECT_EQ(run.out, "") << c.what << ": nothing started";
        EXPECT_TRUE(NothingWritten()) << c.what;
    }
}

TEST_F(CliAudioSources, AThirdSourceIsRefused) {
    const std::string source = EnvOr("VISTREL_TEST_SOURCE_1000", "desktop.monitor");
    // The same existing source is given three times, so the count is the only thing left to
    // refuse.
    const auto run = RunProgram(CliPath(), {"record", "--seconds", "2", "--output", (folder / "rec.mp4").string(),
                                            "--options", Options(), "--audio-source", source, "--audio-source",
                                            source, "--audio-source", source});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.rfind("vistrel-cli: --audio-source is given at most twice\n", 0), 0u) << run.err;
    EXPECT_TRUE(NothingWritten());
}

TEST_F(CliAudioSources, TheNamedSourceIsTheOneRecorded) {
    const std::string tone1000 = EnvOr("VISTREL_TEST_SOURCE_1000", "desktop.monitor");
    const std::string tone440 = EnvOr("VISTREL_TEST_SOURCE_440", "sine");
    // Each case pairs the tone it expects with the one that must be absent. In the second and
    // fourth the settings pull the other way, so these show that the command line wins.
    const struct {
        const char* what;
        std::vector<std::string> words;
        std::map<std::string, std::string> keys;
        double frequency, other;
    } cases[] = {
        {"named on the command line", {"--audio-source", tone1000}, {}, 1000, 440},
        {"over the settings' choice", {"--audio-source", tone1000}, {{"audiosource", tone440}}, 1000, 440},
        {"the settings' choice", {}, {{"audiosource", tone1000}}, 1000, 440},
        {"sound off in the settings, a source named", {"--audio-source", tone440}, {{"allowAudio", "0"}}, 440, 1000},
    };
    // Numbers the outputs named0.mp4 to named3.mp4, so no case can be judged by an earlier one's
    // file.
    int n = 0;
    for (const auto& c : cases) {
        const std::string output = (folder / ("named" + std::to_string(n++) + ".mp4")).string();
        std::vector<std::string> args{"record", "--region", "0,0,320x240", "--seconds", "3",
                                      "--output", output, "--options", Options(c.keys)};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const auto run = RunProgram(CliPath(), args);
        ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        const media::AudioSamples sound = media::DecodeAudio(output);
        ASSERT_FALSE(sound.Planes.empty()) << c.what << ": no sound in " << output;
        // Both limits are needed: a mix with shares of 0.9 and 0.1 would pass this one and fail
        // the next.
        EXPECT_GT(recordingtest::ToneShare(sound.Planes[0], sound.SampleRate, c.frequency), 0.5) << c.what;
        EXPECT_LT(recordingtest::ToneShare(sound.Planes[0], sound.SampleRate, c.other), 0.05) << c.what;
        EXPECT_EQ(media::ProbeMedia(output).Streams.size(), 2u) << c.what << ": one picture and one sound";
    }
}

TEST_F(CliAudioSources, AGainAloneScalesTheOneSource) {
    const std::string tone440 = EnvOr("VISTREL_TEST_SOURCE_440", "sine");
    double amplitude[2] = {0, 0};
    // The full gain must come first, because the ratio at the end divides by amplitude[0].
    const char* gains[2] = {"100", "50"};
    for (int i = 0; i < 2; ++i) {
        const std::string output = (folder / ("gain" + std::string(gains[i]) + ".mp4")).string();
        const auto run = RunProgram(CliPath(), {"record", "--region", "0,0,320x240", "--seconds", "3", "--output",
                                                output, "--options", Options({{"audiogain", gains[i]}}),
                                                "--audio-source", tone440});
        ASSERT_EQ(run.exitCode, 0) << "audiogain=" << gains[i] << ": " << run.err;
        const soundtest::TSoundStream sound = soundtest::DecodeSoundStream(output, 0);
        ASSERT_TRUE(sound.found) << output;
        const int rate = sound.track.sampleRate;
        // Keeps the window below inside the samples. At a rate of 48000 it takes samples 24000 to
        // 71999, and more than 96000 must be there.
        ASSERT_GT(sound.track.samples.size(), size_t(rate) * 2) << output;
        // A second from the middle: past the encoder's start, before its end.
        const std::vector<float> middle(sound.track.samples.begin() + rate / 2,
                                        sound.track.samples.begin() + rate / 2 + rate);
        amplitude[i] = soundtest::ToneAmplitude(middle, rate, 440);
    }
    // This also keeps the divisor below away from zero. If only the second recording is silent,
    // the logarithm is minus infinity and the last check fails.
    ASSERT_GT(amplitude[0], 0.2) << "the tone at its own level";
    // Half the gain is half the amplitude (-6 dB), within a decibel.
    const double db = 20 * std::log10(amplitude[1] / amplitude[0]);
    // 20 * log10(0.5) is about -6.02. The tolerance accepts ratios from about 0.45 to 0.56, so
    // 0.40 may become anything from about 0.18 to 0.22.
    EXPECT_NEAR(db, -6.02, 1.0) << amplitude[0] << " -> " << amplitude[1];
}
