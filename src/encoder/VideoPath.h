#pragma once
// The video stage after decoding and filtering: scale to the output size into the
// 32-bit bitmap, let the hook draw on it, pad odd sizes, convert to the encoder's
// pixel format, place on the output's time line (a constant-rate grid, or a
// timestamp per frame) and encode.
// Threads: worker thread only (one run); the hook it calls runs there too.
#include <string>
#include <vector>

#include "encoder/FrameConvert.h"
#include "encoder/TaskState.h"

namespace encoder {

class Muxer;

class VideoPath {
public:
    VideoPath(EncoderTask::State::Output& out, EncoderTask::State::Progress& progress, Muxer& muxer,
              const TaskRunHooks& hooks, int taskIndex);
    VideoPath(const VideoPath&) = delete;
    VideoPath& operator=(const VideoPath&) = delete;

    bool Prepare(std::string& err);
    // Encodes the picture at output time tUs: microseconds from the start of the
    // output, AV_NOPTS_VALUE for "right after what was encoded so far".
    bool Encode(const AVFrame* picture, int64_t tUs, std::string& err);

private:
    bool FillBitmap(const AVFrame* picture, std::string& err);
    bool CallHook(const AVFrame* picture, int64_t tUs, std::string& err);
    bool EncodeFrame(AVFrame* frame, std::string& err);

    EncoderTask::State::Output& out;
    EncoderTask::State::Progress& progress;
    Muxer& muxer;
    const TaskRunHooks& hooks;
    int taskIndex;

    SwsPtr toBitmap;
    FrameConverter toEncoder;
    std::vector<uint8_t, AlignedAllocator<uint8_t>> bitmap;
    int bitmapStride = 0;
    // The frame being made and the one before it, which fills a gap of a constant-rate output.
    FramePtr yuv[2];
    int yuvCurrent = 0;
    bool havePrevious = false;
    int64_t nextSlot = 0;                   // constant rate: the next slot of the grid
    int64_t lastPts = AV_NOPTS_VALUE;       // variable rate, encoder time base
    bool hookStopped = false;
    int32_t hookFrameNumber = 0;
};

}  // namespace encoder
