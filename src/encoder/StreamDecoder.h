#pragma once
// The decode stage of one input stream: packets in, frames out. Raw video packets
// (a capture device's pictures) are wrapped as frames, with no decoder and no copy.
// A packet the decoder cannot take is damaged data: it is counted, logged and
// skipped (DamagedInput.h), and the flow goes on with the next one.
// Threads: worker thread only (one run).
#include <functional>
#include <string>

#include "encoder/DamagedInput.h"
#include "encoder/TaskState.h"

namespace encoder {

class StreamDecoder {
public:
    // Receives each decoded frame (unreferenced after the call); false stops the flow.
    using Sink = std::function<bool(AVFrame* frame)>;

    // kind names the stream in messages ("video", "audio").
    StreamDecoder(const EncoderTask::State::Input& in, int streamIndex, AVCodecContext* decoder, bool rawVideo,
                  const char* kind);
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    bool Ready() const { return FFrame != nullptr; }
    // False when the sink stopped the flow (its error is in `err`) or the decoder
    // ran out of memory; a damaged packet is skipped and still returns true.
    bool Decode(const AVPacket* packet, const Sink& sink, std::string& err);
    // Hands on the frames the decoder still holds at the end of the input. Its
    // errors are counted as damage and end the flush: the file is finished with
    // what came before.
    void Flush(const Sink& sink);

    const DecodeErrorLog& Errors() const { return FErrors; }

private:
    bool WrapRaw(const AVPacket* packet, const Sink& sink);
    // Takes every frame the decoder has ready; `packet` (null when flushing) names
    // the time of an error.
    bool ReceiveFrames(const AVPacket* packet, const Sink& sink, std::string& err);
    // False for the failures that are not the data's (memory), with `err` set.
    bool NoteError(const AVPacket* packet, int code, std::string& err);
    int64_t PacketUs(const AVPacket* packet) const;

    const EncoderTask::State::Input& FIn;
    int FStreamIndex;
    AVCodecContext* FDecoder;  // owned by the task's input; null for raw video
    bool FRawVideo;
    const char* FKind;
    FramePtr FFrame{av_frame_alloc()};
    DecodeErrorLog FErrors;
    int64_t FLastPacketUs = AV_NOPTS_VALUE;  // the time an error while flushing is told at
};

}  // namespace encoder
