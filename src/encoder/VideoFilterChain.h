#pragma once
// The "-vf" stage: a chain of video filters between the decoder and the video path.
// A chain may name libavfilter's filters and the program's own (NativeVideoFilter.h)
// in any order. It is cut into segments: each run of libavfilter's filters becomes
// a graph of its own (buffer source, the filters, buffer sink), each filter of ours
// a segment between them; a picture passes the segments in order as an AVFrame.
// Before a filter of ours, the graph in front ends with a "format" filter listing
// what it takes, so libavfilter converts any other format as it would for one of
// its own filters.
// Threads: built on the main thread by SetOutput (so that a bad chain fails there,
// not in the middle of a run), then used only on the worker thread by Run.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoder/FFmpegPtr.h"

namespace encoder {

class VideoFilterChain {
public:
    // Receives each picture that leaves the chain with the time base of its pts;
    // false stops the flow (err is set by the receiver).
    using Sink = std::function<bool(AVFrame* picture, AVRational timeBase)>;

    VideoFilterChain();
    ~VideoFilterChain();
    VideoFilterChain(VideoFilterChain&&) noexcept;
    VideoFilterChain& operator=(VideoFilterChain&&) noexcept;

    // Builds "name[=args],name[=args]..." for pictures of this size, format and time
    // base. False with err; the chain then stays empty.
    bool Build(const std::string& chain, int width, int height, AVPixelFormat format, AVRational timeBase, std::string& err);
    bool Empty() const { return FSegments.empty(); }

    // Sends a decoded picture through the chain and hands what comes out to the
    // sink. An empty chain hands the picture on as it is, in inputTimeBase. The
    // picture stays the caller's.
    bool Filter(AVFrame* picture, AVRational inputTimeBase, const Sink& sink, std::string& err);

    struct Segment;

private:
    bool Assemble(const std::string& chain, int width, int height, AVPixelFormat format, AVRational timeBase, std::string& err);
    // Hands `frame` to segment `index` (the sink past the last one).
    bool Pass(size_t index, AVFrame* frame, AVRational timeBase, const Sink& sink, std::string& err);

    std::vector<std::unique_ptr<Segment>> FSegments;
};

}  // namespace encoder
