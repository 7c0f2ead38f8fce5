#include "encoder/StreamDecoder.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace encoder {

StreamDecoder::StreamDecoder(const EncoderTask::State::Input& in, AVCodecContext* decoder, bool rawVideo, const char* kind)
    : in(in), decoder(decoder), rawVideo(rawVideo), kind(kind) {}

bool StreamDecoder::Decode(const AVPacket* packet, const Sink& sink, std::string& err) {
    if (rawVideo) return WrapRaw(packet, sink, err);
    int ret = avcodec_send_packet(decoder, packet);
    if (ret < 0 && ret != AVERROR(EAGAIN)) {
        err = std::string("Error decoding ") + kind + ": " + ErrText(ret);
        return false;
    }
    while ((ret = avcodec_receive_frame(decoder, frame.get())) >= 0) {
        const bool ok = sink(frame.get());
        av_frame_unref(frame.get());
        if (!ok) return false;
    }
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    err = std::string("Error decoding ") + kind + ": " + ErrText(ret);
    return false;
}

void StreamDecoder::Flush(const Sink& sink) {
    if (rawVideo || !decoder || avcodec_send_packet(decoder, nullptr) < 0) return;
    while (avcodec_receive_frame(decoder, frame.get()) >= 0) {
        const bool ok = sink(frame.get());
        av_frame_unref(frame.get());
        if (!ok) break;
    }
}

bool StreamDecoder::WrapRaw(const AVPacket* packet, const Sink& sink, std::string& err) {
    const int need = av_image_get_buffer_size(in.pixFmt, in.width, in.height, 1);
    if (packet->size < need) {
        err = "Short raw video packet (" + std::to_string(packet->size) + " of " + std::to_string(need) + " bytes)";
        return false;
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
    return sink(f);
}

}  // namespace encoder
