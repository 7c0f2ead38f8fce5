// The capture device's audio side against real sound servers: the test desktop's
// server (default source: a 440 Hz sine) and private servers that a test may
// break (unload the source, kill the server) without disturbing anything else.
// Opened through libavformat with the device's own input format.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/GDICapture.h"
#include "capture/GDICaptureAudio.h"
#include "encoder/ValueCells.h"
#include "platform/Platform.h"
#include "support/AudioTestSupport.h"
#include "support/TestDesktop.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

namespace {

using audiotest::TLogCapture;
using audiotest::TPrivateSoundServer;
using audiotest::TScopedEnv;
using Options = std::map<std::string, std::string>;

struct TPacket {
    int stream = -1;
    int64_t pts = 0;
    int64_t duration = 0;
    int size = 0;
    int64_t arrival = 0;  // microseconds since the device's time_start, when the read returned
    AVPacket* pkt = nullptr;
};

class TCapture {
public:
    ~TCapture() {
        for (auto& p : packets) av_packet_free(&p.pkt);
        Close();
    }
    int Open(const std::string& name, const Options& options) { return audiotest::OpenCaptureDevice(&fc, name, options); }
    void Close() {
        if (fc) avformat_close_input(&fc);
    }
    Tgdi_capture* ctx() const { return static_cast<Tgdi_capture*>(fc->priv_data); }
    int64_t Now() const { return av_gettime() - gdicapture_get_flag(&ctx()->time_start); }

    // One packet (kept in `packets`): its size, or the error; reads again on EAGAIN until `timeout_ms`.
    int ReadOne(int timeout_ms) {
        const int64_t deadline = av_gettime() + int64_t{timeout_ms} * 1000;
        AVPacket* pkt = av_packet_alloc();
        for (;;) {
            const int rc = av_read_frame(fc, pkt);
            if (rc >= 0) {
                const int64_t arrival = Now();
                const int size = pkt->size;
                packets.push_back({pkt->stream_index, pkt->pts, pkt->duration, size, arrival, pkt});
                return size;
            }
            if (rc != AVERROR(EAGAIN) || av_gettime() > deadline) {
                av_packet_free(&pkt);
                return rc;
            }
        }
    }
    // Reads for `ms` milliseconds of wall time; false on any error.
    bool ReadFor(int ms) {
        const int64_t until = av_gettime() + int64_t{ms} * 1000;
        while (av_gettime() < until) {
            const int rc = ReadOne(200);
            if (rc < 0 && rc != AVERROR(EAGAIN)) return false;
        }
        return true;
    }
    std::vector<TPacket> Stream(int index) const { return audiotest::PacketsOfStream(packets, index); }

    AVFormatContext* fc = nullptr;
    std::vector<TPacket> packets;
};

double Tone(const TCapture& capture, int stream, int channel) {
    std::vector<AVPacket*> pkts;
    for (const auto& p : capture.Stream(stream)) pkts.push_back(p.pkt);
    audiotest::TDecodedAudio audio;
    std::string why;
    if (!audiotest::DecodeAudio(capture.fc->streams[stream]->codecpar, pkts, &audio, &why)) {
        ADD_FAILURE() << why;
        return 0;
    }
    return audiotest::ZeroCrossingFrequency(audio.channel.at(channel), audio.sample_rate);
}

class CaptureAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_SOUND_SERVER();
        before_ = audiotest::CountBeforeSound();
    }
    void ExpectNothingLeft(const std::string& server = "") {
        audiotest::ExpectCountsBack(before_);
        if (!server.empty()) {
            EXPECT_EQ(audiotest::CountServerClients(server), 0) << "a connection stayed behind";
        }
    }
    audiotest::TProcessCounts before_;
};

// --- The tone, at the format asked for -------------------------------------------------

struct TToneCase {
    const char* name;
    const char* sample_fmt;
    int rate;
    int channels;
    int bufsize;
    AVCodecID codec;
    AVSampleFormat fmt;
    int bits;
};

void PrintTo(const TToneCase& c, std::ostream* os) { *os << c.name; }

class CaptureAudioToneTest : public CaptureAudioTest, public ::testing::WithParamInterface<TToneCase> {};

TEST_P(CaptureAudioToneTest, DefaultSourceGivesTheSineAtTheRequestedFormat) {
    const TToneCase& c = GetParam();
    TLogCapture log;
    TCapture capture;
    ASSERT_EQ(capture.Open("audio=-1", {{"sample_fmt", c.sample_fmt},
                                        {"sample_rate", std::to_string(c.rate)},
                                        {"channels", std::to_string(c.channels)},
                                        {"wavebufsize", std::to_string(c.bufsize)}}),
              0)
        << log.Dump();
    EXPECT_TRUE(log.Has(AV_LOG_INFO, "waveIn device opened.\n")) << log.Dump();
    EXPECT_TRUE(log.Has(AV_LOG_INFO, "ready for wave recording...\n")) << log.Dump();

    ASSERT_EQ(capture.fc->nb_streams, 1u);
    const AVStream* st = capture.fc->streams[0];
    const int align = c.channels * c.bits / 8;
    EXPECT_EQ(st->id, 1);
    EXPECT_EQ(st->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(st->codecpar->codec_id, c.codec);
    EXPECT_EQ(st->codecpar->sample_rate, c.rate);
    EXPECT_EQ(st->codecpar->ch_layout.nb_channels, c.channels);
    EXPECT_EQ(st->codecpar->block_align, align);
    EXPECT_EQ(st->codecpar->format, c.fmt);
    EXPECT_EQ(st->codecpar->bit_rate, int64_t{c.rate} * c.channels * c.bits);
    EXPECT_EQ(capture.fc->bit_rate, int64_t{c.rate} * c.channels * c.bits);
    EXPECT_EQ(st->time_base.num, 1);
    EXPECT_EQ(st->time_base.den, 1000000);
    EXPECT_TRUE(capture.fc->flags & AVFMT_FLAG_NOPARSE);

    // The sine source delivers in bursts of about two seconds: read a full second of sound.
    const int block = c.bufsize - c.bufsize % align;
    const int64_t wanted = int64_t{c.rate} * align;
    int64_t bytes = 0;
    while (bytes < wanted) {
        const int rc = capture.ReadOne(8000);
        ASSERT_GT(rc, 0) << "read " << bytes << " of " << wanted << " bytes\n" << log.Dump();
        bytes += rc;
    }
    const auto audio = capture.Stream(0);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio.front().pts, 0) << "audio alone: the first kept block starts the clock";
    for (size_t i = 0; i < audio.size(); ++i) {
        // A block comes as one packet or, when it is longer than a piece, as several.
        EXPECT_LE(audio[i].size, block) << "packet " << i;
        EXPECT_EQ(audio[i].size % align, 0) << "packet " << i << ": whole sample frames";
        if (i > 0) {
            EXPECT_GE(audio[i].pts, audio[i - 1].pts) << "packet " << i;
        }
    }
    for (int ch = 0; ch < c.channels; ++ch) EXPECT_NEAR(Tone(capture, 0, ch), 440.0, 5.0) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureAudioToneTest,
    ::testing::Values(TToneCase{"s16_44100_stereo", "s16", 44100, 2, 17640, AV_CODEC_ID_PCM_S16LE, AV_SAMPLE_FMT_S16, 16},
                      TToneCase{"u8_22050_mono", "u8", 22050, 1, 4410, AV_CODEC_ID_PCM_U8, AV_SAMPLE_FMT_U8, 8},
                      TToneCase{"default_fmt_48000_mono", "", 48000, 1, 9601, AV_CODEC_ID_PCM_S16LE,
                                AV_SAMPLE_FMT_S16, 16},
                      TToneCase{"s16_8000_stereo", "s16", 8000, 2, 3202, AV_CODEC_ID_PCM_S16LE, AV_SAMPLE_FMT_S16,
                                16}),
    [](const ::testing::TestParamInfo<TToneCase>& info) { return std::string(info.param.name); });

// --- Device numbers --------------------------------------------------------------------

TEST_F(CaptureAudioTest, DeviceNumberIsThePositionInTheServersListing) {
    TPrivateSoundServer server({"module-null-sink sink_name=quiet",
                                "module-sine-source source_name=low frequency=440",
                                "module-sine-source source_name=high frequency=1000"});
    ASSERT_TRUE(server.Running()) << server.Error();
    server.Pactl("set-default-source high");
    TScopedEnv env("PULSE_SERVER", server.Address().c_str());

    const int low = audiotest::SourcePosition(server.Address(), "low");
    const int high = audiotest::SourcePosition(server.Address(), "high");
    ASSERT_EQ(audiotest::SourcePosition(server.Address(), "quiet.monitor"), 0) << "monitors count as sources";
    ASSERT_GE(low, 1);
    ASSERT_GE(high, 1);

    struct {
        std::string device;
        double tone;
    } const cases[] = {{std::to_string(low), 440}, {std::to_string(high), 1000}, {"-1", 1000}, {"", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE("audio=" + c.device);
        TCapture capture;
        ASSERT_EQ(capture.Open("audio=" + c.device, {{"wavebufsize", "8820"}}), 0);
        EXPECT_EQ(gdicapture_get_flag(&capture.ctx()->device),
                  c.device == "" || c.device == "-1" ? platform::kDefaultAudioDevice
                                                     : static_cast<uint32_t>(std::stoi(c.device)));
        int64_t bytes = 0;
        while (bytes < 44100 * 4) {
            const int rc = capture.ReadOne(8000);
            ASSERT_GT(rc, 0);
            bytes += rc;
        }
        EXPECT_NEAR(Tone(capture, 0, 0), c.tone, 5.0);
    }
}

// --- Failed opens leave nothing behind ----------------------------------------------------

TEST_F(CaptureAudioTest, FailedOpenLogsWhyAndLeavesNothing) {
    TPrivateSoundServer sourceless({});
    ASSERT_TRUE(sourceless.Running()) << sourceless.Error();
    TPrivateSoundServer server({"module-sine-source source_name=tone frequency=440"});
    ASSERT_TRUE(server.Running()) << server.Error();
    const std::string dead = "unix:/tmp/vistrel-no-such-dir/native";

    struct {
        const char* name;
        std::string server;
        std::string input;
        Options options;
        std::string message;
    } const cases[] = {
        {"no sound server", dead, "audio=-1", {},
         "No wave audio recording devices found. (no sound server: Connection refused)\n"},
        {"server without source", sourceless.Address(), "audio=-1", {},
         "No wave audio recording devices found. (the sound server has no source)\n"},
        {"device out of range", server.Address(), "audio=7", {},
         "The specified recording device number is out of range.\n"},
        {"too many channels for the server", server.Address(), "audio=-1", {{"channels", "40"}},
         "Invalid argument\n"},
        {"rate the server refuses", server.Address(), "audio=-1", {{"sample_rate", "10000000"}},
         "Invalid argument\n"},
        {"block smaller than one sample frame", server.Address(), "audio=-1", {{"wavebufsize", "1"}},
         "Error allocating wave buffer memory.\n"},
        {"bad sample format", server.Address(), "audio=-1", {{"sample_fmt", "flt"}},
         "Invalid sample format: \"flt\", it should be u8 or s16\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TScopedEnv env("PULSE_SERVER", c.server.c_str());
        TLogCapture log;
        TCapture capture;
        const int rc = capture.Open(c.input, c.options);
        EXPECT_EQ(rc, c.message.rfind("Invalid sample format", 0) == 0 ? AVERROR(EINVAL) : AVERROR(EIO));
        EXPECT_TRUE(log.Has(AV_LOG_ERROR, c.message)) << log.Dump();
        EXPECT_EQ(capture.fc, nullptr);
        ExpectNothingLeft(c.server == dead ? "" : c.server);
    }
}

// --- Timing against the clock -------------------------------------------------------------

// A server whose sink plays a 1000 Hz tone steadily (no bursts), recorded from its monitor.
class TTimingServer {
public:
    TTimingServer()
        : server({"module-null-sink sink_name=null", "module-sine sink=null frequency=1000"}) {
        if (server.Running()) ready = server.StartKeepAliveReader("null.monitor");
    }
    TPrivateSoundServer server;
    bool ready = false;
};

// 0.25 s blocks at 44100 Hz, 16 bits, 2 channels: long enough that a stamp taken
// at the start of a block could not pass for one taken at its completion.
constexpr int kTimingBlock = 44100;
constexpr int64_t kTimingBlockUs = 250000;
// How late the reader may get a packet after its stamp on a busy machine.
constexpr int64_t kDeliverySlackUs = 120000;

// A block longer than a piece (here the default 65,536 bytes: 1.49 s at 11,025 Hz
// stereo) reaches the reader in pieces of about a tenth of a second while it
// fills, each stamped when its last sample arrived.
TEST_F(CaptureAudioTest, AudioAloneIsTimedAtEachPiecesArrival) {
    TTimingServer timing;
    ASSERT_TRUE(timing.ready) << timing.server.Error();
    TScopedEnv env("PULSE_SERVER", timing.server.Address().c_str());
    const int monitor = audiotest::SourcePosition(timing.server.Address(), "null.monitor");
    constexpr int kRate = 11025;
    constexpr int kFrameBytes = 4;
    // A piece is a tenth of a second; the server's 20 ms fragments may add one.
    constexpr int64_t kLongestPieceUs = 100000 + 20000 + 1000;

    TLogCapture log;
    TCapture capture;
    ASSERT_EQ(capture.Open("audio=" + std::to_string(monitor), {{"sample_rate", std::to_string(kRate)}}), 0);
    // Sound that arrives before the first read is discarded.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(log.Has(AV_LOG_DEBUG, "not started, skip wave data ")) << log.Dump();
    bool whole_block_skipped = false;
    for (const auto& line : log.Lines())
        whole_block_skipped |= line.text.find("skip wave data 65536 bytes") != std::string::npos;
    EXPECT_FALSE(whole_block_skipped) << "pieces, not whole blocks; " << log.Dump();
    EXPECT_EQ(gdicapture_get_flag(&capture.ctx()->time_start), 0);

    ASSERT_TRUE(capture.ReadFor(2500)) << log.Dump();
    const auto audio = capture.Stream(0);
    ASSERT_GE(audio.size(), 12u) << "2.5 s of sound in pieces of a tenth of a second";
    EXPECT_EQ(audio.front().pts, 0);
    int64_t played_after_first = 0;
    for (size_t i = 0; i < audio.size(); ++i) {
        // Stamped when its last sample came: not after the reader got it, and not
        // long before (the reader was waiting for it).
        EXPECT_LE(audio[i].pts, audio[i].arrival) << "packet " << i;
        EXPECT_LT(audio[i].arrival - audio[i].pts, kDeliverySlackUs) << "packet " << i;
        // Its duration says how long it plays, so its first sample lies that far before its stamp.
        EXPECT_EQ(audio[i].size % kFrameBytes, 0) << "packet " << i;
        EXPECT_NEAR(static_cast<double>(audio[i].duration), audio[i].size / kFrameBytes * 1e6 / kRate, 1.0)
            << "packet " << i;
        EXPECT_LE(audio[i].duration, kLongestPieceUs) << "packet " << i;
        if (i > 0) played_after_first += audio[i].duration;
    }
    // Successive stamps are as far apart as the sound between them plays.
    EXPECT_NEAR(static_cast<double>(audio.back().pts - audio.front().pts), static_cast<double>(played_after_first),
                played_after_first * 0.1);
    EXPECT_NEAR(Tone(capture, 0, 0), 1000.0, 5.0);
}

TEST_F(CaptureAudioTest, WithVideoNoAudioPrecedesTheFirstFrame) {
    VISTREL_NEEDS_DISPLAY();
    TTimingServer timing;
    ASSERT_TRUE(timing.ready) << timing.server.Error();
    TScopedEnv env("PULSE_SERVER", timing.server.Address().c_str());
    const int monitor = audiotest::SourcePosition(timing.server.Address(), "null.monitor");

    TLogCapture log;
    TCapture capture;
    ASSERT_EQ(capture.Open("video=0:audio=" + std::to_string(monitor),
                           {{"wavebufsize", std::to_string(kTimingBlock)},
                            {"video_size", "64x48"},
                            {"framerate", "10"},
                            {"capture_flags", "0"}}),
              0)
        << log.Dump();
    ASSERT_EQ(capture.fc->nb_streams, 2u);
    EXPECT_EQ(capture.fc->streams[1]->id, 1);
    EXPECT_EQ(gdicapture_get_flag(&capture.ctx()->wave_st_idx), 1);
    // The stream bit rates add up: video's and audio's.
    EXPECT_EQ(capture.fc->bit_rate, capture.fc->streams[0]->codecpar->bit_rate + int64_t{44100} * 2 * 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    ASSERT_TRUE(capture.ReadFor(2500)) << log.Dump();
    const auto video = capture.Stream(0);
    const auto audio = capture.Stream(1);
    ASSERT_FALSE(video.empty());
    ASSERT_GE(audio.size(), 6u);
    int64_t first_video = video.front().pts;
    for (const auto& v : video) first_video = std::min(first_video, v.pts);
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_GE(audio[i].pts, first_video) << "audio packet " << i;
        EXPECT_LE(audio[i].pts, audio[i].arrival) << "audio packet " << i;
        EXPECT_LT(audio[i].arrival - audio[i].pts, kDeliverySlackUs) << "audio packet " << i;
    }
    // The first audio packet is the first block completed after the clock started.
    EXPECT_LE(audio.front().pts, first_video + kTimingBlockUs + kDeliverySlackUs);
}

TEST_F(CaptureAudioTest, PauseDropsBlocksAndTheNextStampIncludesThePause) {
    TTimingServer timing;
    ASSERT_TRUE(timing.ready) << timing.server.Error();
    TScopedEnv env("PULSE_SERVER", timing.server.Address().c_str());
    const int monitor = audiotest::SourcePosition(timing.server.Address(), "null.monitor");

    constexpr int64_t kPauseSlackUs = 50000;
    int32_t pause_flag = 0;
    const encoder::TValueCellRegistration pauseCell(&pause_flag);
    TCapture capture;
    ASSERT_EQ(capture.Open("audio=" + std::to_string(monitor),
                           {{"wavebufsize", std::to_string(kTimingBlock)},
                            {"pause_pointer", std::to_string(reinterpret_cast<intptr_t>(&pause_flag))}}),
              0);
    ASSERT_TRUE(capture.ReadFor(800));
    const size_t before_pause = capture.packets.size();
    ASSERT_GE(before_pause, 2u);

    std::atomic_ref<int32_t>(pause_flag).store(1);
    const int64_t paused_at = capture.Now();
    ASSERT_TRUE(capture.ReadFor(1500));
    std::atomic_ref<int32_t>(pause_flag).store(0);
    const int64_t resumed_at = capture.Now();
    ASSERT_TRUE(capture.ReadFor(800));

    const auto audio = capture.Stream(0);
    int64_t last_before = -1, first_after = -1;
    for (const auto& p : audio) {
        // A block that completed just as the flag went up may still pass.
        EXPECT_FALSE(p.pts > paused_at + kPauseSlackUs && p.pts < resumed_at)
            << "a packet stamped " << p.pts << " inside the pause " << paused_at << ".." << resumed_at;
        if (p.pts <= paused_at + kPauseSlackUs) last_before = p.pts;
        if (p.pts >= resumed_at && first_after < 0) first_after = p.pts;
    }
    ASSERT_GE(last_before, 0);
    ASSERT_GE(first_after, 0) << "capture goes on after the pause";
    EXPECT_GE(first_after - last_before, resumed_at - paused_at - kPauseSlackUs);
}

// The end of a recording: the block being filled is handed in with what it holds,
// stamped at that moment, with the duration of what it holds; then reads end at once.
TEST_F(CaptureAudioTest, EndOfRecordingHandsInThePartlyFilledBlock) {
    VISTREL_NEEDS_DISPLAY();
    TTimingServer timing;
    ASSERT_TRUE(timing.ready) << timing.server.Error();
    TScopedEnv env("PULSE_SERVER", timing.server.Address().c_str());
    const int monitor = audiotest::SourcePosition(timing.server.Address(), "null.monitor");

    // 1 s blocks: a stop 0.6 s into one would lose 0.6 s of sound without the hand-in.
    constexpr int kSecondBlock = 44100 * 4;
    TLogCapture log;
    TCapture capture;
    ASSERT_EQ(capture.Open("video=0:audio=" + std::to_string(monitor),
                           {{"wavebufsize", std::to_string(kSecondBlock)},
                            {"video_size", "64x48"},
                            {"framerate", "10"}}),
              0)
        << log.Dump();
    ASSERT_TRUE(capture.ReadFor(1600)) << log.Dump();
    const auto whole = capture.Stream(1);
    ASSERT_FALSE(whole.empty()) << "a full block came in";
    const int64_t last_whole = whole.back().pts;

    const int64_t paused_at = capture.Now();
    ASSERT_EQ(av_read_pause(capture.fc), 0);
    const size_t before = capture.packets.size();
    int rc = 0;
    const int64_t started = av_gettime();
    while ((rc = capture.ReadOne(3000)) > 0) {
    }
    EXPECT_EQ(rc, AVERROR_EOF);
    EXPECT_LT(av_gettime() - started, 500000) << "the end is reported at once, not after a wait";

    std::vector<TPacket> handed_in;
    for (size_t i = before; i < capture.packets.size(); ++i)
        if (capture.packets[i].stream == 1) handed_in.push_back(capture.packets[i]);
    ASSERT_EQ(handed_in.size(), 1u) << "the partly filled block, and no empty ones";
    const TPacket& part = handed_in.front();
    EXPECT_LT(part.size, kSecondBlock);
    EXPECT_NEAR(static_cast<double>(part.duration), part.size / 4 * 1e6 / 44100, 1.0) << "how long what it holds plays";
    // It covers the sound from the last whole block up to the stop.
    EXPECT_NEAR(static_cast<double>(part.pts - part.duration), static_cast<double>(last_whole), 60000);
    EXPECT_NEAR(static_cast<double>(part.pts), static_cast<double>(paused_at), 60000);
    // No picture after the end either.
    for (size_t i = before; i < capture.packets.size(); ++i) {
        if (capture.packets[i].stream == 0) {
            EXPECT_LE(capture.packets[i].pts, paused_at + 1000);
        }
    }
}

// --- The server ends the stream ----------------------------------------------------------

TEST_F(CaptureAudioTest, StreamEndedByTheServerEndsReadsAndLeavesNothing) {
    for (const bool kill_server : {false, true}) {
        SCOPED_TRACE(kill_server ? "server killed" : "source unloaded");
        TPrivateSoundServer server({"module-sine-source source_name=tone frequency=440"});
        ASSERT_TRUE(server.Running()) << server.Error();
        TScopedEnv env("PULSE_SERVER", server.Address().c_str());

        TLogCapture log;
        TCapture capture;
        ASSERT_EQ(capture.Open("audio=-1", {{"wavebufsize", "8820"}}), 0) << log.Dump();
        ASSERT_GT(capture.ReadOne(8000), 0) << log.Dump();
        EXPECT_EQ(audiotest::CountServerClients(server.Address()), 1);

        if (kill_server) {
            server.Kill();
        } else {
            int status = -1;
            server.Pactl("unload-module module-sine-source", &status);
            ASSERT_EQ(status, 0);
        }

        // One read at a time: a read that finds the queue empty waits for the next
        // block, up to a second, and gives EAGAIN when none came. Blocks come every
        // 50 ms, so an EAGAIN here means the end did not wake the waiting reader.
        int rc = 0;
        int timed_out = 0;
        const int64_t deadline = av_gettime() + 10000000;
        while (av_gettime() < deadline) {
            rc = capture.ReadOne(0);
            if (rc == AVERROR(EAGAIN))
                ++timed_out;
            else if (rc < 0)
                break;
        }
        EXPECT_EQ(rc, AVERROR_EOF) << log.Dump();
        EXPECT_EQ(timed_out, 0) << "the end wakes a reader that waits for the next block";
        EXPECT_TRUE(log.Has(AV_LOG_INFO, "waveIn device closed.\n")) << log.Dump();
        // The ended stream let go of its thread and connection before the close.
        ExpectNothingLeft(kill_server ? "" : server.Address());
        capture.Close();
        ExpectNothingLeft(kill_server ? "" : server.Address());
    }
}

TEST_F(CaptureAudioTest, CloseWithoutReadingAndReleaseTwice) {
    TPrivateSoundServer server({"module-sine-source source_name=tone frequency=440"});
    ASSERT_TRUE(server.Running()) << server.Error();
    TScopedEnv env("PULSE_SERVER", server.Address().c_str());

    {
        TCapture capture;
        ASSERT_EQ(capture.Open("audio=-1", {}), 0);
        EXPECT_EQ(audiotest::CountServerClients(server.Address()), 1);
        EXPECT_GT(audiotest::CountThreads(), before_.threads) << "the reader runs from the open on";
    }
    ExpectNothingLeft(server.Address());

    TCapture capture;
    ASSERT_EQ(capture.Open("audio=-1", {{"wavebufsize", "8820"}}), 0);
    ASSERT_GT(capture.ReadOne(8000), 0);
    gdicapture_release(capture.fc);
    EXPECT_EQ(capture.ctx()->WaveHandle, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(capture.ctx()->WaveBuf[i], nullptr);
    ExpectNothingLeft(server.Address());
    EXPECT_EQ(capture.ReadOne(100), AVERROR_EOF);
    for (auto& p : capture.packets) av_packet_free(&p.pkt);
    capture.packets.clear();
    capture.Close();  // releases a second time
    ExpectNothingLeft(server.Address());
}

}  // namespace
