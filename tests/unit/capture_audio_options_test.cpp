// The capture device's audio options, wave format, block size and the completion
// callback's decisions, on a device record built by hand (no sound server).
#include <gtest/gtest.h>

#include <pulse/def.h>

#include <cstring>
#include <string>

#include "capture/GDICapture.h"
#include "capture/GDICaptureAudio.h"
#include "platform/AudioInput.h"
#include "support/AudioTestSupport.h"

extern "C" {
#include <libavutil/time.h>
}

namespace {

// A format context whose private data is a zeroed device record, as FFmpeg hands it to the device.
struct TRecord {
    AVFormatContext* s = nullptr;
    Tgdi_capture* ctx = nullptr;
    TRecord() {
        s = avformat_alloc_context();
        s->priv_data = av_mallocz(sizeof(Tgdi_capture));
        ctx = static_cast<Tgdi_capture*>(s->priv_data);
        // The wave callback is handed the record and not the format context, so this pointer is
        // the way back from one to the other.
        ctx->s = s;
    }
    ~TRecord() {
        // The queue owns its nodes. The head moves on before the node is freed, because next
        // cannot be read afterwards; av_packet_unref lets go of the payload and av_free of the
        // node itself.
        while (ctx->pktl) {
            TPacketListNode* node = ctx->pktl;
            ctx->pktl = node->next;
            av_packet_unref(&node->pkt);
            av_free(node);
        }
        // Only the callback tests create these two. In the other tests they are still null from
        // the zeroed allocation, and delete on null does nothing. They have to go before the
        // record that holds the pointers is freed.
        delete ctx->mutex;
        delete ctx->event;
        avformat_free_context(s);  // frees priv_data too
    }
};

// One row of the option table: the options as set, then what the parser should return, store and
// log. In refused rows bits, fmt and codec are fillers that the test does not compare.
struct TOptionCase {
    const char* name;
    const char* sample_fmt;  // null = option not set
    int32_t sample_rate;
    int32_t channels;
    int32_t wavebufsize;
    int result;
    int32_t bits;
    AVSampleFormat fmt;
    AVCodecID codec;
    // A buffer size of zero or below is replaced by 65536, while a positive one is kept as it is,
    // even 1 or 65537. This field is compared in refused rows too, which shows how far the parser
    // got.
    int32_t wavebufsize_after;
    const char* message;  // error line expected, or null for none
};

class AudioOptionsTest : public ::testing::TestWithParam<TOptionCase> {};

// The order is format, buffer size, rate, channels. A bad format leaves a buffer size of 0 alone,
// whereas a bad rate finds it already changed to 65536. The first failure ends the parsing.
TEST_P(AudioOptionsTest, ValidatesInOrder) {
    const TOptionCase& c = GetParam();
    TRecord record;
    // The option field takes a writable char pointer, so the text is copied into a string that
    // lives past the call. A null name leaves the field null, which is a different case from an
    // empty text.
    std::string fmt_text = c.sample_fmt ? c.sample_fmt : "";
    record.ctx->sample_fmt_str = c.sample_fmt ? fmt_text.data() : nullptr;
    record.ctx->sample_rate = c.sample_rate;
    record.ctx->channels = c.channels;
    record.ctx->wave_bufsize = c.wavebufsize;

    audiotest::TLogCapture log;
    const int rc = gdicapture_parse_audio_options(record.s);
    // The text belongs to fmt_text, which is destroyed before the record. Clearing the field keeps
    // the record's teardown from meeting a pointer it does not own.
    record.ctx->sample_fmt_str = nullptr;

    EXPECT_EQ(rc, c.result) << c.name;
    EXPECT_EQ(record.ctx->wave_bufsize, c.wavebufsize_after) << c.name;
    // The derived fields have a defined expectation only when parsing succeeded: 16 bits with
    // signed little-endian PCM, or 8 bits with unsigned PCM.
    if (c.result == 0) {
        EXPECT_EQ(record.ctx->sample_format, c.bits);
        EXPECT_EQ(record.ctx->sample_fmt, c.fmt);
        EXPECT_EQ(record.ctx->wave_codec_id, c.codec);
    }
    if (c.message) {
        EXPECT_TRUE(log.Has(AV_LOG_ERROR, std::string(c.message) + "\n")) << log.Dump();
        // One line and no more: a second complaint would mean that the parser went on after its
        // first failure.
        EXPECT_EQ(log.Lines().size(), 1u) << log.Dump();
    } else {
        EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    }
}

// Fillers for the rows that are refused, where no format or codec is compared.
constexpr AVSampleFormat kNone = AV_SAMPLE_FMT_NONE;
constexpr AVCodecID kNoCodec = AV_CODEC_ID_NONE;
const int kInval = AVERROR(EINVAL);

INSTANTIATE_TEST_SUITE_P(
    Table, AudioOptionsTest,
    ::testing::Values(
        TOptionCase{"s16", "s16", 44100, 2, 65536, 0, 16, AV_SAMPLE_FMT_S16, AV_CODEC_ID_PCM_S16LE, 65536, nullptr},
        TOptionCase{"u8", "u8", 8000, 1, 4096, 0, 8, AV_SAMPLE_FMT_U8, AV_CODEC_ID_PCM_U8, 4096, nullptr},
        TOptionCase{"empty", "", 44100, 2, 65536, 0, 16, AV_SAMPLE_FMT_S16, AV_CODEC_ID_PCM_S16LE, 65536, nullptr},
        TOptionCase{"unset", nullptr, 44100, 2, 65536, 0, 16, AV_SAMPLE_FMT_S16, AV_CODEC_ID_PCM_S16LE, 65536,
                    nullptr},
        TOptionCase{"flt", "flt", 44100, 2, 65536, kInval, 0, kNone, kNoCodec, 65536,
                    "Invalid sample format: \"flt\", it should be u8 or s16"},
        TOptionCase{"planar s16 is not s16", "s16p", 44100, 2, 65536, kInval, 0, kNone, kNoCodec, 65536,
                    "Invalid sample format: \"s16p\", it should be u8 or s16"},
        TOptionCase{"unknown name", "loud", 44100, 2, 65536, kInval, 0, kNone, kNoCodec, 65536,
                    "Invalid sample format: \"loud\", it should be u8 or s16"},
        // The format is checked first: the buffer size is not touched yet.
        TOptionCase{"format before buffer size", "flt", 44100, 2, 0, kInval, 0, kNone, kNoCodec, 0,
                    "Invalid sample format: \"flt\", it should be u8 or s16"},
        TOptionCase{"bufsize 0", "s16", 44100, 2, 0, 0, 16, AV_SAMPLE_FMT_S16, AV_CODEC_ID_PCM_S16LE, 65536, nullptr},
        TOptionCase{"bufsize negative", "s16", 44100, 2, -7, 0, 16, AV_SAMPLE_FMT_S16, AV_CODEC_ID_PCM_S16LE, 65536,
                    nullptr},
        TOptionCase{"bufsize 1 kept", "s16", 44100, 2, 1, 0, 16, AV_SAMPLE_FMT_S16, AV_CODEC_ID_PCM_S16LE, 1, nullptr},
        TOptionCase{"bufsize 65537 kept", "s16", 44100, 2, 65537, 0, 16, AV_SAMPLE_FMT_S16, AV_CODEC_ID_PCM_S16LE,
                    65537, nullptr},
        TOptionCase{"rate 0", "s16", 0, 2, 65536, kInval, 0, kNone, kNoCodec, 65536, "Invalid sample rate 0"},
        TOptionCase{"rate negative", "s16", -44100, 2, 65536, kInval, 0, kNone, kNoCodec, 65536,
                    "Invalid sample rate -44100"},
        TOptionCase{"channels 0", "s16", 44100, 0, 65536, kInval, 0, kNone, kNoCodec, 65536, "Invalid channels 0"},
        TOptionCase{"channels negative", "u8", 44100, -2, 65536, kInval, 0, kNone, kNoCodec, 65536,
                    "Invalid channels -2"},
        // The rate is checked before the channels: one message only.
        TOptionCase{"rate before channels", "s16", 0, 0, 0, kInval, 0, kNone, kNoCodec, 65536,
                    "Invalid sample rate 0"}),
    [](const ::testing::TestParamInfo<TOptionCase>& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in a parameter name, and no name
        // twice. "bufsize 0" becomes "bufsize_0", so two case names must not differ in punctuation
        // alone.
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

struct TFormatCase {
    int32_t bits, channels, rate;
    // These widths match the 16-bit and 32-bit fields of the wave format, so a channel count of
    // 65536 is expected as 0.
    uint16_t n_channels, align;
    uint32_t avg_bytes;
};

// The block alignment is channels * bits / 8 and the byte rate is that times the sample rate: 2 *
// 16 / 8 = 4, and 4 * 44100 = 176400.
TEST(AudioWaveFormat, FollowsTheOptions) {
    const TFormatCase cases[] = {
        {16, 2, 44100, 2, 4, 176400},
        {8, 1, 8000, 1, 1, 8000},
        {8, 2, 22050, 2, 2, 44100},
        {16, 1, 11025, 1, 2, 22050},
        // The channel count is kept in 16 bits; an alignment of 0 becomes 1.
        {16, 65536, 8000, 0, 1, 8000},
    };
    for (const TFormatCase& c : cases) {
        TRecord record;
        record.ctx->sample_format = c.bits;
        record.ctx->channels = c.channels;
        record.ctx->sample_rate = c.rate;
        gdicapture_fill_wave_format(record.ctx);
        const TWaveFormat& wf = record.ctx->WaveFormat;
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
        // Tag 1 means plain PCM in the wave format. PCM needs no extra bytes after the header,
        // hence the cbSize of 0 below.
        EXPECT_EQ(wf.wFormatTag, 1);
        EXPECT_EQ(wf.nChannels, c.n_channels);
        EXPECT_EQ(wf.nSamplesPerSec, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(wf.nBlockAlign, c.align);
        EXPECT_EQ(wf.nAvgBytesPerSec, c.avg_bytes);
        EXPECT_EQ(wf.wBitsPerSample, c.bits);
        EXPECT_EQ(wf.cbSize, 0);
    }
}

// The length is rounded down to a multiple of the alignment: 65539 with alignment 4 gives 65536,
// and 100 with alignment 3 gives 99. A size below one frame gives 0, so a buffer size of 1, which
// the option parser keeps, holds nothing in 16-bit stereo. The alignment must not be 0; filling
// the wave format sees to that.
TEST(AudioWaveFormat, BlockLengthIsWholeSampleFrames) {
    struct {
        int32_t bufsize;
        uint16_t align;
        int32_t length;
    } const cases[] = {
        {65536, 4, 65536}, {65537, 4, 65536}, {65539, 4, 65536}, {1, 4, 0}, {3, 4, 0},
        {100, 3, 99},      {65537, 1, 65537}, {4, 4, 4},         {0, 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gdicapture_wave_block_length(c.bufsize, c.align), c.length)
            << c.bufsize << " bytes, alignment " << c.align;
}

// Two families of codes go through one function: PulseAudio's own errors and the platform layer's.
// A code that belongs to neither still has to show its number in the text, so that a log line can
// be traced.
TEST(AudioWaveErrorText, NamesTheCause) {
    EXPECT_EQ(gdicapture_wave_error_text(PA_ERR_CONNECTIONREFUSED), "Connection refused");
    EXPECT_EQ(gdicapture_wave_error_text(PA_ERR_INVALID), "Invalid argument");
    EXPECT_EQ(gdicapture_wave_error_text(platform::kAudioErrBadDevice),
              "The specified recording device number is out of range.");
    EXPECT_EQ(gdicapture_wave_error_text(platform::kAudioErrInvalidHandle), "The recording source is closed.");
    EXPECT_NE(gdicapture_wave_error_text(123456).find("123456"), std::string::npos);
    EXPECT_LT(gdicapture_wave_error_text(PA_ERR_INVALID).size(), 256u);
}

// The completion callback's decisions for one block, on a record whose sound
// source is already gone (so handing the block back only logs).
struct TCallbackCase {
    const char* name;
    // paused_value reaches the callback only when has_pause_flag is set; otherwise the record's
    // pointer stays null, which counts as not paused.
    int32_t stoped, started, paused_value;
    bool has_pause_flag;
    bool time_started;  // time_start already set (by an earlier frame or block)
    int32_t screen;
    uint32_t recorded;
    bool packet;          // a packet is queued
    // True when this block itself starts the clock, so its timestamp is 0. Otherwise the timestamp
    // is the time passed since time_start.
    bool pts_zero;        // ... with timestamp 0
    const char* debug;    // a debug line expected, or null
};

class AudioCallbackTest : public ::testing::TestWithParam<TCallbackCase> {};

// Drives the callback with one block and checks the whole outcome: whether a packet is queued, its
// contents and times, the wake-up event, the byte count and the log.
TEST_P(AudioCallbackTest, DecidesPerBlock) {
    const TCallbackCase& c = GetParam();
    TRecord record;
    Tgdi_capture* ctx = record.ctx;
    // A zeroed record has neither of these, and the test looks at the event afterwards. The
    // record's destructor deletes both.
    ctx->mutex = new std::mutex();
    ctx->event = new TManualResetEvent();
    ctx->Stoped = c.stoped;
    ctx->Started = c.started;
    int32_t pause_flag = c.paused_value;
    ctx->Paused = c.has_pause_flag ? &pause_flag : nullptr;
    // Taken before the call, so a clock started inside the callback cannot read earlier than this.
    const int64_t before = av_gettime();
    // A time_start of 0 means that the clock is not running yet. Otherwise it is put two seconds
    // back, in microseconds, so the block's timestamp should come out at 2000000 or slightly more.
    ctx->time_start = c.time_started ? before - 2000000 : 0;
    ctx->screen = c.screen;
    // Not 0, so that a packet whose stream index was left at its default would be noticed.
    ctx->wave_st_idx = 1;
    // 16-bit mono at 4 Hz: the 8 bytes play for one second.
    ctx->sample_rate = 4;
    ctx->WaveFormat.nBlockAlign = 2;
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TWaveHdr header;
    header.lpData = data;
    header.dwBufferLength = sizeof data;
    // The bytes recorded decide what is queued, not the buffer length: the empty case keeps a
    // length of 8 with 0 recorded and yields no packet.
    header.dwBytesRecorded = c.recorded;
    for (int i = 0; i < 4; ++i) ctx->WaveHdr[i] = &ctx->_WaveHdr[i];

    audiotest::TLogCapture log;
    gdicapture_wave_callback(nullptr, WIM_DATA, ctx, &header);

    // This has to stop the test on a mismatch, since the packet is read through pktl right below.
    ASSERT_EQ(ctx->pktl != nullptr, c.packet) << log.Dump();
    // The event is set exactly when a packet was queued. A dropped block must not wake a reader
    // that would then find nothing.
    EXPECT_EQ(ctx->event->IsSet(), c.packet);
    if (c.packet) {
        const AVPacket& pkt = ctx->pktl->pkt;
        EXPECT_EQ(pkt.size, static_cast<int>(c.recorded));
        EXPECT_EQ(std::memcmp(pkt.data, data, c.recorded), 0);
        EXPECT_EQ(pkt.stream_index, 1);
        // 8 bytes / 2 per frame = 4 frames, and 4 frames at 4 Hz last 1000000 microseconds.
        EXPECT_EQ(pkt.duration, 1000000) << "how long the block plays, in the stream's microseconds";
        // curbufsize counts the payload bytes waiting in the queue. The rule that drops video
        // frames reads the same counter, so a dropped block must leave it at 0.
        EXPECT_EQ(ctx->curbufsize, static_cast<int64_t>(c.recorded));
        if (c.pts_zero) {
            EXPECT_EQ(pkt.pts, 0);
            // The first block of a recording without video sets the clock to its own arrival,
            // which is why its timestamp is 0.
            EXPECT_GE(ctx->time_start, before);
        } else {
            // Two seconds since the clock started, taken at the callback.
            EXPECT_GE(pkt.pts, 2000000);
            // The upper bound leaves five seconds for a slow run; the lower one is exact.
            EXPECT_LT(pkt.pts, 2000000 + 5000000);
        }
        // The block goes back to the source; this one has none any more.
        EXPECT_TRUE(log.Has(AV_LOG_DEBUG, "WaveHandle is invalid.\n")) << log.Dump();
    } else {
        EXPECT_EQ(ctx->curbufsize, 0);
    }
    if (c.debug) {
        EXPECT_TRUE(log.Has(AV_LOG_DEBUG, c.debug)) << log.Dump();
    }
    // A block handed back would log the missing handle here, so an empty log also shows that a
    // stopped capture does not return the block to the source.
    if (c.stoped) {
        EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    }
    EXPECT_EQ(ctx->Stoped, c.stoped);
    EXPECT_EQ(ctx->error, 0);
}

// With a screen stream, sound that comes before the first video frame is dropped, because that
// frame starts the common clock; without one, the first block starts it. Blocks dropped for a
// pause, for being empty or for coming too early are still handed back, as the handle message
// shows.
INSTANTIATE_TEST_SUITE_P(
    Table, AudioCallbackTest,
    ::testing::Values(
        TCallbackCase{"audio_alone_first_block", 0, 1, 0, false, false, 0, 8, true, true, nullptr},
        TCallbackCase{"later_block", 0, 1, 0, false, true, 0, 8, true, false, nullptr},
        TCallbackCase{"with_video_after_first_frame", 0, 1, 0, false, true, 1, 8, true, false, nullptr},
        TCallbackCase{"with_video_before_first_frame", 0, 1, 0, false, false, 1, 8, false, false,
                      "WaveHandle is invalid."},
        TCallbackCase{"not_started", 0, 0, 0, false, true, 0, 8, false, false,
                      "not started, skip wave data 8 bytes\n"},
        TCallbackCase{"paused", 0, 1, 1, true, true, 0, 8, false, false, "WaveHandle is invalid."},
        TCallbackCase{"pause_flag_clear", 0, 1, 0, true, true, 0, 8, true, false, nullptr},
        TCallbackCase{"empty_block", 0, 1, 0, false, true, 0, 0, false, false, "WaveHandle is invalid."},
        TCallbackCase{"stopped", 1, 1, 0, false, true, 0, 8, false, false, nullptr}),
    [](const ::testing::TestParamInfo<TCallbackCase>& info) { return std::string(info.param.name); });

TEST(AudioCallback, ClosedNotificationEndsTheCapture) {
    TRecord record;
    audiotest::TLogCapture log;
    // The header is null because an open or close notice brings no block; the callback may look at
    // it only for WIM_DATA.
    gdicapture_wave_callback(nullptr, WIM_CLOSE, record.ctx, nullptr);
    EXPECT_EQ(record.ctx->Stoped, 1);
    EXPECT_EQ(record.ctx->error, 0);  // an end, not a failure: reads report end of input
    EXPECT_TRUE(log.Has(AV_LOG_INFO, "waveIn device closed.\n")) << log.Dump();

    // Once stopped, nothing more is reported.
    gdicapture_wave_callback(nullptr, WIM_OPEN, record.ctx, nullptr);
    EXPECT_FALSE(log.Has(AV_LOG_INFO, "waveIn device opened.")) << log.Dump();
}

// The first round finds the zeroed record and the second what the first one left. Both run with
// null pointers, so each step has to check for null before it releases anything.
TEST(AudioCallback, ReleaseStepsAreSafeOnAnEmptyRecordAndTwice) {
    TRecord record;
    for (int round = 0; round < 2; ++round) {
        gdicapture_close_wave(record.ctx);
        gdicapture_free_wave_buffers(record.ctx);
    }
    EXPECT_EQ(record.ctx->WaveHandle, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(record.ctx->WaveBuf[i], nullptr);
}

}  // namespace
