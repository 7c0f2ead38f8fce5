// Two sound sources recorded at once by vistrel-cli: two sinks of the test's own
// play 440 Hz and 1 kHz, each switched on together with a colour change of the
// screen. Mixed, the file's one sound stream holds both tones at their gains and
// each starts with its colour; separate, each tone has a stream of its own, the
// first the default one, each named after its source. Run on PulseAudio and on
// PipeWire's server.
//
// Tolerances:
// - Levels: 1 dB either way, through the capture, the gain, the mix and AAC.
// - Onsets: one frame interval (34 ms at 29.95 fps) between a tone's start and the
//   first frame that shows its colour. That frame is grabbed 0 to 33.4 ms after
//   the switch and stamped at its grab; the tone reaches the server's reader 0 to
//   2 ms (PulseAudio) or 5 to 9 ms (PipeWire) after its unmute, which goes out
//   before the picture is painted.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "support/AvSyncScene.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/SoundSinks.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using avsync::TClock;

namespace {

// The sound of a change may start at most one frame from the change itself. The
// picture shows a change at the first grab after it, on the recording's grid of
// 29.95 frames a second, so the first frame of the colour lies up to one frame
// after the instant the test painted it and unmuted the tone.
constexpr double kOnsetTolerance = 0.034;
constexpr double kFrame = 1 / 29.95;
constexpr double kLevelToleranceDb = 1.0;
constexpr double kVolume = 300.0 / 256;  // every preset's -vol 300
constexpr int kSeconds = 6;
constexpr avsync::TColour kFirstColour{0xE0, 0x10, 0x10};
constexpr avsync::TColour kSecondColour{0x10, 0xD0, 0x30};

double Db(double ratio) { return 20 * std::log10(ratio); }

std::string Ms(double seconds) {
    if (std::isnan(seconds)) return "none";
    std::ostringstream text;
    text.precision(1);
    text << std::fixed << seconds * 1000 << " ms";
    return text.str();
}

// A stretch of a track, by times on the file's timeline.
std::vector<float> Stretch(const avsync::TSoundTrack& track, double from, double to) {
    if (track.sampleRate <= 0 || std::isnan(track.start)) return {};
    const auto at = [&](double t) {
        const double index = std::clamp((t - track.start) * track.sampleRate, 0.0, double(track.samples.size()));
        return track.samples.begin() + static_cast<std::ptrdiff_t>(index);
    };
    return std::vector<float>(at(from), at(to));
}

struct TTone {
    double frequency;
    double amplitude;  // at the sink
    int gain;          // per cent, the settings' audiogain / audiogain2
    avsync::TColour colour;
    double Expected() const { return amplitude * kVolume * gain / 100.0; }
};

struct TTwoSourceCase {
    const char* name;
    bool separate;
    TTone first, second;
};
void PrintTo(const TTwoSourceCase& c, std::ostream* out) { *out << c.name; }

// Where one tone landed in a file: its onset against its colour, and its level.
struct TToneFacts {
    avsync::TColourChange change;
    double onset = avsync::kNoTime;
    double level = 0;       // its amplitude after both tones are on
    double otherLevel = 0;  // the other tone's amplitude in the same stream
    std::string Describe(const TTone& tone) const {
        std::ostringstream text;
        text << tone.frequency << " Hz: first frame of its colour " << Ms(change.firstShowing) << " (frame before "
             << Ms(change.lastBefore) << "), onset " << Ms(onset) << ", onset minus picture "
             << Ms(onset - change.firstShowing) << ", level " << level << " (expected " << tone.Expected() << ", "
             << Db(level / tone.Expected()) << " dB), other tone " << otherLevel;
        return text.str();
    }
};

class TwoSources : public ::testing::TestWithParam<TTwoSourceCase> {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        folder = recordingtest::FreshTestFolder("vistrel-two-sources-");
        painter = std::make_unique<avsync::TRootPainter>();
        ASSERT_TRUE(painter->Ready()) << "cannot reach the X display";
        painter->Paint(avsync::kBefore.r, avsync::kBefore.g, avsync::kBefore.b);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }

    std::future<recordingtest::TRunResult> StartCli(const std::vector<std::string>& extra,
                                                    const std::map<std::string, std::string>& keys) {
        std::vector<std::string> args{"record",   "--region", "100,100,320x240", "--seconds", std::to_string(kSeconds),
                                      "--output", Output(),   "--options",
                                      recordingtest::WriteOptionsFile((folder / "Options.ini").string(),
                                                                      folder.string(), keys)};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::async(std::launch::async,
                          [args] { return recordingtest::RunProgram(recordingtest::CliPath(), args, {}, 90); });
    }
    std::string Output() const { return (folder / "two.mp4").string(); }

    fs::path folder;
    std::unique_ptr<avsync::TRootPainter> painter;
};

TToneFacts MeasureTone(const std::vector<media::BgraFrame>& frames, const avsync::TSoundTrack& track,
                       const TTone& tone, const TTone& other, double notBefore, double levelsFrom, double levelsTo) {
    TToneFacts facts;
    facts.change = avsync::FindColourChange(frames, tone.colour, notBefore);
    facts.onset = soundtest::ToneStart(track, tone.frequency, tone.Expected(), -1e9);
    const std::vector<float> both = Stretch(track, levelsFrom, levelsTo);
    facts.level = soundtest::ToneAmplitude(both, track.sampleRate, tone.frequency);
    facts.otherLevel = soundtest::ToneAmplitude(both, track.sampleRate, other.frequency);
    return facts;
}

TEST_P(TwoSources, EachToneAtItsGainStartsWithItsColour) {
    const TTwoSourceCase& c = GetParam();
    soundtest::TToneSink first("First Sound", c.first.frequency, c.first.amplitude, true);
    soundtest::TToneSink second("Second Sound", c.second.frequency, c.second.amplitude, true);
    ASSERT_TRUE(first.Ready()) << first.Error();
    ASSERT_TRUE(second.Ready()) << second.Error();

    std::vector<std::string> extra{"--audio-source", first.SourceName(), "--audio-source", second.SourceName()};
    if (c.separate) extra.insert(extra.end(), {"--audio-tracks", "separate"});
    const auto launched = TClock::now();
    auto child = StartCli(extra, {{"audiogain", std::to_string(c.first.gain)},
                                  {"audiogain2", std::to_string(c.second.gain)}});
    // Well inside the recording, each with picture before and after it.
    std::this_thread::sleep_until(launched + 2s);
    soundtest::SwitchTones(*painter, {&first}, c.first.colour);
    std::this_thread::sleep_until(launched + 3200ms);
    soundtest::SwitchTones(*painter, {&second}, c.second.colour);
    const recordingtest::TRunResult run = child.get();
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::string output = Output();
    const int streams = soundtest::CountSoundStreams(output);
    ASSERT_EQ(streams, c.separate ? 2 : 1) << "sound streams in the file; " << avsync::ReadFileFacts(output).Describe();
    const std::vector<media::BgraFrame> frames = media::DecodeVideoFrames(output);
    const soundtest::TSoundStream one = soundtest::DecodeSoundStream(output, 0);
    const soundtest::TSoundStream two = c.separate ? soundtest::DecodeSoundStream(output, 1) : one;
    ASSERT_TRUE(one.found && two.found) << "the sound streams do not decode";

    // Levels once both tones play, away from the onsets and the end.
    const double end = std::min(one.track.End(), two.track.End());
    const avsync::TColourChange secondChange = avsync::FindColourChange(frames, c.second.colour);
    ASSERT_FALSE(std::isnan(secondChange.firstShowing)) << "the second colour change is not in the picture";
    const double levelsFrom = secondChange.firstShowing + 0.3, levelsTo = end - 0.3;
    ASSERT_GT(levelsTo - levelsFrom, 0.5) << "too little sound after the second switch: it ends at " << Ms(end);
    const TToneFacts a = MeasureTone(frames, one.track, c.first, c.second, -1e9, levelsFrom, levelsTo);
    const TToneFacts b = MeasureTone(frames, two.track, c.second, c.first, a.change.firstShowing, levelsFrom, levelsTo);
    const std::string measured = std::string(c.name) + ": " + a.Describe(c.first) + "; " + b.Describe(c.second) +
                                 "; " + avsync::ReadFileFacts(output).Describe();
    RecordProperty("measured", measured);

    for (const auto& [tone, facts] : {std::pair{c.first, a}, std::pair{c.second, b}}) {
        ASSERT_FALSE(std::isnan(facts.change.firstShowing)) << "a colour change is not in the picture; " << measured;
        ASSERT_FALSE(std::isnan(facts.onset)) << tone.frequency << " Hz is not in the sound; " << measured;
        EXPECT_LE(facts.onset - facts.change.firstShowing, kOnsetTolerance) << "the sound is late; " << measured;
        EXPECT_GE(facts.onset - facts.change.firstShowing, -kFrame - kOnsetTolerance) << "the sound is early; " << measured;
        EXPECT_NEAR(Db(facts.level / tone.Expected()), 0, kLevelToleranceDb) << measured;
        // Mixed, the other tone is in the same stream and checked by its own row.
        if (c.separate) {
            EXPECT_LT(facts.otherLevel, tone.Expected() / 10) << "the other source's tone is in this stream; " << measured;
        }
    }
    if (c.separate) {
        EXPECT_TRUE(one.isDefault) << "the first sound stream must be the default one";
        EXPECT_FALSE(two.isDefault) << "only the first sound stream is the default one";
        EXPECT_EQ(one.title, first.Description());
        EXPECT_EQ(two.title, second.Description());
    }
    const media::PlayerReport played = media::PlayInMpv(output);
    EXPECT_TRUE(played.Played) << played.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, TwoSources,
    ::testing::Values(TTwoSourceCase{"Mixed", false, {440, 0.5, 100, kFirstColour}, {1000, 0.25, 50, kSecondColour}},
                      TTwoSourceCase{"Separate", true, {440, 0.5, 100, kFirstColour}, {1000, 0.25, 50, kSecondColour}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
