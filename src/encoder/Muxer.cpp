/*
 * Moves encoded packets into the output container, from header to trailer. WriteHeader comes
 * first, WritePackets then empties an encoder after it was fed, and Finish drains every encoder
 * before the trailer. In a fragmented output one video packet is always held back until its
 * successor or the drain releases it, while sound durations add up until FlushFragment pushes out
 * what is waiting.
 */
#include "encoder/Muxer.h"

namespace encoder {

bool Muxer::WriteHeader(std::string& err) {
    if (!FPacket || !FHeldVideo) {
        err = "Out of memory";
        return false;
    }
    int ret = avformat_write_header(FOut.format.get(), nullptr);
    if (ret < 0) {
        err = "Could not write the header of \"" + FOut.fileName + "\": " + ErrText(ret);
        return false;
    }
    FOut.ran = true;
    return true;
}

bool Muxer::WritePackets(AVCodecContext* encoder, AVStream* stream, std::string& err) {
    int ret;
    while ((ret = avcodec_receive_packet(encoder, FPacket.get())) >= 0) {
        const bool video = stream == FOut.videoStream;
        // Taken before the rescale, so this pts stays in the encoder's time base.
        if (video && (FPacket->flags & AV_PKT_FLAG_KEY)) FVideoOut.lastKeyPts = FPacket->pts;
        av_packet_rescale_ts(FPacket.get(), encoder->time_base, stream->time_base);
        FPacket->stream_index = stream->index;
        if (video && FOut.fragmented) {
            // A held picture gets its real duration from the next dts: held at 3000 with the next
            // at 6000, it lasts 3000 ticks. Without a later dts it keeps the duration it had.
            if (FHolding) {
                if (FPacket->dts != AV_NOPTS_VALUE && FHeldVideo->dts != AV_NOPTS_VALUE && FPacket->dts > FHeldVideo->dts)
                    FHeldVideo->duration = FPacket->dts - FHeldVideo->dts;
                if (!WriteHeldVideo(err)) return false;
            }
            // The move overwrites its target without freeing it; the held packet is empty here
            // because the interleaved write took its reference.
            av_packet_move_ref(FHeldVideo.get(), FPacket.get());
            FHolding = true;
            continue;
        }
        // Counted before the write, which blanks the packet; all sound streams share this sum.
        if (stream != FOut.videoStream && FPacket->duration > 0)
            FSoundWaitingUs += av_rescale_q(FPacket->duration, stream->time_base, kMicroseconds);
        if (!Write(FPacket.get(), err)) return false;
        if (video) ++FVideoOut.written;
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        err = std::string("Error encoding ") + encoder->codec->name + ": " + ErrText(ret);
        return false;
    }
    return true;
}

bool Muxer::Write(AVPacket* pkt, std::string& err) {
    const int ret = av_interleaved_write_frame(FOut.format.get(), pkt);
    if (ret < 0) {
        err = "Error writing \"" + FOut.fileName + "\": " + ErrText(ret);
        return false;
    }
    return true;
}

bool Muxer::WriteHeldVideo(std::string& err) {
    if (!FHolding) return true;
    // Cleared first, so a failed write is not repeated with an emptied packet.
    FHolding = false;
    if (!Write(FHeldVideo.get(), err)) return false;
    ++FVideoOut.written;
    return true;
}

bool Muxer::Drain(AVCodecContext* encoder, AVStream* stream, std::string& err) {
    // A null frame starts the drain; EOF means it had already begun.
    int ret = avcodec_send_frame(encoder, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) {
        err = std::string("Error flushing ") + encoder->codec->name + ": " + ErrText(ret);
        return false;
    }
    // The last frame's duration stays the muxer's to guess: one period.
    return WritePackets(encoder, stream, err) && (stream != FOut.videoStream || WriteHeldVideo(err));
}

bool Muxer::Finish(std::string& err) {
    // One failure does not stop the other drains or the trailer; err keeps the latest message.
    bool ok = true;
    for (EncoderTask::State::Output::Sound& sound : FOut.sound)
        if (!Drain(sound.encoder.get(), sound.stream, err)) ok = false;
    if (FOut.videoEncoder && !Drain(FOut.videoEncoder.get(), FOut.videoStream, err)) ok = false;
    int ret = av_write_trailer(FOut.format.get());
    if (ret < 0) {
        ok = false;
        err = "Could not finish \"" + FOut.fileName + "\": " + ErrText(ret);
    }
    if (FOut.format->pb) avio_flush(FOut.format->pb);
    return ok;
}

bool Muxer::FlushFragment(std::string& err) {
    if (!FOut.fragmented || FSoundWaitingUs < kFragmentSoundUs) return true;
    FSoundWaitingUs = 0;
    // The first call empties the interleaving queue into the muxer, the second makes the muxer
    // write out its own buffer. Reversed, queued packets would miss the fragment.
    int ret = av_interleaved_write_frame(FOut.format.get(), nullptr);
    if (ret >= 0) ret = av_write_frame(FOut.format.get(), nullptr);
    if (ret < 0) {
        err = "Error writing \"" + FOut.fileName + "\": " + ErrText(ret);
        return false;
    }
    return true;
}

int64_t Muxer::Size() const { return FOut.format->pb ? avio_tell(FOut.format->pb) : 0; }

}  // namespace encoder
