/*
 * Feeds packets to the decoder and passes each finished frame to the sink, or wraps a raw video
 * packet as a frame directly. Decode and Flush share ReceiveFrames, and decoder errors meet in
 * NoteError, which lets the flow go on unless memory ran out. Flush belongs after the last Decode,
 * since it puts the decoder into draining.
 */
#include "encoder/StreamDecoder.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace encoder {

StreamDecoder::StreamDecoder(const EncoderTask::State::Input& in, int streamIndex, AVCodecContext* decoder,
                             bool rawVideo, const char* kind)
    : FIn(in),
      FStreamIndex(streamIndex),
      FDecoder(decoder),
      FRawVideo(rawVideo),
      FKind(kind),
      FErrors(in.format.get(), streamIndex, kind) {}

bool StreamDecoder::Decode(const AVPacket* packet, const Sink& sink, std::string& err) {
    // A packet without a stamp leaves the last known time standing.
    if (const int64_t us = PacketUs(packet); us != AV_NOPTS_VALUE) FLastPacketUs = us;
    if (FRawVideo) return WrapRaw(packet, sink);
    int ret = avcodec_send_packet(FDecoder, packet);
    if (ret == AVERROR(EAGAIN)) {
        // The decoder wants its finished frames taken before it takes more.
        if (!ReceiveFrames(packet, sink, err)) return false;
        ret = avcodec_send_packet(FDecoder, packet);
    }
    if (ret < 0 && ret != AVERROR_EOF && !NoteError(packet, ret, err)) return false;
    return ReceiveFrames(packet, sink, err);
}

bool StreamDecoder::ReceiveFrames(const AVPacket* packet, const Sink& sink, std::string& err) {
    int ret;
    while ((ret = avcodec_receive_frame(FDecoder, FFrame.get())) >= 0) {
        FErrors.Decoded();
        const bool ok = sink(FFrame.get());
        av_frame_unref(FFrame.get());
        if (!ok) return false;
    }
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    return NoteError(packet, ret, err);
}

void StreamDecoder::Flush(const Sink& sink) {
    // The null packet starts draining: the decoder then gives out its held frames until it reports
    // the end.
    if (FRawVideo || !FDecoder || avcodec_send_packet(FDecoder, nullptr) < 0) return;
    std::string ignored;
    ReceiveFrames(nullptr, sink, ignored);
}

bool StreamDecoder::NoteError(const AVPacket* packet, int code, std::string& err) {
    if (code == AVERROR(ENOMEM)) {
        err = std::string("Out of memory decoding ") + FKind;
        return false;
    }
    FErrors.Failed(packet ? PacketUs(packet) : FLastPacketUs, ErrText(code));
    return true;
}

int64_t StreamDecoder::PacketUs(const AVPacket* packet) const {
    // The decode time stands in when a packet has no presentation time.
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE || !FIn.format) return AV_NOPTS_VALUE;
    return av_rescale_q(ts, FIn.format->streams[FStreamIndex]->time_base, kMicroseconds);
}

bool StreamDecoder::WrapRaw(const AVPacket* packet, const Sink& sink) {
    // Alignment 1 means rows without padding: a 640x480 picture at 2 bytes per pixel needs 614400
    // bytes, and a packet of 614399 is skipped.
    const int need = av_image_get_buffer_size(FIn.pixFmt, FIn.width, FIn.height, 1);
    if (packet->size < need) {
        FErrors.Failed(PacketUs(packet),
                      "short raw video packet (" + std::to_string(packet->size) + " of " + std::to_string(need) + " bytes)");
        return true;
    }
    AVFrame* f = FFrame.get();
    av_frame_unref(f);
    f->format = FIn.pixFmt;
    f->width = FIn.width;
    f->height = FIn.height;
    av_image_fill_arrays(f->data, f->linesize, packet->data, FIn.pixFmt, FIn.width, FIn.height, 1);
    // The frame points into the packet's bytes, so it holds a reference of its own to keep them
    // alive after the packet is released.
    if (packet->buf) f->buf[0] = av_buffer_ref(packet->buf);
    f->pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    // No decoder fills this field for a wrapped frame, so it is set here to the same stamp as pts.
    f->best_effort_timestamp = f->pts;
    FErrors.Decoded();
    return sink(f);
}

}  // namespace encoder
