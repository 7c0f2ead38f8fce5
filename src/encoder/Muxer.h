#pragma once
// The last stage: the header, the encoders' packets interleaved into the file,
// and at the end the encoders drained and the trailer written.
// Threads: worker thread only (one run).
#include <string>

#include "encoder/TaskState.h"

namespace encoder {

class Muxer {
public:
    explicit Muxer(EncoderTask::State::Output& out) : out(out) {}
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    // Once per run, before any packet. On success the file counts as the run's.
    bool WriteHeader(std::string& err);
    // Moves every packet the encoder has ready into the file.
    bool WritePackets(AVCodecContext* encoder, AVStream* stream, std::string& err);
    // What has come out of the video encoder so far (its time base).
    struct VideoOut {
        int64_t packets = 0;
        int64_t lastKeyPts = AV_NOPTS_VALUE;
    };
    const VideoOut& VideoSeen() const { return videoOut; }
    // Drains both encoders and writes the trailer. Every step is tried even after a
    // failure, so that the file gets its trailer; err holds the last failure.
    bool Finish(std::string& err);
    // A fragmented file: writes out what the muxer holds as a fragment now. Sound
    // comes a block at a time; without this it would wait in the muxer for the
    // next block, and a kill would lose two blocks of it instead of one.
    bool FlushFragment(std::string& err);
    // Bytes in the file so far.
    int64_t Size() const;

private:
    bool Drain(AVCodecContext* encoder, AVStream* stream, std::string& err);

    EncoderTask::State::Output& out;
    PacketPtr packet{av_packet_alloc()};
    VideoOut videoOut;
};

}  // namespace encoder
