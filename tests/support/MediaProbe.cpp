/*
 * Opens media files with the FFmpeg libraries and reports what they hold: stream facts and timing
 * taken from the packets, pictures as BGRA and sound as planar floats. Open yields an owned
 * demuxer, OpenDecoder a decoder for one of its streams, and DecodeStream pumps packets from the
 * first through the second into a callback that keeps what it needs. ProbeMedia works on packets
 * without opening a decoder of its own. Two checks take another path: a byte search of the MP4
 * layout, and a playback in mpv whose log is searched.
 */
#include "support/MediaProbe.h"

#include "support/RecordingCli.h"

#include <fstream>
#include <iterator>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/macros.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace media {
namespace {

// The FFmpeg free functions take the address of a pointer and null it; in these deleters that is
// the by-value parameter, which unique_ptr no longer needs.
struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

InputPtr Open(const std::string& path, std::string* error) {
    AVFormatContext* ctx = nullptr;
    int ret = avformat_open_input(&ctx, path.c_str(), nullptr, nullptr);
    // avformat_open_input frees the context itself when it fails, so there is nothing to close on
    // this path.
    if (ret < 0) {
        if (error) {
            char buf[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(ret, buf, sizeof buf);
            *error = buf;
        }
        return nullptr;
    }
    // Owned from here on, so the early return below closes the input too.
    InputPtr in(ctx);
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        if (error) *error = "no stream info";
        return nullptr;
    }
    return in;
}

std::unique_ptr<AVCodecContext, CodecCloser> OpenDecoder(AVStream* st) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return nullptr;
    std::unique_ptr<AVCodecContext, CodecCloser> dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), st->codecpar);
    // Tells the decoder the unit of the packet timestamps; it has to be set before avcodec_open2.
    dec->pkt_timebase = st->time_base;
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) return nullptr;
    return dec;
}

// Feeds every packet of one stream to its decoder and hands each frame to onFrame.
template <typename OnFrame>
void DecodeStream(AVFormatContext* in, int index, AVCodecContext* dec, OnFrame onFrame) {
    std::unique_ptr<AVPacket, PacketCloser> pkt(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    bool more = true;
    // One packet may yield no frame or several, so frames are taken until the decoder returns a
    // negative code, for more input needed or for the end. The frame is unreferenced after each
    // callback, so onFrame must copy whatever it wants to keep. A false from onFrame ends both
    // this loop and the packet loop.
    auto drain = [&] {
        while (avcodec_receive_frame(dec, frame.get()) >= 0) {
            if (!onFrame(frame.get())) more = false;
            av_frame_unref(frame.get());
            if (!more) return;
        }
    };
    while (more && av_read_frame(in, pkt.get()) >= 0) {
        if (pkt->stream_index == index) {
            avcodec_send_packet(dec, pkt.get());
            drain();
        }
        av_packet_unref(pkt.get());
    }
    // A null packet puts the decoder into draining, which releases frames it still holds back, for
    // example for reordering. This is skipped when the callback has already asked to stop.
    if (more) {
        avcodec_send_packet(dec, nullptr);
        drain();
    }
}

}  // namespace

// The first video stream in file order, or null. The pointer leads into Streams, so it is valid
// only while this MediaInfo lives and the vector is unchanged.
const StreamInfo* MediaInfo::Video() const {
    for (const auto& s : Streams)
        if (s.Kind == "video") return &s;
    return nullptr;
}

const StreamInfo* MediaInfo::Audio() const {
    for (const auto& s : Streams)
        if (s.Kind == "audio") return &s;
    return nullptr;
}

// Tells whether the index comes before the media data and the file is not fragmented. With moov at
// byte 36 and mdat at 5000 the result is true; with the two swapped, or with a moof present, it is
// false.
bool IsOrdinaryMp4(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t moov = bytes.find("moov");
    return moov != std::string::npos && moov < bytes.find("mdat") && bytes.find("moof") == std::string::npos;
}

MediaInfo ProbeMedia(const std::string& path) {
    MediaInfo info;
    InputPtr in = Open(path, &info.Error);
    if (!in) return info;
    info.Opened = true;
    info.Format = in->iformat->name;
    // The container duration counts in units of AV_TIME_BASE, a million per second, so 2000000
    // becomes 2.0.
    info.Duration = in->duration == AV_NOPTS_VALUE ? 0 : in->duration / double(AV_TIME_BASE);
    // Earliest start and latest end per stream, in that stream's own time base until the last loop
    // turns them into seconds.
    std::vector<int64_t> first(in->nb_streams, AV_NOPTS_VALUE), last(in->nb_streams, AV_NOPTS_VALUE);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* st = in->streams[i];
        StreamInfo s;
        s.Index = static_cast<int>(i);
        s.Kind = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO   ? "video"
                 : st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? "audio"
                                                                  : "other";
        s.Codec = avcodec_get_name(st->codecpar->codec_id);
        s.Width = st->codecpar->width;
        s.Height = st->codecpar->height;
        if (s.Kind == "video") {
            const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(st->codecpar->format));
            s.PixelFormat = name ? name : "";
            s.AvgFrameRate = st->avg_frame_rate.den ? av_q2d(st->avg_frame_rate) : 0;
            s.RealFrameRate = st->r_frame_rate.den ? av_q2d(st->r_frame_rate) : 0;
        }
        s.SampleRate = st->codecpar->sample_rate;
        s.Channels = st->codecpar->ch_layout.nb_channels;
        info.Streams.push_back(s);
    }
    std::unique_ptr<AVPacket, PacketCloser> pkt(av_packet_alloc());
    // Reads the file to its end. Streams was filled in index order, so a packet's stream_index
    // addresses its entry directly.
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        const int i = pkt->stream_index;
        info.Streams[i].Packets++;
        if (pkt->pts != AV_NOPTS_VALUE && (pkt->flags & AV_PKT_FLAG_KEY))
            info.Streams[i].KeyframeTimes.push_back(pkt->pts * av_q2d(in->streams[i]->time_base));
        // Packets come in decoding order, so with reordered frames the first and last packet need
        // not hold the extreme times. Timestamps 0, 3, 1, 2 with duration 1 give first 0 and last
        // 4, which is 0.16 seconds at a time base of 1/25.
        if (pkt->pts != AV_NOPTS_VALUE) {
            if (first[i] == AV_NOPTS_VALUE || pkt->pts < first[i]) first[i] = pkt->pts;
            const int64_t end = pkt->pts + std::max<int64_t>(pkt->duration, 0);
            if (last[i] == AV_NOPTS_VALUE || end > last[i]) last[i] = end;
        }
        av_packet_unref(pkt.get());
    }
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        // A stream without any timestamp keeps the default StartTime and Duration.
        if (first[i] == AV_NOPTS_VALUE) continue;
        const double tb = av_q2d(in->streams[i]->time_base);
        info.Streams[i].StartTime = first[i] * tb;
        info.Streams[i].Duration = (last[i] - first[i]) * tb;
    }
    return info;
}

std::vector<BgraFrame> DecodeVideoFrames(const std::string& path, int maxFrames) {
    std::vector<BgraFrame> frames;
    InputPtr in = Open(path, nullptr);
    if (!in) return frames;
    int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return frames;
    auto dec = OpenDecoder(in->streams[index]);
    if (!dec) return frames;
    const AVRational tb = in->streams[index]->time_base;
    SwsContext* sws = nullptr;
    DecodeStream(in.get(), index, dec.get(), [&](AVFrame* f) {
        // The converter is kept from frame to frame and replaced only when the size or pixel
        // format changes. Source and target sizes are equal, so only the pixel format is
        // converted.
        sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                   AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        BgraFrame out;
        out.Width = f->width;
        out.Height = f->height;
        out.Time = f->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : f->best_effort_timestamp * av_q2d(tb);
        // swscale writes whole blocks of pixels, past the end of a row whose width is
        // not a multiple of the block: it gets padded rows and a spare one, and the
        // picture is copied out of them.
        const size_t row = static_cast<size_t>(f->width) * 4;
        // A width of 322 needs 1288 bytes a row, which is rounded up to 1344 and then padded to
        // 1408.
        const int padded = FFALIGN(f->width * 4, 64) + 64;
        std::vector<uint8_t> scratch(static_cast<size_t>(padded) * (f->height + 1));
        uint8_t* dst[4] = {scratch.data(), nullptr, nullptr, nullptr};
        int stride[4] = {padded, 0, 0, 0};
        sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
        out.Bits.resize(row * f->height);
        for (int y = 0; y < f->height; ++y)
            std::memcpy(out.Bits.data() + row * y, scratch.data() + static_cast<size_t>(padded) * y, row);
        frames.push_back(std::move(out));
        // Zero or a negative maxFrames means no limit. With a limit of 3, the third frame returns
        // false and decoding stops there.
        return maxFrames <= 0 || static_cast<int>(frames.size()) < maxFrames;
    });
    sws_freeContext(sws);
    return frames;
}

double AudioSamples::Rms(int channel, size_t from, size_t count) const {
    if (channel < 0 || channel >= static_cast<int>(Planes.size())) return 0;
    const auto& p = Planes[channel];
    if (from >= p.size()) return 0;
    // SIZE_MAX means up to the end and is tested apart, because adding it to from would wrap
    // around: 100 + SIZE_MAX is 99.
    const size_t end = count == SIZE_MAX ? p.size() : std::min(p.size(), from + count);
    double sum = 0;
    for (size_t i = from; i < end; ++i) sum += double(p[i]) * p[i];
    return end > from ? std::sqrt(sum / double(end - from)) : 0;
}

// Works on the caller's open input, which stays the caller's, and reads on from its current
// position. True means that the decoder opened, not that any frame arrived.
bool DecodeStreamFrames(AVFormatContext* in, int index, const std::function<bool(AVFrame*)>& onFrame) {
    auto dec = OpenDecoder(in->streams[index]);
    if (!dec) return false;
    DecodeStream(in, index, dec.get(), onFrame);
    return true;
}

AudioSamples DecodeAudio(const std::string& path) {
    AudioSamples out;
    InputPtr in = Open(path, nullptr);
    if (!in) return out;
    int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return out;
    auto dec = OpenDecoder(in->streams[index]);
    if (!dec) return out;
    out.SampleRate = dec->sample_rate;
    out.Channels = dec->ch_layout.nb_channels;
    out.Planes.resize(out.Channels);
    const AVRational tb = in->streams[index]->time_base;
    SwrContext* swr = nullptr;
    bool first = true;
    DecodeStream(in.get(), index, dec.get(), [&](AVFrame* f) {
        // The start time comes from the first decoded frame alone.
        if (first) {
            out.StartTime = f->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : f->best_effort_timestamp * av_q2d(tb);
            first = false;
        }
        // Set up once from the first frame. Layout and rate are the same on both sides, so only
        // the sample format changes, to one float plane per channel.
        if (!swr) {
            swr_alloc_set_opts2(&swr, &f->ch_layout, AV_SAMPLE_FMT_FLTP, f->sample_rate, &f->ch_layout,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
            swr_init(swr);
        }
        // With equal rates a frame gives no more samples than it holds, so nb_samples per channel
        // is enough room.
        std::vector<std::vector<float>> tmp(out.Channels, std::vector<float>(f->nb_samples));
        std::vector<uint8_t*> planes(out.Channels);
        for (int c = 0; c < out.Channels; ++c) planes[c] = reinterpret_cast<uint8_t*>(tmp[c].data());
        // extended_data lists the planes of all channels, while data has room for eight pointers
        // only. The result is the number of samples per channel, or negative on an error, in which
        // case the frame adds nothing.
        int got = swr_convert(swr, planes.data(), f->nb_samples, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        for (int c = 0; c < out.Channels && got > 0; ++c) out.Planes[c].insert(out.Planes[c].end(), tmp[c].begin(), tmp[c].begin() + got);
        return true;
    });
    swr_free(&swr);
    return out;
}

// Plays the file without window or sound device and without waiting for the clock, then judges the
// run by its log. Output keeps the whole log, so a failing test can show it.
PlayerReport PlayInMpv(const std::string& path) {
    const recordingtest::TRunResult run = recordingtest::RunProgram(
        "/usr/bin/mpv", {"--no-config", "--vo=null", "--ao=null", "--untimed", "--msg-level=all=info", path}, {}, 120);
    PlayerReport report;
    report.Output = run.out + run.err;
    auto says = [&](const char* text) { return report.Output.find(text) != std::string::npos; };
    // The exit code alone would not show that a track was missing, so the log must also name a
    // video and an audio track, report the end of the file and contain no desynchronisation
    // warning.
    report.Played = run.exitCode == 0 && says("(End of file)") && says("--vid=") && says("--aid=") &&
                    !says("desynchronisation detected");
    return report;
}

}  // namespace media
