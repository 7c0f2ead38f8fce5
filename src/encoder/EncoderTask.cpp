// The task's life: construction, release, and the run that drives the pipeline.
// Set-up lives in InputOpen.cpp and OutputSetup.cpp, the stages in Pipeline.h.
#include "encoder/EncoderTask.h"

#include <cstdio>

#include "encoder/Finalize.h"
#include "encoder/Pipeline.h"
#include "encoder/TaskState.h"

namespace encoder {

EncoderTask::EncoderTask(int AIndex) : FIndex(AIndex), s(std::make_unique<State>()) {}

EncoderTask::~EncoderTask() { Release(); }

bool EncoderTask::HasOutput() const { return s->out.set; }
bool EncoderTask::IsLive() const { return s->in.live; }
bool EncoderTask::WantsVideoOutputHook() const { return s->out.options.VideoOutputHook; }

void EncoderTask::Release() {
    if (!s) return;
    const bool removeFile = s->out.set && !s->out.ran && !s->out.fileName.empty();
    s->out.format.reset();
    if (removeFile) std::remove(s->out.fileName.c_str());
    s->out.set = false;
    s->out.videoEncoder.reset();
    s->out.audioEncoder.reset();
    s->in.videoDecoder.reset();
    s->in.audioDecoder.reset();
    s->in.format.reset();
}

TaskResult EncoderTask::Run(const TaskRunHooks& AHooks) {
    if (!s->in.format || !s->out.set) return {TaskEnd::Failed, "The task has no input or no output"};
    s->progress.runStart = std::chrono::steady_clock::now();
    TaskResult result;
    {
        Pipeline pipe(*s, AHooks, FIndex);
        std::string err;
        if (!pipe.Prepare(err)) {
            result = {TaskEnd::Failed, err};
            if (s->out.ran) pipe.Finish(err);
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
    s->in.format.reset();
    s->in.videoDecoder.reset();
    s->in.audioDecoder.reset();
    if (s->out.format && s->out.format->pb) s->progress.bytesOut = avio_tell(s->out.format->pb);
    const std::string muxer = s->out.format ? s->out.format->oformat->name : "";
    s->out.format.reset();  // closes the file
    if (s->out.fragmented && s->out.ran && result.End != TaskEnd::Failed) {
        // A failed run keeps its fragments: they play, and the copy might fail the
        // same way. A copy that fails leaves the fragmented file, which is the
        // whole recording too, so the run still counts as done.
        std::string finishErr;
        MakeOrdinaryMp4(s->out.fileName, muxer, finishErr);
    }
    s->out.set = false;
    s->out.ran = true;
    return result;
}

TProgressInfo EncoderTask::Progress() const {
    const State::Progress& p = s->progress;
    TProgressInfo info;
    info.TaskIndex = FIndex;
    info.FrameNumber = p.framesOut;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.runStart).count();
    info.FPS = secs > 0 ? static_cast<int32_t>(p.framesOut / secs) : 0;
    info.CurrentSize = p.bytesOut;
    info.CurrentDuration = p.durationUs;
    info.BitRate = p.durationUs > 0 ? static_cast<float>(p.bytesOut * 8.0 / (p.durationUs / 1e6) / 1000.0) : 0.f;
    return info;
}

}  // namespace encoder
