#pragma once
// One run of a task: the read loop, the dispatch of each packet to its stream's
// decoder and path, the run's timeline, and the progress figures. It owns the stage
// objects of the run; the task's State outlives it.
// Threads: worker thread only. Made and dropped inside EncoderTask::Run.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    struct SoundIn;
    bool HandleAudioFrame(SoundIn& sound, AVFrame* frame, std::string& err);
    SoundIn* SoundOfStream(int streamIndex);
    // Sets up the sound: a track per input sound stream, a stream of the file per
    // output, and the graph between them.
    void MakeSoundStages();
    bool PrepareSound(std::string& err);
    // The run's sound figures: a source whose stream says it is gone, and the
    // time each read has reached (a source that stalls is quiet).
    void NoteSoundState(const AVPacket* packet);
    bool CountsForSound(int64_t inputUs) const;
    // Several tracks: one that lags too far behind the picture (its source
    // stalls) is filled with silence, so that the others go on into the mix
    // and the file.
    bool PadLaggingTracks(std::string& err);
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
    // Writes the sound blocks the timeline has placed, of every track; with `final`, all of them.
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
    Muxer FMuxer;
    std::optional<StreamDecoder> FVideoDecoder;
    std::optional<VideoPath> FVideo;

    // One input sound stream the run decodes.
    struct SoundIn {
        int n = 0;  // "0:a:N"
        int streamIndex = -1;
        int track = 0;  // its timeline track
        std::optional<StreamDecoder> decoder;
        std::optional<AudioTrack> path;
        std::deque<FramePtr> pending;  // decoded blocks waiting for their placement
        int64_t nextStampUs = AV_NOPTS_VALUE;  // where an unstamped block would go
    };
    std::vector<std::unique_ptr<SoundIn>> FSound;          // the first is the timeline's track 0
    std::vector<std::unique_ptr<AudioOutput>> FSoundOut;   // in the file's order
    std::optional<GraphStage> FGraph;
    int64_t FSettleUs = 0;
    // A track is filled up once it lags this much behind the picture, beyond
    // what it gathers before it is placed.
    static constexpr int64_t kMaxTrackLagUs = 3'000'000;
};

}  // namespace encoder
