#pragma once
// The decode stage of one input stream: packets in, frames out. Raw video packets
// (a capture device's pictures) are wrapped as frames, with no decoder and no copy.
// Threads: worker thread only (one run).
#include <functional>
#include <string>

#include "encoder/TaskState.h"

namespace encoder {

class StreamDecoder {
public:
    // Receives each decoded frame (unreferenced after the call); false stops the flow.
    using Sink = std::function<bool(AVFrame* frame)>;

    // kind names the stream in messages ("video", "audio").
    StreamDecoder(const EncoderTask::State::Input& in, AVCodecContext* decoder, bool rawVideo, const char* kind);
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    bool Ready() const { return frame != nullptr; }
    bool Decode(const AVPacket* packet, const Sink& sink, std::string& err);
    // Hands on the frames the decoder still holds at the end of the input. Its
    // errors end the flush quietly: the file is finished with what came before.
    void Flush(const Sink& sink);

private:
    bool WrapRaw(const AVPacket* packet, const Sink& sink, std::string& err);

    const EncoderTask::State::Input& in;
    AVCodecContext* decoder;  // owned by the task's input; null for raw video
    bool rawVideo;
    const char* kind;
    FramePtr frame{av_frame_alloc()};
};

}  // namespace encoder
