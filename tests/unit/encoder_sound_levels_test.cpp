// The level, silence and loss of each sound input, from decoded blocks made here:
// the peak of every sample format a decoder hands on, the rules that call an
// input silent (3 s of zeros from the start, 10 s later on, stretches the
// recording cuts not counted, a stalled input as quiet as one of zeros), and a
// lost source.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "encoder/SoundLevels.h"

namespace {

using encoder::TSoundLevels;

constexpr int kRate = 10000;
constexpr int kBlock = 1000;  // a tenth of a second
constexpr int64_t kBlockUs = 100000;

using FramePtr = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;

// A stereo block of `format` whose every sample is `value(channel, i)` (as a
// share of full scale).
template <typename F>
FramePtr Block(AVSampleFormat format, F value) {
    FramePtr f(av_frame_alloc(), [](AVFrame* p) { av_frame_free(&p); });
    f->format = format;
    f->sample_rate = kRate;
    f->nb_samples = kBlock;
    av_channel_layout_default(&f->ch_layout, 2);
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    const bool planar = av_sample_fmt_is_planar(format);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i) {
            const double v = value(c, i);
            const int plane = planar ? c : 0;
            const int at = planar ? i : i * 2 + c;
            switch (av_get_packed_sample_fmt(format)) {
                case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(f->extended_data[plane])[at] = static_cast<int16_t>(v * 32768); break;
                case AV_SAMPLE_FMT_U8: f->extended_data[plane][at] = static_cast<uint8_t>(128 + v * 128); break;
                case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(f->extended_data[plane])[at] = static_cast<float>(v); break;
                default: ADD_FAILURE() << "no such format in this test";
            }
        }
    return f;
}

FramePtr Zeros() {
    return Block(AV_SAMPLE_FMT_S16, [](int, int) { return 0.0; });
}
FramePtr Faint() {
    // One sample of the smallest step: not digital silence.
    return Block(AV_SAMPLE_FMT_S16, [](int c, int i) { return c == 1 && i == 7 ? 1 / 32768.0 : 0.0; });
}

// Feeds `count` blocks of input 0 from input time `fromUs`, as the pipeline does
// (a block, then the read's time); returns the time after them.
int64_t Feed(TSoundLevels& levels, const FramePtr& block, int count, bool counted, int64_t fromUs, int input = 0) {
    for (int k = 0; k < count; ++k) {
        fromUs += kBlockUs;
        levels.NoteBlock(input, block.get(), counted, fromUs);
        levels.NoteTime(fromUs, counted);
    }
    return fromUs;
}

TEST(EncoderSoundLevels, ThePeakOfABlockIsItsLargestSampleInEveryFormat) {
    const struct {
        const char* name;
        AVSampleFormat format;
        double left, right;
    } cases[] = {
        {"s16", AV_SAMPLE_FMT_S16, 0.5, -0.25},
        {"s16 planar", AV_SAMPLE_FMT_S16P, 0.125, -0.75},
        {"u8", AV_SAMPLE_FMT_U8, -0.5, 0.25},
        {"float", AV_SAMPLE_FMT_FLT, 0.25, 0.0},
        {"float planar", AV_SAMPLE_FMT_FLTP, 0.0, -0.625},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSoundLevels levels;
        levels.Reset(1);
        // The largest sample sits in the middle of the block, the rest is half of it.
        const FramePtr block = Block(c.format, [&](int ch, int i) { return (ch == 0 ? c.left : c.right) * (i == 500 ? 1 : 0.5); });
        levels.NoteBlock(0, block.get(), true, kBlockUs);
        const auto states = levels.Snapshot();
        ASSERT_EQ(states.size(), 1u);
        EXPECT_NEAR(states[0].peak, std::max(std::abs(c.left), std::abs(c.right)), 1.0 / 128);
    }
}

TEST(EncoderSoundLevels, ZerosFromTheStartAreSilenceAfterThreeSecondsOfTheRecording) {
    TSoundLevels levels;
    levels.Reset(2);
    // Before the recording starts (before its first picture, paused) zeros do not count.
    int64_t t = Feed(levels, Zeros(), 50, false, 0);
    t = Feed(levels, Zeros(), 29, true, t);
    EXPECT_FALSE(levels.Snapshot()[0].silent) << "2.9 s of zeros";
    t = Feed(levels, Zeros(), 1, true, t);
    const auto states = levels.Snapshot();
    EXPECT_TRUE(states[0].silent) << "3 s of zeros";
    EXPECT_EQ(states[0].peak, 0.0f);
    EXPECT_TRUE(states[1].silent) << "the other input delivered nothing at all for as long";
}

TEST(EncoderSoundLevels, ASourceThatStartsLateWithZerosIsSilentThreeSecondsAfterTheStart) {
    // An idle output's monitor may hand its first zeros seconds after the
    // recording began: the wait counts, and the notice is not put off by it.
    TSoundLevels levels;
    levels.Reset(2);
    int64_t t = Feed(levels, Faint(), 25, true, 0, 0);
    levels.NoteBlock(1, Zeros().get(), true, t);
    EXPECT_FALSE(levels.Snapshot()[1].silent) << "2.5 s, the first block only now";
    t = Feed(levels, Faint(), 4, true, t, 0);
    levels.NoteBlock(1, Zeros().get(), true, t);
    EXPECT_FALSE(levels.Snapshot()[1].silent) << "2.9 s";
    t = Feed(levels, Faint(), 1, true, t, 0);
    levels.NoteBlock(1, Zeros().get(), true, t);
    EXPECT_TRUE(levels.Snapshot()[1].silent) << "3 s from the start, most of it waiting for the first block";
    EXPECT_FALSE(levels.Snapshot()[0].silent);
}

TEST(EncoderSoundLevels, AfterSoundOnlyTenSecondsOfZerosAreSilenceAndSoundEndsIt) {
    TSoundLevels levels;
    levels.Reset(1);
    int64_t t = Feed(levels, Faint(), 1, true, 0);
    t = Feed(levels, Zeros(), 99, true, t);
    EXPECT_FALSE(levels.Snapshot()[0].silent) << "9.9 s of zeros after sound";
    t = Feed(levels, Zeros(), 1, true, t);
    EXPECT_TRUE(levels.Snapshot()[0].silent) << "10 s of zeros after sound";
    Feed(levels, Faint(), 1, true, t);
    EXPECT_FALSE(levels.Snapshot()[0].silent) << "sound again";
    EXPECT_GT(levels.Snapshot()[0].peak, 0.0f);
}

TEST(EncoderSoundLevels, AStretchTheRecordingCutsDoesNotCountTowardSilence) {
    TSoundLevels levels;
    levels.Reset(1);
    int64_t t = Feed(levels, Faint(), 1, true, 0);
    t = Feed(levels, Zeros(), 60, true, t);
    t = Feed(levels, Zeros(), 200, false, t);  // twenty seconds paused
    t = Feed(levels, Zeros(), 39, true, t);
    EXPECT_FALSE(levels.Snapshot()[0].silent) << "9.9 s of kept zeros round a pause";
    Feed(levels, Zeros(), 1, true, t);
    EXPECT_TRUE(levels.Snapshot()[0].silent);
}

TEST(EncoderSoundLevels, AnInputThatStallsIsSilentWhileTheOthersGoOn) {
    TSoundLevels levels;
    levels.Reset(2);
    int64_t t = Feed(levels, Faint(), 1, true, 0, 0);
    levels.NoteBlock(1, Faint().get(), true, t);
    // Input 1 delivers nothing more; input 0 goes on.
    t = Feed(levels, Faint(), 99, true, t, 0);
    EXPECT_FALSE(levels.Snapshot()[1].silent) << "9.9 s without a block";
    t = Feed(levels, Faint(), 2, true, t, 0);
    auto states = levels.Snapshot();
    EXPECT_TRUE(states[1].silent) << "10 s without a block";
    EXPECT_FALSE(states[0].silent);
    // A stall while the recording is paused is not counted either.
    TSoundLevels paused;
    paused.Reset(1);
    paused.NoteTime(0, true);
    paused.NoteTime(2900000, true);
    paused.NoteTime(2950000, false);
    paused.NoteTime(30000000, false);
    paused.NoteTime(30040000, true);
    EXPECT_FALSE(paused.Snapshot()[0].silent) << "2.94 s kept without a block from the start";
    paused.NoteTime(30110000, true);
    EXPECT_TRUE(paused.Snapshot()[0].silent) << "3 s kept without a block from the start";
}

TEST(EncoderSoundLevels, ALostInputIsLostNotSilentAndAnIgnoredOneIsNeverJudged) {
    TSoundLevels levels;
    levels.Reset(3);
    levels.Ignore(2);
    int64_t t = Feed(levels, Faint(), 1, true, 0, 0);
    levels.NoteLost(0);
    t = Feed(levels, Zeros(), 120, true, t, 0);
    const auto states = levels.Snapshot();
    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(states[0].lost);
    EXPECT_FALSE(states[0].silent);
    EXPECT_FALSE(states[1].lost);
    EXPECT_TRUE(states[1].silent) << "never delivered in 12 s";
    EXPECT_FALSE(states[2].silent) << "an input the run does not decode";
    levels.Reset(0);
    EXPECT_TRUE(levels.Snapshot().empty());
    levels.Reset(1);
    EXPECT_FALSE(levels.Snapshot()[0].lost) << "a new run starts clean";
}

}  // namespace
