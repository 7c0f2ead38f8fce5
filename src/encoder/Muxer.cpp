#include "encoder/Muxer.h"

namespace encoder {

bool Muxer::WriteHeader(std::string& err) {
    if (!packet || !heldVideo) {
        err = "Out of memory";
        return false;
    }
    int ret = avformat_write_header(out.format.get(), nullptr);
    if (ret < 0) {
        err = "Could not write the header of \"" + out.fileName + "\": " + ErrText(ret);
        return false;
    }
    out.ran = true;
    return true;
}

bool Muxer::WritePackets(AVCodecContext* encoder, AVStream* stream, std::string& err) {
    int ret;
    while ((ret = avcodec_receive_packet(encoder, packet.get())) >= 0) {
        const bool video = stream == out.videoStream;
        if (video && (packet->flags & AV_PKT_FLAG_KEY)) videoOut.lastKeyPts = packet->pts;
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (video && out.fragmented) {
            if (holding) {
                if (packet->dts != AV_NOPTS_VALUE && heldVideo->dts != AV_NOPTS_VALUE && packet->dts > heldVideo->dts)
                    heldVideo->duration = packet->dts - heldVideo->dts;
                if (!WriteHeldVideo(err)) return false;
            }
            av_packet_move_ref(heldVideo.get(), packet.get());
            holding = true;
            continue;
        }
        if (stream == out.audioStream && packet->duration > 0)
            soundWaitingUs += av_rescale_q(packet->duration, stream->time_base, kMicroseconds);
        if (!Write(packet.get(), err)) return false;
        if (video) ++videoOut.written;
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        err = std::string("Error encoding ") + encoder->codec->name + ": " + ErrText(ret);
        return false;
    }
    return true;
}

bool Muxer::Write(AVPacket* pkt, std::string& err) {
    const int ret = av_interleaved_write_frame(out.format.get(), pkt);
    if (ret < 0) {
        err = "Error writing \"" + out.fileName + "\": " + ErrText(ret);
        return false;
    }
    return true;
}

bool Muxer::WriteHeldVideo(std::string& err) {
    if (!holding) return true;
    holding = false;
    if (!Write(heldVideo.get(), err)) return false;
    ++videoOut.written;
    return true;
}

bool Muxer::Drain(AVCodecContext* encoder, AVStream* stream, std::string& err) {
    int ret = avcodec_send_frame(encoder, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) {
        err = std::string("Error flushing ") + encoder->codec->name + ": " + ErrText(ret);
        return false;
    }
    // The last frame's duration stays the muxer's to guess: one period.
    return WritePackets(encoder, stream, err) && (stream != out.videoStream || WriteHeldVideo(err));
}

bool Muxer::Finish(std::string& err) {
    bool ok = true;
    if (out.audioEncoder && !Drain(out.audioEncoder.get(), out.audioStream, err)) ok = false;
    if (out.videoEncoder && !Drain(out.videoEncoder.get(), out.videoStream, err)) ok = false;
    int ret = av_write_trailer(out.format.get());
    if (ret < 0) {
        ok = false;
        err = "Could not finish \"" + out.fileName + "\": " + ErrText(ret);
    }
    if (out.format->pb) avio_flush(out.format->pb);
    return ok;
}

bool Muxer::FlushFragment(std::string& err) {
    if (!out.fragmented || soundWaitingUs < kFragmentSoundUs) return true;
    soundWaitingUs = 0;
    int ret = av_interleaved_write_frame(out.format.get(), nullptr);
    if (ret >= 0) ret = av_write_frame(out.format.get(), nullptr);
    if (ret < 0) {
        err = "Error writing \"" + out.fileName + "\": " + ErrText(ret);
        return false;
    }
    return true;
}

int64_t Muxer::Size() const { return out.format->pb ? avio_tell(out.format->pb) : 0; }

}  // namespace encoder
