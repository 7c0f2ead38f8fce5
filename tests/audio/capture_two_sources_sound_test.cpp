// The capture device with sources chosen by name, one or two at once, against
// the test desktop's sound server (PulseAudio or PipeWire's pulse server): each
// source is a sink of the test's own with a tone of its own playing into it, so
// every stream can be told apart by its tone, and a source can be pulled out
// from under a running capture. Opened through libavformat with the device's own
// input format, as the encoder opens it.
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
#include "platform/Platform.h"
#include "support/AudioTestSupport.h"
#include "support/SoundSinks.h"
#include "support/TestDesktop.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/time.h>
}

namespace {

using audiotest::TLogCapture;
using soundtest::TToneSink;
using Options = std::map<std::string, std::string>;

// Stereo: PipeWire sums rather than averages a stereo monitor read as mono.
const Options kFormat = {{"sample_rate", "44100"}, {"channels", "2"}, {"wavebufsize", "17640"}};

Options With(Options options, const Options& more) {
    for (const auto& [key, value] : more) options[key] = value;
    return options;
}

struct TPacket {
    int stream = -1;
    int64_t pts = 0;
    AVPacket* pkt = nullptr;
    // Digital silence: every byte `zero` (0 for signed samples, 0x80 for unsigned 8-bit ones).
    bool silent(uint8_t zero) const {
        return std::all_of(pkt->data, pkt->data + pkt->size, [zero](uint8_t b) { return b == zero; });
    }
};

class TCapture {
public:
    ~TCapture() {
        for (auto& p : packets) av_packet_free(&p.pkt);
        if (fc) avformat_close_input(&fc);
    }
    int Open(const std::string& name, const Options& options) { return audiotest::OpenCaptureDevice(&fc, name, options); }
    // One packet (kept): its size or the error; EAGAIN is read again until `timeout_ms`.
    // Afterwards, every stream whose metadata the device updated is noted and its flag
    // cleared, as a reader that has seen the change does.
    int ReadOne(int timeout_ms) {
        const int64_t deadline = av_gettime() + int64_t{timeout_ms} * 1000;
        AVPacket* pkt = av_packet_alloc();
        int rc = 0;
        while ((rc = av_read_frame(fc, pkt)) == AVERROR(EAGAIN) && av_gettime() < deadline) {
        }
        NoteMetadataUpdates();
        if (rc < 0) {
            av_packet_free(&pkt);
            return rc;
        }
        packets.push_back({pkt->stream_index, pkt->pts, pkt});
        return pkt->size;
    }
    // Reads until `done` holds; false (with the last result) when a read fails first.
    template <typename Done>
    bool ReadUntil(Done done, int* last = nullptr) {
        while (!done()) {
            const int rc = ReadOne(8000);
            if (last) *last = rc;
            if (rc < 0) return false;
        }
        return true;
    }
    std::vector<TPacket> Stream(int index) const { return audiotest::PacketsOfStream(packets, index); }
    size_t Count(int index) const { return Stream(index).size(); }
    std::string Metadata(int index, const char* key) const {
        const AVDictionaryEntry* entry = av_dict_get(fc->streams[index]->metadata, key, nullptr, 0);
        return entry ? entry->value : "";
    }

    AVFormatContext* fc = nullptr;
    std::vector<TPacket> packets;
    std::map<int, int> metadata_updates;  // stream -> times its metadata was flagged as updated
    std::map<int, size_t> first_update_at;  // stream -> packets read when it was first flagged

private:
    void NoteMetadataUpdates() {
        for (unsigned i = 0; i < fc->nb_streams; ++i) {
            AVStream* st = fc->streams[i];
            if (!(st->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED)) continue;
            st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
            if (metadata_updates[i]++ == 0) first_update_at[i] = packets.size();
        }
    }
};

// The tone's peak amplitude in the left channel of a stream's packets.
double ToneLevel(const TCapture& capture, const std::vector<TPacket>& packets, int stream, double frequency) {
    std::vector<AVPacket*> pkts;
    for (const auto& p : packets) pkts.push_back(p.pkt);
    audiotest::TDecodedAudio audio;
    std::string why;
    if (!audiotest::DecodeAudio(capture.fc->streams[stream]->codecpar, pkts, &audio, &why)) {
        ADD_FAILURE() << why;
        return 0;
    }
    const std::vector<float> left(audio.channel.at(0).begin(), audio.channel.at(0).end());
    return soundtest::ToneAmplitude(left, audio.sample_rate, frequency);
}

// Within 1 dB.
void ExpectLevel(double measured, double expected, const std::string& what) {
    EXPECT_GT(measured, expected * 0.891) << what;
    EXPECT_LT(measured, expected * 1.122) << what;
}

class CaptureTwoSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_SOUND_SERVER();
        low_ = std::make_unique<TToneSink>("Two Sources Low", 440, 0.5, false);
        high_ = std::make_unique<TToneSink>("Two Sources High", 1000, 0.25, false);
        ASSERT_TRUE(low_->Ready()) << low_->Error();
        ASSERT_TRUE(high_->Ready()) << high_->Error();
        before_ = audiotest::CountBeforeSound();
    }
    void ExpectNothingLeft() {
        audiotest::ExpectCountsBack(before_);
        EXPECT_EQ(audiotest::CountServerClients(""), 0) << "a connection stayed behind";
    }
    Options BothSources() const {
        return With(kFormat, {{"audio_source", low_->SourceName()}, {"audio_source2", high_->SourceName()}});
    }

    std::unique_ptr<TToneSink> low_;
    std::unique_ptr<TToneSink> high_;
    audiotest::TProcessCounts before_;
};

// --- Two sources, two streams ----------------------------------------------------------

struct TLayoutCase {
    const char* name;
    const char* input;
    bool video;
};

class CaptureTwoSourcesLayoutTest : public CaptureTwoSourcesTest, public ::testing::WithParamInterface<TLayoutCase> {};

TEST_P(CaptureTwoSourcesLayoutTest, EachSourceHasAStreamOfItsOwnTitledAndOnOneClock) {
    const TLayoutCase& c = GetParam();
    if (c.video) VISTREL_NEEDS_DISPLAY();
    TLogCapture log;
    {
        TCapture capture;
        const Options video = {{"video_size", "64x48"}, {"framerate", "10"}, {"capture_flags", "0"}};
        ASSERT_EQ(capture.Open(c.input, c.video ? With(BothSources(), video) : BothSources()), 0) << log.Dump();
        const int first = c.video ? 1 : 0;
        ASSERT_EQ(capture.fc->nb_streams, static_cast<unsigned>(first + 2));
        if (c.video) {
            EXPECT_EQ(capture.fc->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
        }
        const TToneSink* sinks[] = {low_.get(), high_.get()};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(sinks[i]->SourceName());
            const AVStream* st = capture.fc->streams[first + i];
            EXPECT_EQ(st->id, 1 + i);
            EXPECT_EQ(st->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
            EXPECT_EQ(st->codecpar->sample_rate, 44100);
            EXPECT_EQ(st->codecpar->ch_layout.nb_channels, 2);
            EXPECT_EQ(capture.Metadata(first + i, "title"), sinks[i]->Description());
            EXPECT_EQ(capture.Metadata(first + i, "source"), sinks[i]->SourceName());
        }

        // A second and a half of each.
        ASSERT_TRUE(capture.ReadUntil([&] { return capture.Count(first) >= 15 && capture.Count(first + 1) >= 15; }))
            << log.Dump();
        const auto low = capture.Stream(first);
        const auto high = capture.Stream(first + 1);
        ExpectLevel(ToneLevel(capture, low, first, 440), 0.5, "the first source's tone");
        ExpectLevel(ToneLevel(capture, high, first + 1, 1000), 0.25, "the second source's tone");
        EXPECT_LT(ToneLevel(capture, low, first, 1000), 0.01) << "the second source's tone is not in the first stream";
        EXPECT_LT(ToneLevel(capture, high, first + 1, 440), 0.01) << "the first source's tone is not in the second";

        // Both are stamped on the device's one clock: with sound alone, whichever
        // source came first started it at 0, and neither stamps before it.
        if (!c.video) {
            EXPECT_EQ(std::min(low.front().pts, high.front().pts), 0);
        }
        for (const auto* stream : {&low, &high}) {
            EXPECT_GE(stream->front().pts, 0);
            for (size_t i = 1; i < stream->size(); ++i) EXPECT_GE((*stream)[i].pts, (*stream)[i - 1].pts) << i;
        }
        EXPECT_TRUE(capture.metadata_updates.empty()) << "no source was lost";
    }
    EXPECT_FALSE(log.Has(AV_LOG_WARNING, "was lost")) << log.Dump();
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Layouts, CaptureTwoSourcesLayoutTest,
                         ::testing::Values(TLayoutCase{"sound_alone", "audio=-1", false},
                                           TLayoutCase{"with_picture", "video=0:audio=-1", true}),
                         [](const ::testing::TestParamInfo<TLayoutCase>& info) { return std::string(info.param.name); });

// Without the new options the stream is the default source's, as always, and
// says which source that is.
TEST_F(CaptureTwoSourcesTest, DefaultSourceStreamIsTitledWithTheDefaultsDescription) {
    std::vector<platform::TAudioSourceInfo> known;
    std::string default_name, error;
    ASSERT_TRUE(platform::MakeAudioSystem()->ListSources(&known, &default_name, &error)) << error;
    const platform::TAudioSourceInfo* listed = nullptr;
    for (const auto& source : known)
        if (source.name == default_name) listed = &source;
    ASSERT_NE(listed, nullptr) << "the default source " << default_name << " is listed";

    TLogCapture log;
    TCapture capture;
    ASSERT_EQ(capture.Open("audio=-1", kFormat), 0) << log.Dump();
    ASSERT_EQ(capture.fc->nb_streams, 1u);
    EXPECT_EQ(capture.fc->streams[0]->id, 1);
    EXPECT_EQ(capture.Metadata(0, "title"), listed->description);
    EXPECT_EQ(capture.Metadata(0, "source"), default_name);
}

// --- A name the server does not know -----------------------------------------------------

TEST_F(CaptureTwoSourcesTest, UnknownNameIsRefusedNamingTheKnownSources) {
    struct {
        const char* name;
        Options options;
    } const cases[] = {
        {"first", With(kFormat, {{"audio_source", "vistrel-no-such-source"}})},
        {"second", With(kFormat, {{"audio_source", low_->SourceName()}, {"audio_source2", "vistrel-no-such-source"}})},
        {"second beside the default", With(kFormat, {{"audio_source2", "vistrel-no-such-source"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLogCapture log;
        TCapture capture;
        EXPECT_EQ(capture.Open("audio=-1", c.options), AVERROR(EIO));
        EXPECT_EQ(capture.fc, nullptr);
        EXPECT_TRUE(log.Has(AV_LOG_ERROR, "no sound source \"vistrel-no-such-source\"; the sound server has: "))
            << log.Dump();
        // Every source the server has, by its name and what the user reads for it.
        for (const TToneSink* sink : {low_.get(), high_.get()}) {
            EXPECT_TRUE(log.Has(AV_LOG_ERROR, sink->SourceName() + " (" + sink->Description() + ")")) << log.Dump();
        }
        if (const char* tone = std::getenv("VISTREL_TEST_SOURCE_440")) {
            EXPECT_TRUE(log.Has(AV_LOG_ERROR, std::string(tone) + " (")) << log.Dump();
        }
        ExpectNothingLeft();
    }
}

// --- A source pulled out ---------------------------------------------------------------------

struct TLossCase {
    const char* name;
    const char* sample_fmt;
    uint8_t zero;  // the byte of digital silence in that format
    int lost;      // the stream whose source is pulled out: 0 the first, 1 the second
};

class CaptureLostSourceTest : public CaptureTwoSourcesTest, public ::testing::WithParamInterface<TLossCase> {};

TEST_P(CaptureLostSourceTest, LostSourceBecomesSilenceBesideTheOther) {
    const TLossCase& c = GetParam();
    const int lost = c.lost;
    const int kept = 1 - lost;
    TToneSink* const sinks[] = {low_.get(), high_.get()};
    TToneSink& gone = *sinks[lost];
    const TToneSink& stays = *sinks[kept];

    TLogCapture log;
    TCapture capture;
    ASSERT_EQ(capture.Open("audio=-1", With(BothSources(), {{"sample_fmt", c.sample_fmt}})), 0) << log.Dump();
    ASSERT_TRUE(capture.ReadUntil([&] { return capture.Count(0) >= 5 && capture.Count(1) >= 5; })) << log.Dump();

    ASSERT_TRUE(gone.Unload()) << gone.Error();
    // The capture goes on: the other source keeps delivering, well past the loss.
    int last = 0;
    const bool read = capture.ReadUntil(
        [&] {
            const auto flagged = capture.first_update_at.find(lost);
            if (flagged == capture.first_update_at.end()) return false;
            size_t after = 0;
            for (size_t i = flagged->second; i < capture.packets.size(); ++i) after += capture.packets[i].stream == kept;
            return after >= 15;
        },
        &last);
    ASSERT_TRUE(read) << "read ended with " << last << "\n" << log.Dump();

    EXPECT_TRUE(log.Has(AV_LOG_WARNING, "The sound input \"" + gone.Description() +
                                            "\" was lost: the sound server removed it; the recording goes on with "
                                            "silence in its place.\n"))
        << log.Dump();
    EXPECT_FALSE(log.Has(AV_LOG_ERROR, "The sound input was lost")) << log.Dump();
    // Flagged once, on the lost stream only.
    EXPECT_EQ(capture.metadata_updates[lost], 1);
    EXPECT_EQ(capture.metadata_updates.count(kept), 0u);
    EXPECT_EQ(capture.Metadata(lost, "lost"), "1");
    EXPECT_EQ(capture.Metadata(kept, "lost"), "");

    // The lost stream: its tone up to the loss, then digital silence, each piece
    // of it the same length and stamp as a piece of the other source.
    const auto other = capture.Stream(kept);
    const auto ended = capture.Stream(lost);
    const auto silence_from =
        std::find_if(ended.begin(), ended.end(), [&](const TPacket& p) { return p.silent(c.zero); });
    ASSERT_NE(silence_from, ended.end()) << "the lost stream goes on as silence";
    const std::vector<TPacket> before(ended.begin(), silence_from);
    const std::vector<TPacket> after(silence_from, ended.end());
    ASSERT_GE(before.size(), 5u);
    ExpectLevel(ToneLevel(capture, before, lost, gone.Frequency()), gone.Amplitude(), "the lost tone up to the loss");
    EXPECT_GE(after.size(), 10u);
    for (const TPacket& p : after) {
        EXPECT_TRUE(p.silent(c.zero)) << "pts " << p.pts;
        EXPECT_GE(p.pts, before.back().pts);
        const bool twin = std::any_of(other.begin(), other.end(), [&](const TPacket& q) {
            return q.pts == p.pts && q.pkt->size == p.pkt->size && q.pkt->duration == p.pkt->duration;
        });
        EXPECT_TRUE(twin) << "a silent piece at " << p.pts << " beside one of the other source";
    }
    // The other source's tone carries on after the loss.
    std::vector<TPacket> other_after;
    for (const TPacket& p : other)
        if (p.pts >= after.front().pts) other_after.push_back(p);
    ASSERT_GE(other_after.size(), 10u);
    ExpectLevel(ToneLevel(capture, other_after, kept, stays.Frequency()), stays.Amplitude(),
                "the other source after the loss");

    // The end of the recording hands in the survivor's partly filled block, and
    // the lost one's silence beside it; then reads end.
    ASSERT_EQ(av_read_pause(capture.fc), 0);
    int rc = 0;
    while ((rc = capture.ReadOne(3000)) > 0) {
    }
    EXPECT_EQ(rc, AVERROR_EOF) << log.Dump();
    avformat_close_input(&capture.fc);
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Losses, CaptureLostSourceTest,
                         ::testing::Values(TLossCase{"second_s16", "s16", 0x00, 1},
                                           TLossCase{"first_u8", "u8", 0x80, 0}),
                         [](const ::testing::TestParamInfo<TLossCase>& info) { return std::string(info.param.name); });

// With one source only, losing it ends the capture as it always has.
TEST_F(CaptureTwoSourcesTest, LostOnlySourceEndsTheCapture) {
    TLogCapture log;
    {
        TCapture capture;
        ASSERT_EQ(capture.Open("audio=-1", With(kFormat, {{"audio_source", high_->SourceName()}})), 0) << log.Dump();
        ASSERT_EQ(capture.fc->nb_streams, 1u);
        ASSERT_TRUE(capture.ReadUntil([&] { return capture.Count(0) >= 5; })) << log.Dump();
        ASSERT_TRUE(high_->Unload()) << high_->Error();

        int rc = 0;
        capture.ReadUntil([] { return false; }, &rc);
        EXPECT_EQ(rc, AVERROR_EOF) << log.Dump();
        EXPECT_TRUE(log.Has(AV_LOG_ERROR, "The sound input was lost: the sound server ended the recording.\n"))
            << log.Dump();
        EXPECT_FALSE(log.Has(AV_LOG_WARNING, "was lost")) << log.Dump();
        EXPECT_TRUE(capture.metadata_updates.empty());
        ExpectLevel(ToneLevel(capture, capture.Stream(0), 0, 1000), 0.25, "it recorded the named source");
    }
    ExpectNothingLeft();
}

// Both sources pulled out: the last one to go ends the capture, as one would alone.
TEST_F(CaptureTwoSourcesTest, LosingBothSourcesEndsTheCapture) {
    TLogCapture log;
    {
        TCapture capture;
        ASSERT_EQ(capture.Open("audio=-1", BothSources()), 0) << log.Dump();
        ASSERT_TRUE(capture.ReadUntil([&] { return capture.Count(0) >= 3 && capture.Count(1) >= 3; })) << log.Dump();
        ASSERT_TRUE(high_->Unload()) << high_->Error();
        ASSERT_TRUE(low_->Unload()) << low_->Error();

        int rc = 0;
        capture.ReadUntil([] { return false; }, &rc);
        EXPECT_EQ(rc, AVERROR_EOF) << log.Dump();
        EXPECT_TRUE(log.Has(AV_LOG_ERROR, "The sound input was lost: the sound server ended the recording.\n"))
            << log.Dump();
    }
    ExpectNothingLeft();
}

}  // namespace
