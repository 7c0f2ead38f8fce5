// "vistrel-cli encode" from a file with two sound streams: mixed by a sound
// graph into one stream, kept apart as two, one of them filtered by -af, or by
// default only the first, as the ffmpeg tool does. Each written stream is
// decoded and its tones measured; the stream titles and which one plays by
// default are read back from the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/MediaFiles.h"
#include "support/RecordingCli.h"
#include "support/SoundSinks.h"

using recordingtest::CliPath;
using recordingtest::RunProgram;

namespace {

// Three seconds of picture and, in this order, 440 Hz at 0.5 titled "Tone A" and
// 1 kHz at 0.25 titled "Tone B", both stereo.
bool MakeTwoToneClip(const std::string& path) {
    const std::string tone = [] {
        auto one = [](const char* amplitude, const char* frequency) {
            return std::string(amplitude) + "*sin(2*PI*" + frequency + "*t)";
        };
        return "aevalsrc='" + one("0.5", "440") + "|" + one("0.5", "440") + "':s=48000:d=3 -f lavfi -i aevalsrc='" +
               one("0.25", "1000") + "|" + one("0.25", "1000") + "':s=48000:d=3";
    }();
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=10:duration=3 -f lavfi -i " +
                            tone + " -map 0:v -map 1:a -map 2:a -c:v ffv1 -c:a pcm_s16le" +
                            " -metadata:s:a:0 title='Tone A' -metadata:s:a:1 title='Tone B' '" + path + "'";
    return std::system(cmd.c_str()) == 0;
}

// Every sound stream of the file, in its order.
std::vector<soundtest::TSoundStream> ReadSoundStreams(const std::string& path) {
    std::vector<soundtest::TSoundStream> streams;
    const int count = soundtest::CountSoundStreams(path);
    for (int n = 0; n < count; ++n) streams.push_back(soundtest::DecodeSoundStream(path, n));
    return streams;
}

// The tone's amplitude over the middle of the stream, away from the encoder's
// and the limiter's edges.
double Amplitude(const soundtest::TSoundStream& s, double frequency) {
    const std::vector<float>& left = s.track.samples;
    const int rate = s.track.sampleRate;
    const size_t skip = static_cast<size_t>(rate / 2);
    if (!s.found || left.size() < 4 * skip) return -1;
    const std::vector<float> middle(left.begin() + static_cast<long>(skip), left.end() - static_cast<long>(skip));
    return soundtest::ToneAmplitude(middle, rate, frequency);
}

double Db(double ratio) { return 20 * std::log10(ratio); }

struct Tone {
    double frequency;
    double amplitude;  // 0: must be absent
};

struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::vector<Tone>> streams;  // the tones of each written sound stream
    std::vector<std::string> titles;         // "" where a stream has none
};

class CliEncodeTwoStreams : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(MakeTwoToneClip(FClip)) << "ffmpeg could not make the two-tone clip"; }
    media::TempDir FDir;
    std::string FClip = FDir.File("two-tones.mkv");
};

TEST_F(CliEncodeTwoStreams, EachOutputSoundStreamHoldsTheTonesItsMapAndGraphGive) {
    const std::string mix =
        "[0:a:0]volume=1.00[s0];[0:a:1]volume=0.50[s1];"
        "[s0][s1]amix=inputs=2:normalize=0:duration=longest,alimiter=limit=1:level=0:latency=1[mix]";
    const std::vector<Case> cases = {
        {"mixed", {"-filter_complex", mix, "-map", "0:v", "-map", "[mix]"}, {{{440, 0.5}, {1000, 0.125}}}, {""}},
        {"separate",
         {"-filter_complex", "[0:a:0]volume=1.00[t0];[0:a:1]volume=0.80[t1]", "-map", "0:v", "-map", "[t0]", "-map", "[t1]"},
         {{{440, 0.5}, {1000, 0}}, {{440, 0}, {1000, 0.2}}},
         {"Tone A", "Tone B"}},
        {"separate, written and mapped second first",
         {"-filter_complex", "[0:a:1]volume=0.80[t1];[0:a:0]volume=1.00[t0]", "-map", "0:v", "-map", "[t1]", "-map", "[t0]"},
         {{{440, 0}, {1000, 0.2}}, {{440, 0.5}, {1000, 0}}},
         {"Tone B", "Tone A"}},
        {"second stream mapped directly", {"-map", "0:v", "-map", "0:a:1"}, {{{440, 0}, {1000, 0.25}}}, {"Tone B"}},
        {"-af", {"-af", "volume=0.5"}, {{{440, 0.25}, {1000, 0}}}, {"Tone A"}},
        {"by default the first", {}, {{{440, 0.5}, {1000, 0}}}, {"Tone A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = FDir.File(std::string(c.name) + ".mp4");
        std::vector<std::string> args = {"encode", "-i", FClip};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-c:v", "libx264", "-c:a", "aac", "-b:a", "192k", out});
        const auto run = RunProgram(CliPath(), args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<soundtest::TSoundStream> streams = ReadSoundStreams(out);
        ASSERT_EQ(streams.size(), c.streams.size());
        for (size_t k = 0; k < streams.size(); ++k) {
            SCOPED_TRACE("sound stream " + std::to_string(k));
            for (const Tone& tone : c.streams[k]) {
                const double got = Amplitude(streams[k], tone.frequency);
                if (tone.amplitude > 0) {
                    EXPECT_NEAR(Db(got / tone.amplitude), 0, 1) << tone.frequency << " Hz at " << got;
                } else {
                    EXPECT_LT(got, 0.005) << tone.frequency << " Hz should be absent";
                }
            }
            // MP4 keeps a track's name as its handler's; the muxer stores no "title" there.
            EXPECT_EQ(streams[k].handler, c.titles[k].empty() ? "SoundHandler" : c.titles[k]);
            // Of several, the first is the one a player starts with.
            if (streams.size() > 1) {
                EXPECT_EQ(streams[k].isDefault, k == 0);
            }
        }
    }
}

TEST_F(CliEncodeTwoStreams, AMapOrGraphTheInputCannotFeedIsRefusedByName) {
    const struct {
        std::vector<std::string> options;
        const char* says;
    } cases[] = {
        {{"-map", "[nosuch]"}, "-map [nosuch]: no -filter_complex gives an output [nosuch]"},
        {{"-map", "0:a:2"}, "-map 0:a:2: the input"},
        {{"-filter_complex", "[0:a:2]volume=1[x]", "-map", "[x]"}, "the input has 2 sound stream(s), no 0:a:2"},
        {{"-filter_complex", "[0:a:0]volume=1[x];[0:a:1]volume=1[y]", "-map", "[x]"}, "[y] goes nowhere"},
        {{"-map", "0:a", "-af", "volume=0.5"}, "-af: the output takes 2 sound streams"},
        {{"-filter_complex", "[0:a:0]volume=1[x]", "-map", "[x]", "-af", "volume=0.5"},
         "Options 'af' and 'filter_complex' both filter the sound; give one of them"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string out = FDir.File("refused.mp4");
        std::vector<std::string> args = {"encode", "-i", FClip};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(out);
        const auto run = RunProgram(CliPath(), args);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "a refused run leaves no file";
    }
}

}  // namespace
