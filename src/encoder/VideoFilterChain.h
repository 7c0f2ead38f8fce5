#pragma once
// The "-vf" stage: a chain of video filters between the decoder and the video path.
// Threads: built on the main thread by SetOutput (so that a bad chain fails there,
// not in the middle of a run), then used only on the worker thread by Run.
#include <functional>
#include <string>

#include "encoder/FFmpegPtr.h"

namespace encoder {

class VideoFilterChain {
public:
    // Receives each picture that leaves the chain with the time base of its pts;
    // false stops the flow (err is set by the receiver).
    using Sink = std::function<bool(AVFrame* picture, AVRational timeBase)>;

    VideoFilterChain() = default;
    VideoFilterChain(VideoFilterChain&&) = default;
    VideoFilterChain& operator=(VideoFilterChain&&) = default;

    // Builds "name[=args],name[=args]..." for pictures of this size, format and time
    // base. False with err; the chain then stays empty.
    bool Build(const std::string& chain, int width, int height, AVPixelFormat format, AVRational timeBase, std::string& err);
    bool Empty() const { return !FGraph; }

    // Sends a decoded picture through the chain and hands what comes out to the
    // sink. An empty chain hands the picture on as it is, in inputTimeBase.
    bool Filter(AVFrame* picture, AVRational inputTimeBase, const Sink& sink, std::string& err);

private:
    bool Assemble(const std::string& chain, int width, int height, AVPixelFormat format, AVRational timeBase, std::string& err);

    GraphPtr FGraph;
    AVFilterContext* FSource = nullptr;  // owned by FGraph
    AVFilterContext* FSink = nullptr;
    FramePtr FOut;
};

}  // namespace encoder
