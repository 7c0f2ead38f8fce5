/*
 * Plays a live capture source for libavformat, making its own picture and sound on the wall clock.
 * Registration fills one demuxer description and hands it to the encoder's registry. For each
 * open, libavformat then fills a TestLive from the option table and calls ReadHeader, which notes
 * the received options and creates the streams, and after that ReadPacket, which hands out
 * whichever packet falls due first. Picture and sound take their level from the same phase
 * function applied to their own timestamps, so they change together. The noted options are shared
 * between opens and guarded by a mutex.
 */
#include "support/MediaTestDevice.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include "encoder/Registry.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/time.h>
}

namespace media {
namespace {

// The private data of one open input. The class pointer must stay the first member, because
// libavutil's option code finds the option table through it. libavformat hands the block over
// zeroed, so the counters and the start time begin at 0 without further setup.
struct TestLive {
    const AVClass* cls;
    char* video_size;
    char* framerate;
    char* capture_offset;
    char* sample_fmt;
    int64_t pause_pointer;
    int capture_flags;
    int sample_rate;
    int channels;
    int wavebufsize;
    int fail_after;
    int repeats;
    // state
    int width, height;
    AVRational rate;
    int videoIndex, audioIndex;
    // Wall-clock microseconds of the first read; 0 means that nothing has been read yet.
    int64_t start;
    // Packets handed out so far. Timestamps are worked out from these counts and not from the
    // clock, so a late reader gets its packets late but with even spacing and no gaps.
    int64_t videoCount, audioCount, packets;
};

#define OFF(x) offsetof(TestLive, x)
#define DEC AV_OPT_FLAG_DECODING_PARAM
// Each entry ties an option name to a field by its offset. The three constants share the unit name
// of capture_flags, which lets them be given by name; its default 7 is all three together (1 + 2 +
// 4). The entry with the null name ends the table.
const AVOption kOptions[] = {
    {"video_size", "frame size", OFF(video_size), AV_OPT_TYPE_STRING, {.str = "320x240"}, 0, 0, DEC, nullptr},
    {"framerate", "frame rate", OFF(framerate), AV_OPT_TYPE_STRING, {.str = "25"}, 0, 0, DEC, nullptr},
    {"capture_offset", "offset", OFF(capture_offset), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"capture_flags", "flags", OFF(capture_flags), AV_OPT_TYPE_FLAGS, {.i64 = 7}, INT_MIN, INT_MAX, DEC, "capture_flags"},
    {"showframe", "show frame", 0, AV_OPT_TYPE_CONST, {.i64 = 1}, 0, 0, DEC, "capture_flags"},
    {"client", "client dc", 0, AV_OPT_TYPE_CONST, {.i64 = 2}, 0, 0, DEC, "capture_flags"},
    {"cursor", "cursor", 0, AV_OPT_TYPE_CONST, {.i64 = 4}, 0, 0, DEC, "capture_flags"},
    {"sample_rate", "rate", OFF(sample_rate), AV_OPT_TYPE_INT, {.i64 = 44100}, 0, INT_MAX, DEC, nullptr},
    {"channels", "channels", OFF(channels), AV_OPT_TYPE_INT, {.i64 = 2}, 0, INT_MAX, DEC, nullptr},
    {"sample_fmt", "sample format", OFF(sample_fmt), AV_OPT_TYPE_STRING, {.str = "s16"}, 0, 0, DEC, nullptr},
    {"wavebufsize", "buffer size", OFF(wavebufsize), AV_OPT_TYPE_INT, {.i64 = 65536}, 0, INT_MAX, DEC, nullptr},
    {"pause_pointer", "pause flag address", OFF(pause_pointer), AV_OPT_TYPE_INT64, {.i64 = 0}, static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX), DEC, nullptr},
    {"fail_after", "fail with EIO after this many packets (0 = never)", OFF(fail_after), AV_OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, DEC, nullptr},
    {"repeats", "mark the frames after a half-second's first as repeats, as a still screen's", OFF(repeats), AV_OPT_TYPE_BOOL, {.i64 = 0}, 0, 1, DEC, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};
#undef OFF
#undef DEC

AVClass kClass = {};
AVInputFormat kFormat = {};
std::mutex gLastMutex;
TestDeviceOptions gLast;

int ReadHeader(AVFormatContext* s) {
    auto* c = static_cast<TestLive*>(s->priv_data);
    {
        std::lock_guard lock(gLastMutex);
        // Noted before anything is checked, so a refused open can still be looked at. Starting
        // from a fresh object keeps nothing of the open before.
        gLast = TestDeviceOptions{};
        gLast.video_size = c->video_size ? c->video_size : "";
        gLast.framerate = c->framerate ? c->framerate : "";
        gLast.capture_offset = c->capture_offset ? c->capture_offset : "";
        gLast.sample_fmt = c->sample_fmt ? c->sample_fmt : "";
        gLast.pause_pointer = c->pause_pointer;
        gLast.capture_flags = c->capture_flags;
        gLast.sample_rate = c->sample_rate;
        gLast.channels = c->channels;
        gLast.wavebufsize = c->wavebufsize;
        gLast.fail_after = c->fail_after;
        gLast.input_name = s->url ? s->url : "";
    }
    if (av_parse_video_size(&c->width, &c->height, c->video_size) < 0) return AVERROR(EINVAL);
    if (av_parse_video_rate(&c->rate, c->framerate) < 0) return AVERROR(EINVAL);
    if (std::strcmp(c->sample_fmt, "s16") != 0) return AVERROR(EINVAL);
    const std::string name = s->url ? s->url : "";
    // -1 marks a stream the input name does not ask for; ReadPacket relies on it. A name with both
    // parts gives the picture index 0 and the sound index 1.
    c->videoIndex = c->audioIndex = -1;
    if (name.find("video=") != std::string::npos) {
        AVStream* st = avformat_new_stream(s, nullptr);
        if (!st) return AVERROR(ENOMEM);
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
        st->codecpar->format = AV_PIX_FMT_BGRA;
        st->codecpar->width = c->width;
        st->codecpar->height = c->height;
        st->avg_frame_rate = st->r_frame_rate = c->rate;
        st->time_base = AVRational{1, 1000000};
        c->videoIndex = st->index;
    }
    if (name.find("audio=") != std::string::npos) {
        AVStream* st = avformat_new_stream(s, nullptr);
        if (!st) return AVERROR(ENOMEM);
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        st->codecpar->format = AV_SAMPLE_FMT_S16;
        st->codecpar->sample_rate = c->sample_rate;
        av_channel_layout_default(&st->codecpar->ch_layout, c->channels);
        st->time_base = AVRational{1, 1000000};
        c->audioIndex = st->index;
    }
    if (c->videoIndex < 0 && c->audioIndex < 0) return AVERROR(EINVAL);
    return 0;
}

// Hands out at most one packet per call, or EAGAIN when none is due, so the caller has to keep
// calling.
int ReadPacket(AVFormatContext* s, AVPacket* pkt) {
    auto* c = static_cast<TestLive*>(s->priv_data);
    // Time starts at the first read, not at the open, so slow setup between the two does not make
    // a burst of overdue frames.
    if (c->start == 0) c->start = av_gettime();
    if (c->fail_after > 0 && c->packets >= c->fail_after) return AVERROR(EIO);
    const int64_t now = av_gettime() - c->start;
    // Frame n is due at n / rate: at 25 fps frame 3 is due at 120000. Scaling the whole count
    // avoids adding up rounding errors. A missing stream is due at INT64_MAX, which means never.
    const int64_t videoDue = c->videoIndex >= 0 ? av_rescale(c->videoCount, 1000000LL * c->rate.den, c->rate.num) : INT64_MAX;
    // Sound is due when its 20 ms are over, as a device can only deliver what it has heard: packet
    // 0 has pts 0 but comes at 20000.
    const int64_t audioDue = c->audioIndex >= 0 ? (c->audioCount + 1) * 20000 : INT64_MAX;
    // When both are overdue the earlier goes first, and the picture wins a tie.
    if (videoDue <= now && videoDue <= audioDue) {
        const int size = c->width * c->height * 4;
        int ret = av_new_packet(pkt, size);
        if (ret < 0) return ret;
        const uint8_t level = TestDeviceBrightPhase(videoDue) ? 200 : 40;
        for (int i = 0; i < size; i += 4) {
            pkt->data[i] = level;
            pkt->data[i + 1] = level;
            pkt->data[i + 2] = level;
            pkt->data[i + 3] = 0;  // as a screen grab: no meaningful alpha
        }
        pkt->pts = pkt->dts = videoDue;
        pkt->stream_index = c->videoIndex;
        if (c->repeats && c->videoCount > 0) {
            const int64_t previous = av_rescale(c->videoCount - 1, 1000000LL * c->rate.den, c->rate.num);
            // A repeat is a frame in the same phase as the one before. At 25 fps frame 12 (480000)
            // is bright and frame 13 (520000) dark, so 13 is unmarked and 14 (560000) is marked.
            if (TestDeviceBrightPhase(previous) == TestDeviceBrightPhase(videoDue)) pkt->flags |= encoder::kPacketFlagRepeat;
        }
        c->videoCount++;
        c->packets++;
        return size;
    }
    if (audioDue <= now) {
        // A fiftieth of a second: 882 samples at 44100 Hz, or 3528 bytes in stereo.
        const int samples = c->sample_rate / 50;
        const int size = samples * c->channels * 2;
        int ret = av_new_packet(pkt, size);
        if (ret < 0) return ret;
        auto* out = reinterpret_cast<int16_t*>(pkt->data);
        // Samples are numbered across packets, so the sine runs on without a jump where one packet
        // meets the next.
        const int64_t first = c->audioCount * samples;
        for (int i = 0; i < samples; ++i) {
            const int64_t n = first + i;
            const int64_t us = av_rescale(n, 1000000, c->sample_rate);
            const double amp = TestDeviceBrightPhase(us) ? 0.5 : 0.05;
            const auto v = static_cast<int16_t>(std::lrint(32767 * amp * std::sin(2 * M_PI * 440.0 * n / c->sample_rate)));
            for (int ch = 0; ch < c->channels; ++ch) out[i * c->channels + ch] = v;
        }
        pkt->pts = pkt->dts = c->audioCount * 20000;
        pkt->duration = 20000;
        pkt->stream_index = c->audioIndex;
        c->audioCount++;
        c->packets++;
        return size;
    }
    // Nothing due yet: wait a little, then ask to be read again, as a device does.
    const int64_t next = std::min(videoDue, audioDue);
    // At most 10 ms, so the caller regains control often even when the next packet is far off.
    const int64_t wait = std::clamp<int64_t>(next - now, 0, 10000);
    std::this_thread::sleep_for(std::chrono::microseconds(wait));
    return AVERROR(EAGAIN);
}

int ReadClose(AVFormatContext*) { return 0; }

}  // namespace

void RegisterTestDevice() {
    static std::once_flag once;
    std::call_once(once, [] {
        kClass.class_name = "VistrelTestLive";
        kClass.item_name = av_default_item_name;
        kClass.option = kOptions;
        kClass.version = LIBAVUTIL_VERSION_INT;
        kFormat.name = kTestDeviceName;
        kFormat.long_name = "Vistrel test live input";
        // The input name is no file, so libavformat must not try to open it before ReadHeader
        // runs.
        kFormat.flags = AVFMT_NOFILE;
        kFormat.priv_class = &kClass;
        kFormat.priv_data_size = sizeof(TestLive);
        kFormat.read_header = ReadHeader;
        kFormat.read_packet = ReadPacket;
        kFormat.read_close = ReadClose;
        encoder::RegisterInputDevice(&kFormat);
    });
}

TestDeviceOptions LastTestDeviceOptions() {
    std::lock_guard lock(gLastMutex);
    return gLast;
}

}  // namespace media
