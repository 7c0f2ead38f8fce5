// The task's life: construction, release, and the run that drives the pipeline.
// Set-up lives in InputOpen.cpp and OutputSetup.cpp, the stages in Pipeline.h.
#include "encoder/EncoderTask.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "encoder/Finalize.h"
#include "encoder/Pipeline.h"
#include "encoder/TaskState.h"

namespace encoder {

EncoderTask::EncoderTask(int AIndex) : FIndex(AIndex), FState(std::make_unique<State>()) {}

EncoderTask::~EncoderTask() { Release(); }

bool EncoderTask::HasOutput() const { return FState->out.set; }
bool EncoderTask::IsLive() const { return FState->in.live; }
bool EncoderTask::WantsVideoOutputHook() const { return FState->out.options.VideoOutputHook; }

std::vector<std::string> EncoderTask::SoundInputNames() const {
    std::vector<std::string> names;
    for (const State::Input::Sound& sound : FState->in.sound) names.push_back(sound.title);
    return names;
}

void EncoderTask::Release() {
    if (!FState) return;
    const bool removeFile = FState->out.set && !FState->out.ran && !FState->out.fileName.empty();
    FState->out.format.reset();
    if (removeFile) std::remove(FState->out.fileName.c_str());
    FState->out.set = false;
    FWritten = {};
    FState->out.graph.reset();
    FState->out.videoEncoder.reset();
    FState->out.sound.clear();
    FState->in.videoDecoder.reset();
    FState->in.sound.clear();
    FState->in.format.reset();
}

TaskResult EncoderTask::Run(const TaskRunHooks& AHooks) {
    if (!FState->in.format || !FState->out.set) return {TaskEnd::Failed, "The task has no input or no output"};
    FState->progress.runStart = std::chrono::steady_clock::now();
    const AVFormatContext* input = FState->in.format.get();
    FState->progress.totalUs = FState->in.live || input->duration == AV_NOPTS_VALUE
                                  ? 0
                                  : av_rescale_q(input->duration, AV_TIME_BASE_Q, kMicroseconds);
    TaskResult result;
    {
        Pipeline pipe(*FState, AHooks, FIndex);
        std::string err;
        if (!pipe.Prepare(err)) {
            result = {TaskEnd::Failed, err};
            if (FState->out.ran) pipe.Finish(err);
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
    FState->in.format.reset();
    FState->in.videoDecoder.reset();
    for (State::Input::Sound& sound : FState->in.sound) sound.decoder.reset();
    if (FState->out.format && FState->out.format->pb) FState->progress.bytesOut = avio_tell(FState->out.format->pb);
    const std::string muxer = FState->out.format ? FState->out.format->oformat->name : "";
    FState->out.format.reset();  // closes the file
    if (FState->out.ran) result = CheckWrittenFile(std::move(result), muxer);
    FState->out.set = false;
    FState->out.ran = true;
    FWritten = {};
    return result;
}

// A run is done only when the file the user was told about holds the recording:
// one that is gone (deleted, its folder deleted, another file in its place) fails
// the run, and so does a fragmented MP4 that could not be made ordinary. The
// latter still holds the whole recording, and the message says where; the user
// asked for an ordinary MP4 and learns why there is none (a full disk, a folder
// made read-only) while it can still be mended.
TaskResult EncoderTask::CheckWrittenFile(TaskResult result, const std::string& muxer) {
    const std::string& path = FState->out.fileName;
    auto fail = [&result](const std::string& why) {
        // A run that failed already keeps its own reason first.
        return TaskResult{TaskEnd::Failed, result.End == TaskEnd::Failed ? result.Error + "; " + why : why};
    };
    if (std::string missing = MissingOutputProblem(path, FWritten); !missing.empty()) return fail(missing);
    if (!FState->out.fragmented) return result;
    if (result.End == TaskEnd::Failed) {
        // A failed run keeps its fragments: they play, and the copy might fail the same way.
        CutTornFragment(path);
        if (FState->progress.framesOut > 0) result.Error += "; what was recorded until then is kept in \"" + path + "\"";
        return result;
    }
    std::string copyErr;
    if (MakeOrdinaryMp4(path, muxer, FWritten, copyErr)) return result;
    if (std::string missing = MissingOutputProblem(path, FWritten); !missing.empty()) return fail(missing);
    return fail(copyErr + "; the recording is kept as its fragmented file \"" + path + "\", which plays");
}

// A failed write (a full disk) may have stopped inside a fragment's index (its
// "moof" box), and the demuxer then refuses the whole file. The file's top-level
// boxes are walked, and one that runs past the end is cut off unless it is media
// data, whose torn end players simply stop at.
void EncoderTask::CutTornFragment(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::error_code ec;
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    int64_t at = 0;
    int64_t cut = -1;
    unsigned char head[16];
    while (!ec && at < size) {
        if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8) {
            cut = at;  // not even a whole box header
            break;
        }
        uint64_t boxSize = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
        const bool mediaData = std::memcmp(head + 4, "mdat", 4) == 0;
        if (boxSize == 1) {  // a 64-bit size follows the type
            if (std::fread(head + 8, 1, 8, f) != 8) {
                cut = at;
                break;
            }
            boxSize = 0;
            for (int i = 8; i < 16; ++i) boxSize = (boxSize << 8) | head[i];
        } else if (boxSize == 0) {
            break;  // runs to the end of the file by definition
        }
        if (boxSize < 8) break;  // not a box layout we know: leave the file as it is
        if (boxSize > static_cast<uint64_t>(size - at)) {
            if (!mediaData) cut = at;
            break;
        }
        at += static_cast<int64_t>(boxSize);
    }
    std::fclose(f);
    if (cut > 0 && ::truncate(path.c_str(), cut) != 0)
        av_log(nullptr, AV_LOG_WARNING, "Could not cut the torn end off \"%s\": %s\n", path.c_str(), std::strerror(errno));
}

TProgressInfo EncoderTask::Progress() const { return FState->progress.Figures(FIndex); }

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
