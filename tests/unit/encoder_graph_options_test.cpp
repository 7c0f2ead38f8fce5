// The sound-graph options of the output string ("-filter_complex", "-map",
// "-af"): what the option table takes and refuses, what a graph text is checked
// for before any stream is known, and the graph itself run on real libavfilter
// with tones made here, so levels, onsets and the limiter are measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/AudioGraph.h"
#include "encoder/OptionString.h"
#include "support/SoundSinks.h"

namespace {

// The two-source mix and the separate form as the recording profile writes them.
const std::string kMixText =
    "[0:a:0]volume=1.00[s0];[0:a:1]volume=0.50[s1];"
    "[s0][s1]amix=inputs=2:normalize=0:duration=longest,alimiter=limit=1:level=0:latency=1[mix]";
// Nothing joins the two chains, so each label stays an output of its own, t0 at gain 1.0 and t1 at
// 0.5. The run on tones below counts on these gains.
const std::string kSeparateText = "[0:a:0]volume=1.00[t0];[0:a:1]volume=0.50[t1]";

// ---- the option table ----

struct AcceptedCase {
    const char* text;
    std::string filterComplex;
    // In the order written, a leading minus included: "-map 0 -map -0:a" gives "0" then "-0:a".
    std::vector<std::string> maps;
    std::string audioFilter;
};

TEST(EncoderGraphOptions, TableTakesGraphMapsAndSoundFilter) {
    // Must outlive the cases, because the first row keeps only the pointer from c_str().
    const std::string mixOptions = "-f mp4 -filter_complex \"" + kMixText + "\" -map 0:v -map [mix]";
    const AcceptedCase cases[] = {
        {mixOptions.c_str(), kMixText, {"0:v", "[mix]"}, ""},
        {"-map 0 -map -0:a -map 0:a:1 -map 0:v:0", "", {"0", "-0:a", "0:a:1", "0:v:0"}, ""},
        {"-af volume=0.50", "", {}, "volume=0.50"},
        {"-filter:a \"volume=0.5, aresample=async=1\"", "", {}, "volume=0.5, aresample=async=1"},
        {"-f mp4 -vol 300", "", {}, ""},
    };
    for (const AcceptedCase& c : cases) {
        // A fresh set for each row, so nothing parsed from an earlier text can satisfy a later
        // one.
        encoder::OutputOptionSet set;
        std::string err;
        ASSERT_TRUE(encoder::ParseOutputOptions(c.text, set, err)) << c.text << ": " << err;
        EXPECT_EQ(set.FilterComplex, c.filterComplex) << c.text;
        EXPECT_EQ(set.Maps, c.maps) << c.text;
        EXPECT_EQ(set.AudioFilter, c.audioFilter) << c.text;
        // For "-f mp4 -vol 300" the three checks above expect empty values, so this is the check
        // that shows neither option ended up among the extras.
        EXPECT_TRUE(set.ExtraOptions.empty()) << c.text << ": these options have a home of their own";
    }
}

TEST(EncoderGraphOptions, SetsDifferingOnlyInTheirGraphCompareUnequal) {
    encoder::OutputOptionSet mixed, separate, again;
    std::string err;
    ASSERT_TRUE(encoder::ParseOutputOptions("-filter_complex \"" + kMixText + "\" -map [mix]", mixed, err)) << err;
    // The separate graph has no output called mix, yet the text parses: labels are not matched
    // against the graph at this stage. Keeping the same -map leaves the graph text as the only
    // difference between the two sets.
    ASSERT_TRUE(encoder::ParseOutputOptions("-filter_complex \"" + kSeparateText + "\" -map [mix]", separate, err))
        << err;
    ASSERT_TRUE(encoder::ParseOutputOptions("-filter_complex \"" + kMixText + "\" -map [mix]", again, err)) << err;
    // The two sets come from separate parses of one text, so equality has to go by content.
    EXPECT_EQ(mixed, again);
    EXPECT_FALSE(mixed == separate);
}

struct RefusedCase {
    const char* text;
    // Compared whole, so a change of wording in the parser must be made here as well.
    const char* message;
};

TEST(EncoderGraphOptions, TableRefusesWithTheOptionAndTheReason) {
    const RefusedCase cases[] = {
        {"-filter_complex [0:a:0]anull[a] -filter_complex [0:a:1]anull[b]",
         "Invalid value '[0:a:1]anull[b]' for option 'filter_complex': given a second time; one graph is taken"},
        {"-filter_complex \"\"", "Invalid value '' for option 'filter_complex': an empty graph"},
        {"-af volume=0.5 -filter_complex [0:a:0]anull[a]",
         "Options 'af' and 'filter_complex' both filter the sound; give one of them"},
        {"-map 1:a", "Invalid value '1:a' for option 'map': names input 1; one input is taken, input 0"},
        {"-map 0:s",
         "Invalid value '0:s' for option 'map': 's' is no kind of stream recorded here; v (picture) and a (sound) are"},
        {"-map 0:1",
         "Invalid value '0:1' for option 'map': a stream is chosen by its kind: 0:v for the picture, 0:a or 0:a:N "
         "for sound"},
        {"-map 0:a:x", "Invalid value '0:a:x' for option 'map': after 0:a comes ':' and the stream's number, as in 0:a:1"},
        {"-map 0:a1", "Invalid value '0:a1' for option 'map': after 0:a comes ':' and the stream's number, as in 0:a:1"},
        {"-map -[mix]",
         "Invalid value '-[mix]' for option 'map': a graph output cannot be left out; only an input's streams can"},
        {"-map []", "Invalid value '[]' for option 'map': a graph output's label is a name without brackets"},
        {"-map [mix", "Invalid value '[mix' for option 'map': a graph output is written [label]"},
        {"-map mix",
         "Invalid value 'mix' for option 'map': not a stream of the input (0, 0:v, 0:a, 0:a:N) nor a graph output "
         "([label])"},
        {"-map \"\"",
         "Invalid value '' for option 'map': not a stream of the input (0, 0:v, 0:a, 0:a:N) nor a graph output "
         "([label])"},
    };
    for (const RefusedCase& c : cases) {
        encoder::OutputOptionSet set;
        std::string err;
        EXPECT_FALSE(encoder::ParseOutputOptions(c.text, set, err)) << c.text;
        EXPECT_EQ(err, c.message) << c.text;
    }
}

struct MapCase {
    const char* text;
    // Written in the rows as: left out or not, graph label, kind letter, stream number. A kind of
    // 0 means none was named, and -1 means no number was given. So "-0:a:0" reads as {true, "",
    // 'a', 0}, while "-0:a" keeps -1 and so covers all sound streams.
    encoder::TStreamMap map;
};

TEST(EncoderGraphOptions, StreamMapsReadAsTheyAreWritten) {
    const MapCase cases[] = {
        {"0", {false, "", 0, -1}},
        {"0:v", {false, "", 'v', -1}},
        {"0:a", {false, "", 'a', -1}},
        {"0:a:1", {false, "", 'a', 1}},
        {"-0:a", {true, "", 'a', -1}},
        {"-0:a:0", {true, "", 'a', 0}},
        {"[mix]", {false, "mix", 0, -1}},
        {"[t1]", {false, "t1", 0, -1}},
    };
    for (const MapCase& c : cases) {
        encoder::TStreamMap map;
        map.Index = 99;  // a stale value must not survive the read
        std::string err;
        ASSERT_TRUE(encoder::ParseStreamMap(c.text, map, err)) << c.text << ": " << err;
        EXPECT_EQ(map, c.map) << c.text;
    }
    encoder::TStreamMap map;
    std::string err;
    // The reader itself refuses a second input, not only the option table around it, and the
    // message repeats the number it found: 2 here, 1 for "1:a" above.
    EXPECT_FALSE(encoder::ParseStreamMap("2:v", map, err));
    EXPECT_EQ(err, "Invalid value '2:v' for option 'map': names input 2; one input is taken, input 0");
}

// ---- the graph text, before any stream is known ----

struct DescribeCase {
    std::string text;
    // True for the -af form, a single chain without labels. It reads stream 0 and gives one output
    // whose label is empty.
    bool simple;
    // Stream numbers in the order the text first reads them: a graph that starts with [0:a:1] and
    // then reads [0:a:0] gives {1, 0}.
    std::vector<int> inputs;
    std::vector<std::string> outputs;
    // Holds stream numbers, not positions in inputs. In the "keep"/"late" row, keep is made from
    // stream 1, which is the input at position 0. The numbers are ascending even where the mixer
    // takes them the other way round, as in "[s1][s0]amix", which gives {0, 1}.
    std::vector<std::vector<int>> sources;  // per output, the [0:a:N] it is made from
};

TEST(EncoderAudioGraph, DescribeNamesTheStreamsReadTheOutputsAndWhatEachIsMadeFrom) {
    const DescribeCase cases[] = {
        {kMixText, false, {0, 1}, {"mix"}, {{0, 1}}},
        {kSeparateText, false, {0, 1}, {"t0", "t1"}, {{0}, {1}}},
        {"[0:a:1]volume=1[b];[0:a:0]anull[a]", false, {1, 0}, {"b", "a"}, {{1}, {0}}},
        {"[0:a]asplit[l][r]", false, {0}, {"l", "r"}, {{0}, {0}}},
        {"[0:a:0]asplit[solo][y];[0:a:1][y]amix[both]", false, {0, 1}, {"solo", "both"}, {{0}, {0, 1}}},
        {"[s1][s0]amix,volume=2[mix];[0:a:0]anull[s0];[0:a:1]anull[s1]", false, {0, 1}, {"mix"}, {{0, 1}}},
        {"[0:a:1]anull[keep];[0:a:0]anull[s];[s]anull[late]", false, {1, 0}, {"keep", "late"}, {{1}, {0}}},
        {"volume=0.5", true, {0}, {""}, {{0}}},
        {"volume=0.5,aresample=44100", true, {0}, {""}, {{0}}},
    };
    for (const DescribeCase& c : cases) {
        encoder::AudioGraphPlan plan;
        // Filled with junk first, so a Describe that appended to the plan instead of replacing it
        // would fail on every row.
        plan.InputStreams = {7};
        plan.OutputLabels = {"stale"};
        plan.OutputSources = {{7}};
        std::string err;
        ASSERT_TRUE(encoder::AudioGraph::Describe(c.text, c.simple, plan, err)) << c.text << ": " << err;
        EXPECT_EQ(plan.InputStreams, c.inputs) << c.text;
        EXPECT_EQ(plan.OutputLabels, c.outputs) << c.text;
        EXPECT_EQ(plan.OutputSources, c.sources) << c.text;

        // The form that takes two pointers gets the same stale start, and must clear it too.
        std::vector<int> inputs = {7};
        std::vector<std::string> outputs = {"stale"};
        ASSERT_TRUE(encoder::AudioGraph::Describe(c.text, c.simple, &inputs, &outputs, err)) << c.text << ": " << err;
        EXPECT_EQ(inputs, c.inputs) << c.text << ": the short form must read the text alike";
        EXPECT_EQ(outputs, c.outputs) << c.text << ": the short form must read the text alike";
    }
}

struct DescribeRefusal {
    const char* text;
    bool simple;
    const char* message;  // the whole text, or its beginning when it ends with the library's words
    // Set where the message ends in text that comes from libavfilter. That wording belongs to the
    // library, so only the part before it is fixed here.
    bool prefixOnly;
};

TEST(EncoderAudioGraph, DescribeRefusesWhatThisEncoderCannotRun) {
    const DescribeRefusal cases[] = {
        {"[1:a]anull[x]", false, "-filter_complex: [1:a] names a second input; one input is taken", false},
        {"[0:a:0][1:a:0]amix[x]", false, "-filter_complex: [1:a:0] names a second input; one input is taken", false},
        {"[0:a:0][2:a]amix[x]", false, "-filter_complex: [2:a] names a second input; one input is taken", false},
        {"[0:v]null[x]", false, "-filter_complex: [0:v] is a picture; only sound is filtered here", false},
        {"[0:a:0]hflip[x]", false, "-filter_complex: [0:a:0] feeds a picture filter; only sound is filtered here",
         false},
        {"[0:a:0]anull", false, "-filter_complex: output 1 has no label; give it one and -map it", false},
        {"[0:a:0]asplit[a]", false, "-filter_complex: output 2 has no label; give it one and -map it", false},
        {"[0]anull[x]", false, "-filter_complex: [0] names every stream; name one sound stream, as [0:a:0]", false},
        {"[mic]anull[x]", false, "-filter_complex: [mic] is no stream of the input; a graph reads [0:a:N]", false},
        {"anull[x]", false,
         "-filter_complex: the input of 'Parsed_anull_0' has no label; name the sound it reads, as [0:a:0]", false},
        {"sine[x]", false, "-filter_complex: the graph reads no sound of the input; begin it with [0:a:0]", false},
        {"[0:a:0]asplit[x][x]", false, "-filter_complex: [x] labels two outputs; each needs a name of its own", false},
        {"[0:a:0]nosuchfilter[x]", false, "-filter_complex: cannot read the graph \"[0:a:0]nosuchfilter[x]\": ", true},
        {"[0:a]volume=0.5", true, "-af: [0:a] is a label; -af is one chain without labels", false},
        {"asplit", true,
         "-af: a chain takes one sound in and gives one out; a graph of more goes in -filter_complex", false},
        {"hflip", true, "-af: 'Parsed_hflip_0' filters pictures; only sound is filtered here", false},
    };
    for (const DescribeRefusal& c : cases) {
        std::vector<int> inputs;
        std::vector<std::string> outputs;
        std::string err;
        EXPECT_FALSE(encoder::AudioGraph::Describe(c.text, c.simple, &inputs, &outputs, err)) << c.text;
        if (c.prefixOnly) {
            // Searching backwards from position 0 can match only at the very start, so this asks
            // whether err begins with the message.
            EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.text << ": " << err;
            EXPECT_GT(err.size(), std::string(c.message).size()) << "the library's reason is missing: " << err;
        } else {
            EXPECT_EQ(err, c.message) << c.text;
        }
    }
}

// ---- the graph run on tones ----

struct Tone {
    double frequency = 0;
    double amplitude = 0;
    // Counted in samples at the rate of the shape the tone is made for: 4800 at 48000 Hz is 100
    // ms, but would be about 109 ms at 44100.
    int startSample = 0;  // digital silence before it
};

encoder::AudioGraphShape Shape(AVSampleFormat format, int rate) {
    encoder::AudioGraphShape shape;
    shape.Format = format;
    shape.Rate = rate;
    // ToneBlock writes exactly two channels, so a layout other than stereo would need changes
    // there as well.
    shape.Layout = AV_CHANNEL_LAYOUT_STEREO;
    return shape;
}

double ToneSample(const Tone& tone, int rate, int64_t position) {
    if (position < tone.startSample) return 0;
    // The phase counts from startSample, so the tone's first sample is sin(0) = 0 and the first
    // one that can be heard comes one later. The position is absolute over the run, so consecutive
    // blocks join without a jump in phase.
    return tone.amplitude * std::sin(2 * M_PI * tone.frequency * double(position - tone.startSample) / rate);
}

// A block of the tone in both channels, its pts the position of its first sample.
encoder::FramePtr ToneBlock(const Tone& tone, const encoder::AudioGraphShape& shape, int64_t position, int samples) {
    encoder::FramePtr frame(av_frame_alloc());
    frame->format = shape.Format;
    frame->sample_rate = shape.Rate;
    frame->nb_samples = samples;
    frame->pts = position;
    av_channel_layout_copy(&frame->ch_layout, &shape.Layout);
    // The buffer is sized from the format, sample count and channel layout, so all three must be
    // set before this call. It is an EXPECT because ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int i = 0; i < samples; ++i) {
        const double x = ToneSample(tone, shape.Rate, position + i);
        if (shape.Format == AV_SAMPLE_FMT_FLTP) {
            // Planar format: each channel has a plane of its own, indexed by the sample number
            // alone.
            for (int ch = 0; ch < 2; ++ch) reinterpret_cast<float*>(frame->data[ch])[i] = static_cast<float>(x);
        } else {  // s16, interleaved
            auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
            // A value of 0.5 becomes lround(16383.5) = 16384, which TakeAvailable reads back as
            // 0.5. The tone's amplitude must not go above 1, or the result no longer fits 16 bits.
            data[2 * i] = data[2 * i + 1] = static_cast<int16_t>(std::lround(x * 32767));
        }
    }
    return frame;
}

// What came out of one output: its left channel as floats, and whether every
// frame had the shape asked for.
struct Collected {
    std::vector<float> left;
    bool shapeKept = true;
    // Rewritten by each TakeAvailable call, so after a run it tells how the last drain stopped: at
    // the end of the output, or merely with nothing ready.
    bool ended = false;
};

// Appends every frame the output can give now. Pull returns a positive number for a frame, 0 when
// nothing is ready yet and a negative one at the end; a failure shows in err, which is therefore
// checked first. The function returns void so that ASSERT_TRUE can be used.
void TakeAvailable(encoder::AudioGraph& graph, int output, const encoder::AudioGraphShape& shape, Collected& got) {
    encoder::FramePtr frame(av_frame_alloc());
    std::string err;
    for (;;) {
        const int rc = graph.Pull(output, frame.get(), err);
        ASSERT_TRUE(err.empty()) << err;
        if (rc <= 0) {
            got.ended = rc < 0;
            return;
        }
        // Once false it stays false. The pts must equal the number of samples already collected,
        // so output starts at 0 and has no gap or overlap: after a first frame of 1024 samples the
        // next must carry 1024. The test has to come before the loop below, which makes got.left
        // longer.
        got.shapeKept = got.shapeKept && frame->format == shape.Format && frame->sample_rate == shape.Rate &&
                        av_channel_layout_compare(&frame->ch_layout, &shape.Layout) == 0 &&
                        frame->pts == static_cast<int64_t>(got.left.size());
        for (int i = 0; i < frame->nb_samples; ++i) {
            // Only the left channel is kept. In s16 it is every second value of the one plane, and
            // dividing by 32768 maps the lowest value, -32768, to exactly -1.
            got.left.push_back(shape.Format == AV_SAMPLE_FMT_FLTP
                                   ? reinterpret_cast<const float*>(frame->data[0])[i]
                                   : float(reinterpret_cast<const int16_t*>(frame->data[0])[2 * i]) / 32768.0f);
        }
        // Releases the frame's buffers so that the next Pull can fill the same frame; the samples
        // have been copied out by now.
        av_frame_unref(frame.get());
    }
}

// Runs `seconds` of the tones through the graph in 1024-sample blocks, as the
// encoder feeds it, then ends every input and drains every output.
std::vector<Collected> RunGraph(const std::string& text, bool simple, const std::vector<Tone>& tones,
                                const encoder::AudioGraphShape& in, const encoder::AudioGraphShape& out,
                                double seconds) {
    encoder::AudioGraph graph;
    std::string err;
    encoder::AudioGraphPlan plan;
    EXPECT_TRUE(encoder::AudioGraph::Describe(text, simple, plan, err)) << err;
    // Every input gets the same shape, and so does every output; the text alone decides how many
    // of each Open is given.
    const std::vector<encoder::AudioGraphShape> ins(plan.InputStreams.size(), in), outs(plan.OutputLabels.size(), out);
    if (!graph.Open(text, simple, ins, outs, err)) {
        ADD_FAILURE() << err;
        // An empty result makes the callers' ASSERT_EQ on the number of outputs fail, so they stop
        // before they index into it.
        return {};
    }
    // The open graph tells what the text told, though its inputs are now joined to sources.
    EXPECT_EQ(graph.InputStreams(), plan.InputStreams);
    EXPECT_EQ(graph.OutputLabels(), plan.OutputLabels);
    EXPECT_EQ(graph.OutputSources(), plan.OutputSources);
    std::vector<Collected> got(static_cast<size_t>(graph.Outputs()));
    const int64_t total = std::llround(seconds * in.Rate);
    for (int64_t position = 0; position < total; position += 1024) {
        // The last block may be short: 1.2 s at 48000 Hz is 57600 samples, which is 56 full blocks
        // and one of 256.
        const int samples = static_cast<int>(std::min<int64_t>(1024, total - position));
        for (int i = 0; i < graph.Inputs(); ++i) {
            // Tones are indexed by stream number, not by input position, so for a graph that reads
            // {1, 0} input 0 is fed tones[1]. The caller must give a tone for every stream number
            // the text names.
            const Tone& tone = tones[static_cast<size_t>(graph.InputStreams()[static_cast<size_t>(i)])];
            encoder::FramePtr block = ToneBlock(tone, in, position, samples);
            EXPECT_TRUE(graph.Push(i, block.get(), err)) << err;
        }
        for (int o = 0; o < graph.Outputs(); ++o) TakeAvailable(graph, o, out, got[static_cast<size_t>(o)]);
    }
    // A null frame ends an input. All of them must be ended before the last drain, because a mix
    // with duration=longest goes on until its last input is over.
    for (int i = 0; i < graph.Inputs(); ++i) EXPECT_TRUE(graph.Push(i, nullptr, err)) << err;
    for (int o = 0; o < graph.Outputs(); ++o) TakeAvailable(graph, o, out, got[static_cast<size_t>(o)]);
    return got;
}

// For amplitudes: half the amplitude is about -6 dB. The tolerance of 1 dB used below accepts
// ratios from roughly 0.89 to 1.12. A missing tone gives minus infinity and fails.
double Db(double ratio) { return 20 * std::log10(ratio); }

// The first sample whose size reaches `level`: where a sound begins.
int64_t Onset(const std::vector<float>& samples, double level) {
    const auto it = std::find_if(samples.begin(), samples.end(), [&](float x) { return std::fabs(x) >= level; });
    // Silence gives -1, which can never equal the expected startSample + 1.
    return it == samples.end() ? -1 : it - samples.begin();
}

const Tone kLow{440, 0.5, 4800};     // after 100 ms of silence
const Tone kHigh{1000, 0.25, 9600};  // after 200 ms

TEST(EncoderAudioGraph, MixKeepsEachToneAtItsGainWithoutDelay) {
    const encoder::AudioGraphShape shape = Shape(AV_SAMPLE_FMT_FLTP, 48000);
    // At these gains the sum peaks at no more than 0.5 + 0.125 = 0.625, well below the limit of 1,
    // so the limiter has nothing to hold down and the output can be compared with the plain sum.
    const std::vector<Collected> got = RunGraph(kMixText, false, {kLow, kHigh}, shape, shape, 1.2);
    ASSERT_EQ(got.size(), 1u);
    const std::vector<float>& mix = got[0].left;
    EXPECT_TRUE(got[0].ended);
    EXPECT_TRUE(got[0].shapeKept) << "a frame came out in another shape or out of step";
    ASSERT_EQ(mix.size(), size_t(1.2 * 48000)) << "the mix must last as long as its inputs";

    // Levels over the last second, where both tones sound.
    const std::vector<float> steady(mix.end() - 48000, mix.end());
    EXPECT_NEAR(Db(soundtest::ToneAmplitude(steady, 48000, 440) / 0.5), 0.0, 1.0);
    // 0.25 is the tone's own amplitude and 0.5 the gain kMixText gives the second stream.
    EXPECT_NEAR(Db(soundtest::ToneAmplitude(steady, 48000, 1000) / (0.25 * 0.5)), 0.0, 1.0);

    // A limiter that looks ahead would start the sound late; this one must not.
    EXPECT_EQ(Onset(mix, 0.01), kLow.startSample + 1);
    double worst = 0;
    for (size_t i = 0; i < mix.size(); ++i) {
        // Rebuilds the mix from the same formula that fed it. Where a tone crosses zero, a shift
        // of one sample gives an error near 0.029, far over the 0.005 allowed.
        const double expected = ToneSample(kLow, 48000, int64_t(i)) + 0.5 * ToneSample(kHigh, 48000, int64_t(i));
        worst = std::max(worst, std::fabs(mix[i] - expected));
    }
    EXPECT_LT(worst, 0.005) << "the mix strays from the sum of its inputs";
}

TEST(EncoderAudioGraph, LoudTonesAreLimitedNotWrapped) {
    // Together they can reach 1.8, almost twice full scale, so the limiter has to work. Both start
    // at 0 and are equally loud, which lets the levels be compared directly.
    const Tone loudLow{440, 0.9, 0}, loudHigh{1000, 0.9, 0};
    const std::string evenMix =
        "[0:a:0]volume=1.00[s0];[0:a:1]volume=1.00[s1];"
        "[s0][s1]amix=inputs=2:normalize=0:duration=longest,alimiter=limit=1:level=0:latency=1[mix]";
    // Run in both formats because only 16-bit samples can wrap round to the opposite sign; floats
    // can simply go above 1.
    const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16};
    for (AVSampleFormat format : formats) {
        const encoder::AudioGraphShape shape = Shape(format, 48000);
        const std::vector<Collected> got = RunGraph(evenMix, false, {loudLow, loudHigh}, shape, shape, 1.0);
        ASSERT_EQ(got.size(), 1u);
        const std::vector<float>& mix = got[0].left;
        ASSERT_FALSE(mix.empty());
        float peak = 0, steepest = 0;
        for (size_t i = 0; i < mix.size(); ++i) {
            peak = std::max(peak, std::fabs(mix[i]));
            if (i) steepest = std::max(steepest, std::fabs(mix[i] - mix[i - 1]));
        }
        const char* name = av_get_sample_fmt_name(format);
        EXPECT_LE(peak, 1.0f + 1e-4f) << name;
        EXPECT_GT(peak, 0.8f) << name << ": the limiter must hold the level, not drop it";
        // Both tones together move at most ~0.17 of full scale a sample; a
        // wrapped sample jumps by nearly the whole range.
        EXPECT_LT(steepest, 0.5f) << name;
        const double low = soundtest::ToneAmplitude(mix, 48000, 440);
        const double high = soundtest::ToneAmplitude(mix, 48000, 1000);
        // Bringing a peak of 1.8 down to 1 leaves each 0.9 tone at 0.5, so 0.4 is a floor with a
        // little room.
        EXPECT_GT(low, 0.4) << name;
        EXPECT_GT(high, 0.4) << name;
        // Both tones went in at 0.9, so the ratio should be 1 whatever gain the limiter settled
        // on.
        EXPECT_NEAR(Db(low / high), 0.0, 1.0) << name << ": the limiter must treat both tones alike";
    }
}

TEST(EncoderAudioGraph, SeparateFormGivesEachToneItsOwnOutput) {
    const encoder::AudioGraphShape shape = Shape(AV_SAMPLE_FMT_FLTP, 48000);
    const std::vector<Collected> got = RunGraph(kSeparateText, false, {kLow, kHigh}, shape, shape, 1.2);
    ASSERT_EQ(got.size(), 2u);
    // The volume values of kSeparateText, in output order; the tones below follow the same order.
    const double gains[] = {1.0, 0.5};
    const Tone* tones[] = {&kLow, &kHigh};
    for (size_t o = 0; o < 2; ++o) {
        const std::vector<float>& track = got[o].left;
        ASSERT_EQ(track.size(), size_t(1.2 * 48000)) << "output " << o;
        EXPECT_TRUE(got[o].ended) << "output " << o;
        const std::vector<float> steady(track.end() - 48000, track.end());
        const Tone& own = *tones[o];
        const Tone& other = *tones[1 - o];
        EXPECT_NEAR(Db(soundtest::ToneAmplitude(steady, 48000, own.frequency) / (own.amplitude * gains[o])), 0.0, 1.0)
            << "output " << o;
        // The other tone must be absent: sound leaking from one chain into the other would spoil
        // separate tracks without changing their own levels much.
        EXPECT_LT(soundtest::ToneAmplitude(steady, 48000, other.frequency), 0.001) << "output " << o;
        // Holds for the quieter track too: its first audible sample is 0.125 * sin(0.131), about
        // 0.016, still over 0.01.
        EXPECT_EQ(Onset(track, 0.01), own.startSample + 1) << "output " << o;
    }
}

TEST(EncoderAudioGraph, SoundFilterHalvesAndConvertsToTheEncodersShape) {
    const Tone tone{440, 0.5, 0};
    // Input and output differ in both format and rate, so the graph has to convert as well as
    // filter, though the text asks only for volume.
    const encoder::AudioGraphShape in = Shape(AV_SAMPLE_FMT_S16, 48000);
    const encoder::AudioGraphShape out = Shape(AV_SAMPLE_FMT_FLTP, 44100);
    const std::vector<Collected> got = RunGraph("volume=0.5", true, {tone}, in, out, 1.0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].shapeKept) << "the sink must hand on the encoder's format and rate";
    const std::vector<float>& track = got[0].left;
    // Resampling may add or drop a few samples at the ends, so the length is allowed 64 samples
    // either way instead of an exact count.
    ASSERT_NEAR(double(track.size()), 44100.0, 64.0);
    // Skips the first 100 ms, leaving the start of the resampled sound out of the level.
    const std::vector<float> steady(track.begin() + 4410, track.end());
    EXPECT_NEAR(Db(soundtest::ToneAmplitude(steady, 44100, 440) / 0.25), 0.0, 1.0);
}

TEST(EncoderAudioGraph, OpenRefusesShapesThatDoNotFitTheText) {
    encoder::AudioGraph graph;
    const encoder::AudioGraphShape shape = Shape(AV_SAMPLE_FMT_FLTP, 48000);
    std::string err;
    // The text reads two streams but only one input shape is given. Shapes are matched to inputs
    // by position, so the counts have to agree.
    EXPECT_FALSE(graph.Open(kMixText, false, {shape}, {shape}, err));
    EXPECT_EQ(err, "-filter_complex: the graph has 2 input(s) and 1 output(s), but 1 and 1 were given");
    EXPECT_EQ(graph.Inputs(), 0) << "a refused graph must not take sound";
    EXPECT_EQ(graph.Outputs(), 0);
    EXPECT_TRUE(graph.OutputSources().empty()) << "a refused graph must not name sources";
    // Cleared so that the message checked next can only come from the call in between.
    err.clear();
    encoder::FramePtr block = ToneBlock(kLow, shape, 0, 1024);
    // Pushing into a graph that did not open is refused with a message that names the input, and
    // the block is not taken.
    EXPECT_FALSE(graph.Push(0, block.get(), err));
    EXPECT_EQ(err, "Audio graph: no input 0");
    err.clear();
    // One shape each way fits this graph, so the text is the only reason left to refuse. Open
    // gives the same message as Describe, and the object can be tried again after an earlier
    // refusal.
    EXPECT_FALSE(graph.Open("[1:a]anull[x]", false, {shape}, {shape}, err));
    EXPECT_EQ(err, "-filter_complex: [1:a] names a second input; one input is taken");
}

}  // namespace
