#pragma once
// The last stage: the header, the encoders' packets interleaved into the file,
// and at the end the encoders drained and the trailer written.
// Threads: worker thread only (one run).
#include <string>

#include "encoder/TaskState.h"

namespace encoder {

class Muxer {
public:
    explicit Muxer(EncoderTask::State::Output& out) : FOut(out) {}
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    // Once per run, before any packet. On success the file counts as the run's.
    bool WriteHeader(std::string& err);
    // Moves every packet the encoder has ready into the file.
    bool WritePackets(AVCodecContext* encoder, AVStream* stream, std::string& err);
    // The video encoder's packets so far: how many are in the file (in a
    // fragmented one the last may still wait for its duration), and the last
    // keyframe's time (the encoder's time base) that came out.
    struct VideoOut {
        int64_t written = 0;
        int64_t lastKeyPts = AV_NOPTS_VALUE;
    };
    const VideoOut& VideoSeen() const { return FVideoOut; }
    // Drains every encoder and writes the trailer. Every step is tried even after a
    // failure, so that the file gets its trailer; err holds the last failure.
    bool Finish(std::string& err);
    // A fragmented file: writes out what the muxer holds as a fragment, once the
    // sound it holds lasts kFragmentSoundUs. The muxer cuts fragments by length
    // on its own (half a second), so without this the latest sound would wait
    // there that long and a kill would lose it. Called as sound comes, about a
    // tenth of a second at a time; a fragment every time would cost the file an
    // index of its own ten times a second, and the final copy reads them all.
    bool FlushFragment(std::string& err);
    // Bytes in the file so far.
    int64_t Size() const;

private:
    bool Drain(AVCodecContext* encoder, AVStream* stream, std::string& err);
    bool Write(AVPacket* pkt, std::string& err);
    // A fragmented file: the video packet that waits for the next one.
    bool WriteHeldVideo(std::string& err);

    EncoderTask::State::Output& FOut;
    PacketPtr FPacket{av_packet_alloc()};
    // A fragment states each frame's duration when it is written, and the muxer
    // places the next fragment's first frame where that duration ends. Without
    // the next frame it can only guess one frame period, so a still screen's
    // next picture, which may come half a second later, would be pulled back to
    // a period after the last one: shown before it was on the screen, ahead of
    // its sound. So in a fragmented file each video packet is held until the
    // next gives its duration.
    PacketPtr FHeldVideo{av_packet_alloc()};
    bool FHolding = false;
    // Sound handed to the muxer since the last fragment written here, and how
    // much of it makes one: with sound in pieces of about a tenth of a second,
    // a fragment every second piece, so the latest sound is in the file within
    // about a third of a second of being heard.
    static constexpr int64_t kFragmentSoundUs = 150000;
    int64_t FSoundWaitingUs = 0;
    VideoOut FVideoOut;
};

}  // namespace encoder
