// The task's life: construction, release, and the run that drives the pipeline.
// Set-up lives in InputOpen.cpp and OutputSetup.cpp, the stages in Pipeline.h.
#include "encoder/EncoderTask.h"

#include <cstdio>

#include "encoder/Finalize.h"
#include "encoder/Pipeline.h"
#include "encoder/TaskState.h"

namespace encoder {

EncoderTask::EncoderTask(int AIndex) : FIndex(AIndex), state(std::make_unique<State>()) {}

EncoderTask::~EncoderTask() { Release(); }

bool EncoderTask::HasOutput() const { return state->out.set; }
bool EncoderTask::IsLive() const { return state->in.live; }
bool EncoderTask::WantsVideoOutputHook() const { return state->out.options.VideoOutputHook; }

void EncoderTask::Release() {
    if (!state) return;
    const bool removeFile = state->out.set && !state->out.ran && !state->out.fileName.empty();
    state->out.format.reset();
    if (removeFile) std::remove(state->out.fileName.c_str());
    state->out.set = false;
    state->out.videoEncoder.reset();
    state->out.audioEncoder.reset();
    state->in.videoDecoder.reset();
    state->in.audioDecoder.reset();
    state->in.format.reset();
}

TaskResult EncoderTask::Run(const TaskRunHooks& AHooks) {
    if (!state->in.format || !state->out.set) return {TaskEnd::Failed, "The task has no input or no output"};
    state->progress.runStart = std::chrono::steady_clock::now();
    const AVFormatContext* input = state->in.format.get();
    state->progress.totalUs = state->in.live || input->duration == AV_NOPTS_VALUE
                                  ? 0
                                  : av_rescale_q(input->duration, AV_TIME_BASE_Q, kMicroseconds);
    TaskResult result;
    {
        Pipeline pipe(*state, AHooks, FIndex);
        std::string err;
        if (!pipe.Prepare(err)) {
            result = {TaskEnd::Failed, err};
            if (state->out.ran) pipe.Finish(err);
        } else {
            try {
                result = pipe.Loop();
            } catch (const std::exception& e) {
                result = {TaskEnd::Failed, std::string("Unexpected error: ") + e.what()};
            } catch (...) {
                result = {TaskEnd::Failed, "Unexpected error in the encoding pipeline"};
            }
            std::string finishErr;
            if (!pipe.Finish(finishErr) && result.End != TaskEnd::Failed) result = {TaskEnd::Failed, finishErr};
        }
    }
    // The device's close (its threads and queue) runs here, on the worker thread.
    state->in.format.reset();
    state->in.videoDecoder.reset();
    state->in.audioDecoder.reset();
    if (state->out.format && state->out.format->pb) state->progress.bytesOut = avio_tell(state->out.format->pb);
    const std::string muxer = state->out.format ? state->out.format->oformat->name : "";
    state->out.format.reset();  // closes the file
    if (state->out.fragmented && state->out.ran && result.End != TaskEnd::Failed) {
        // A failed run keeps its fragments: they play, and the copy might fail the
        // same way. A copy that fails leaves the fragmented file, which is the
        // whole recording too, so the run still counts as done.
        std::string finishErr;
        MakeOrdinaryMp4(state->out.fileName, muxer, finishErr);
    }
    state->out.set = false;
    state->out.ran = true;
    return result;
}

TProgressInfo EncoderTask::Progress() const { return state->progress.Figures(FIndex); }

TProgressInfo EncoderTask::State::Progress::Figures(int taskIndex) const {
    TProgressInfo info;
    info.TaskIndex = taskIndex;
    info.FrameNumber = framesOut;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    info.FPS = secs > 0 ? static_cast<int32_t>(framesOut / secs) : 0;
    info.CurrentSize = bytesOut;
    info.CurrentDuration = durationUs;
    info.TotalDuration = totalUs;
    info.BitRate = durationUs > 0 ? static_cast<float>(bytesOut * 8.0 / (durationUs / 1e6) / 1000.0) : 0.f;
    return info;
}

}  // namespace encoder
