#pragma once
// The video stage after decoding and filtering: scale to the output size into the
// 32-bit bitmap, let the hook draw on it, pad odd sizes, convert to the encoder's
// pixel format, place on the output's time line (a constant-rate grid, or a
// timestamp per frame) and encode.
//
// A repeat (the input's picture again, unchanged) whose drawing the hook would not
// change costs neither scaling nor conversion. A constant-rate output encodes the
// previous encoder frame again at the repeat's time (the codec makes an unchanged
// frame cheap). A variable-rate output mostly encodes nothing: the frame before
// simply lasts longer. It still encodes a repeat
//  - while a picture the file does not have yet is held inside the encoder (its
//    lookahead and threads keep a few frames), so that each picture reaches the
//    file a few frames after it was taken, not when the screen next changes;
//  - every half second of an unchanged screen, so that a file cut short by a
//    kill plays up to about its last second. Such a repeat is not pushed out:
//    the next one brings it, half a second later. Its picture is already in
//    the file, and the sound is written as it comes (Muxer::FlushFragment), so
//    all a kill can lose there is about a second more of that picture.
//  - as a keyframe when the last one is eight seconds old, so that seeking
//    stays quick in a long still stretch;
//  - at the end, so that the last picture lasts until the stop.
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
              const TaskRunHooks& hooks, int taskIndex, bool liveInput);
    VideoPath(const VideoPath&) = delete;
    VideoPath& operator=(const VideoPath&) = delete;

    bool Prepare(std::string& err);
    // Encodes the picture at output time tUs: microseconds from the start of the
    // output, AV_NOPTS_VALUE for "right after what was encoded so far". `repeat`:
    // the picture is the previous one again, unchanged.
    bool Encode(const AVFrame* picture, int64_t tUs, bool repeat, std::string& err);
    // A picture the run did not take (cut by a pause or the stop): a repeat of
    // it is a new picture to the encoder.
    void Skipped(bool repeat);
    // The end of the run, before the encoders are drained: a repeat that was
    // not encoded is encoded now, so the last picture lasts until then.
    bool Finish(std::string& err);

private:
    bool FillBitmap(const AVFrame* picture, std::string& err);
    bool CallHook(const AVFrame* picture, int64_t tUs, std::string& err);
    // What the hook would do with this frame (EncoderTypes.h, THookInfo).
    struct HookPlan {
        bool drawsNothing;  // also without a hook
        bool unchanged;     // a repeat whose drawing stays as on the previous frame
    };
    HookPlan AskHook(int64_t tUs, bool repeat);
    // The previous frame again at tUs.
    bool Repeat(int64_t slot, int64_t tUs, std::string& err);
    // Fills the grid's slots before `slot` with `fill`.
    bool FillGrid(AVFrame* fill, int64_t slot, std::string& err);
    // Variable rate: stamps the frame with its slot or its time, after the last.
    void PlaceVariable(AVFrame* frame, int64_t slot, int64_t tUs);
    bool EncodeFrame(AVFrame* frame, std::string& err);

    EncoderTask::State::Output& FOut;
    EncoderTask::State::Progress& FProgress;
    Muxer& FMuxer;
    const TaskRunHooks& FHooks;
    int FTaskIndex;
    // The hook is asked before every frame of a live input (a recording), and
    // before the repeats that only a live input sends: a file's frames go
    // straight to the drawing, as they always have.
    bool FAskEveryFrame;

    SwsPtr FToBitmap;
    FrameConverter FToEncoder;
    std::vector<uint8_t, AlignedAllocator<uint8_t>> FBitmap;
    int FBitmapStride = 0;
    // The frame being made and the one before it, which fills a gap of a
    // constant-rate output and stands for a repeat.
    FramePtr FYuv[2];
    int FLast = -1;                          // which of them holds the last picture; -1 before the first
    int64_t FNextSlot = 0;                   // on the grid: the first slot still free
    int64_t FLastPts = AV_NOPTS_VALUE;       // variable rate, encoder time base
    // Variable rate: how repeats are left out (see the top of this file).
    int64_t FFramesSent = 0;
    int64_t FMustComeOut = 0;                // the file needs the encoder's packets up to this count
    int64_t FLastSentUs = AV_NOPTS_VALUE;    // output time of the last frame sent
    int64_t FKeyAskedUs = AV_NOPTS_VALUE;    // output time of the last keyframe asked for
    int64_t FRepeatLeftOutUs = AV_NOPTS_VALUE;  // the latest repeat not encoded, since the last frame sent
    // The input's latest picture is not the one in FYuv[FLast]: it was skipped.
    bool FInputAhead = false;
    bool FHookStopped = false;
    bool FHookDrewLast = false;  // the hook drew on the picture in FYuv[FLast]
    int32_t FHookFrameNumber = 0;
};

}  // namespace encoder
