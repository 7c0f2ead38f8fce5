#pragma once
// One run of a task: the read loop, the dispatch of each packet to its stream's
// decoder and path, the run's timeline, and the progress figures. It owns the stage
// objects of the run; the task's State outlives it.
// Threads: worker thread only. Made and dropped inside EncoderTask::Run.
#include <deque>
#include <optional>
#include <string>

#include "encoder/AudioPath.h"
#include "encoder/Muxer.h"
#include "encoder/StreamDecoder.h"
#include "encoder/TaskState.h"
#include "encoder/Timeline.h"
#include "encoder/VideoPath.h"

namespace encoder {

class Pipeline {
public:
    Pipeline(EncoderTask::State& state, const TaskRunHooks& hooks, int taskIndex);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Sets up the stages and writes the header.
    bool Prepare(std::string& err);
    // Reads until end of input, a stop request or an error.
    TaskResult Loop();
    // Empties decoders, FIFO and encoders into the file and writes its trailer.
    bool Finish(std::string& err);

private:
    // Hands a packet of a wanted stream on, and lets go of it in every case.
    bool Dispatch(AVPacket* packet, std::string& err);
    bool HandlePacket(AVPacket* packet, std::string& err);
    // `repeat`: the frame shows the previous one's picture again.
    bool HandleVideoFrame(AVFrame* frame, bool repeat, std::string& err);
    bool HandleAudioFrame(AVFrame* frame, std::string& err);
    void ReportProgress();

    // ---- the clock ----
    // Every time goes through the timeline: input times in, output times out.
    void StartClock();
    int64_t InputUs(const AVPacket* packet) const;
    int64_t FrameInputUs(const AVFrame* frame, AVRational timeBase) const;
    // Live inputs: learns the input clock from the packet's arrival, and passes
    // on the pauses, resumes and the stop asked for since the last packet.
    void FollowLiveClock(const AVPacket* packet, int64_t tUs);
    void ApplyRunEvents();
    // Writes the sound blocks the timeline has placed; with `final`, all of them.
    bool WritePlacedAudio(bool final, std::string& err);
    // "-t": true once the output has reached its length; the input's instant of
    // that length is then cut from both streams, as a stop would.
    bool ReachedLength(int64_t inputUs, int64_t outputUs);

    // A file's read that failed with `ret`: its end, or for a failure of the
    // system rather than of the data, the run's.
    TaskResult EndOfFile(int ret);
    // Logs what the decoders skipped; false with the message when most of the
    // input was damaged.
    bool CheckDamage(std::string& err) const;

    // The end of a live recording: the device hands in what it holds, and the
    // rest of its queue is read, up to the stop's moment.
    TaskResult DrainLiveInput();

    EncoderTask::State& FState;
    const TaskRunHooks& FHooks;
    int FTaskIndex;
    std::optional<Timeline> FTimeline;
    bool FAnyPacket = false;      // something was read
    bool FLengthReached = false;  // "-t" has ended the output
    int64_t FLastReadUs = AV_NOPTS_VALUE;  // input time of the latest packet read, for messages
    std::deque<FramePtr> FPendingAudio;  // decoded blocks waiting for their placement
    int64_t FNextAudioStampUs = AV_NOPTS_VALUE;  // where an unstamped block would go
    Muxer FMuxer;
    std::optional<StreamDecoder> FVideoDecoder, FAudioDecoder;
    std::optional<VideoPath> FVideo;
    std::optional<AudioPath> FAudio;
};

}  // namespace encoder
