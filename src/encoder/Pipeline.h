#pragma once
// One run of a task: the read loop, the dispatch of each packet to its stream's
// decoder and path, the packet clock, and the progress figures. It owns the stage
// objects of the run; the task's State outlives it.
// Threads: worker thread only. Made and dropped inside EncoderTask::Run.
#include <optional>
#include <string>

#include "encoder/AudioPath.h"
#include "encoder/Muxer.h"
#include "encoder/StreamDecoder.h"
#include "encoder/TaskState.h"
#include "encoder/VideoPath.h"

namespace encoder {

class Pipeline {
public:
    Pipeline(EncoderTask::State& s, const TaskRunHooks& hooks, int taskIndex);
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Sets up the stages and writes the header.
    bool Prepare(std::string& err);
    // Reads until end of input, a stop request or an error.
    TaskResult Loop();
    // Empties decoders, FIFO and encoders into the file and writes its trailer.
    bool Finish(std::string& err);

private:
    bool HandlePacket(AVPacket* packet, std::string& err);
    bool HandleVideoFrame(AVFrame* frame, std::string& err);
    bool HandleAudioFrame(AVFrame* frame, std::string& err);
    void ReportProgress();

    // ---- packet clock ----
    // The times the paths get are microseconds of the output: the input's clock
    // less its base (first packet or the file's start) and the paused stretches
    // cut out so far.
    struct Clock {
        int64_t baseUs = AV_NOPTS_VALUE;
        int64_t cutUs = 0;
        int64_t keptEndUs = AV_NOPTS_VALUE;  // end of the last kept packet on the input clock
        bool pausing = false;
    };
    void StartClock();
    int64_t InputUs(const AVPacket* packet) const;
    // Live inputs: false while paused (the packet is thrown away); on the first
    // packet after a pause the paused stretch joins the cut.
    bool KeepLivePacket(const AVPacket* packet, int64_t tUs);
    void SetBaseOnFirstPacket(int64_t tUs);
    int64_t FrameUs(const AVFrame* frame, AVRational timeBase) const;

    EncoderTask::State& s;
    const TaskRunHooks& hooks;
    int taskIndex;
    Clock clock;
    Muxer muxer;
    std::optional<StreamDecoder> videoDecoder, audioDecoder;
    std::optional<VideoPath> video;
    std::optional<AudioPath> audio;
};

}  // namespace encoder
