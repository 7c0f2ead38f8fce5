#include "encoder/StreamDecoder.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace encoder {

StreamDecoder::StreamDecoder(const EncoderTask::State::Input& in, int streamIndex, AVCodecContext* decoder,
                             bool rawVideo, const char* kind)
    : in(in),
      streamIndex(streamIndex),
      decoder(decoder),
      rawVideo(rawVideo),
      kind(kind),
      errors(in.format.get(), streamIndex, kind) {}

bool StreamDecoder::Decode(const AVPacket* packet, const Sink& sink, std::string& err) {
    if (const int64_t us = PacketUs(packet); us != AV_NOPTS_VALUE) lastPacketUs = us;
    if (rawVideo) return WrapRaw(packet, sink);
    int ret = avcodec_send_packet(decoder, packet);
    if (ret == AVERROR(EAGAIN)) {
        // The decoder wants its finished frames taken before it takes more.
        if (!ReceiveFrames(packet, sink, err)) return false;
        ret = avcodec_send_packet(decoder, packet);
    }
    if (ret < 0 && ret != AVERROR_EOF && !NoteError(packet, ret, err)) return false;
    return ReceiveFrames(packet, sink, err);
}

bool StreamDecoder::ReceiveFrames(const AVPacket* packet, const Sink& sink, std::string& err) {
    int ret;
    while ((ret = avcodec_receive_frame(decoder, frame.get())) >= 0) {
        errors.Decoded();
        const bool ok = sink(frame.get());
        av_frame_unref(frame.get());
        if (!ok) return false;
    }
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    return NoteError(packet, ret, err);
}

void StreamDecoder::Flush(const Sink& sink) {
    if (rawVideo || !decoder || avcodec_send_packet(decoder, nullptr) < 0) return;
    std::string ignored;
    ReceiveFrames(nullptr, sink, ignored);
}

bool StreamDecoder::NoteError(const AVPacket* packet, int code, std::string& err) {
    if (code == AVERROR(ENOMEM)) {
        err = std::string("Out of memory decoding ") + kind;
        return false;
    }
    errors.Failed(packet ? PacketUs(packet) : lastPacketUs, ErrText(code));
    return true;
}

int64_t StreamDecoder::PacketUs(const AVPacket* packet) const {
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE || !in.format) return AV_NOPTS_VALUE;
    return av_rescale_q(ts, in.format->streams[streamIndex]->time_base, kMicroseconds);
}

bool StreamDecoder::WrapRaw(const AVPacket* packet, const Sink& sink) {
    const int need = av_image_get_buffer_size(in.pixFmt, in.width, in.height, 1);
    if (packet->size < need) {
        errors.Failed(PacketUs(packet),
                      "short raw video packet (" + std::to_string(packet->size) + " of " + std::to_string(need) + " bytes)");
        return true;
    }
    AVFrame* f = frame.get();
    av_frame_unref(f);
    f->format = in.pixFmt;
    f->width = in.width;
    f->height = in.height;
    av_image_fill_arrays(f->data, f->linesize, packet->data, in.pixFmt, in.width, in.height, 1);
    if (packet->buf) f->buf[0] = av_buffer_ref(packet->buf);
    f->pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    f->best_effort_timestamp = f->pts;
    errors.Decoded();
    return sink(f);
}

}  // namespace encoder
