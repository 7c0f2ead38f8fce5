#pragma once
// One task of the encoder component: an opened input, the output it writes, and
// the pipeline that turns one into the other. A task is set up on the main thread
// (OpenInput, SetOutput) and run on the worker thread (Run); the two never overlap,
// so it needs no lock of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoder/EncoderTypes.h"
#include "encoder/OutputFile.h"
#include "encoder/SoundLevels.h"

namespace encoder {

// A pause, resume or stop as the user asked for it, at its moment on the system
// clock (av_gettime), which is also the clock a capture device stamps with.
struct RunEvent {
    enum Kind { Pause, Resume, Stop } What = Pause;
    int64_t WallUs = 0;
};

// What a run needs from the component around it; every callback runs on the worker thread.
struct TaskRunHooks {
    std::function<bool()> StopRequested;
    std::function<bool()> Paused;
    // The pauses, resumes and the stop asked for since the last call, in order.
    // A live input is cut at their moments; a file input just waits while paused.
    std::function<std::vector<RunEvent>()> TakeRunEvents;
    // Blocks while paused for inputs that must not be drained (files); returns at once otherwise.
    std::function<void()> WaitWhilePaused;
    std::function<void(THookInfo&)> VideoOutputHook;  // empty: no hook for this task
    // Called after each output video frame and each read pass; the callee throttles.
    std::function<void(const TProgressInfo&)> Progress;
    // Where the run reports the level of each sound input; null: nobody looks.
    TSoundLevels* Levels = nullptr;
};

enum class TaskEnd { EndOfInput, Stopped, Failed };

struct TaskResult {
    TaskEnd End = TaskEnd::EndOfInput;
    std::string Error;  // readable text when End is Failed
};

class EncoderTask {
public:
    explicit EncoderTask(int AIndex);
    ~EncoderTask();
    EncoderTask(const EncoderTask&) = delete;
    EncoderTask& operator=(const EncoderTask&) = delete;

    int Index() const { return FIndex; }
    bool HasOutput() const;
    bool IsLive() const;
    bool WantsVideoOutputHook() const;
    // Main thread, after OpenInput: the "title" of each sound stream the run
    // decodes, in stream order ("" for one without).
    std::vector<std::string> SoundInputNames() const;

    // Main thread. False with AError; nothing stays open after a failure.
    bool OpenInput(const std::string& AName, const TInputOptions& AOptions, std::string& AError);
    // Main thread. Creates the output file and opens the encoders; false with AError,
    // and no output stays behind (a file this call created is removed again). The
    // file is a local, regular one (OutputFile.h): a protocol's URL, a FIFO or a
    // device is refused.
    bool SetOutput(const std::string& AFileName, const TOutputOptions& AOptions, std::string& AError);

    // Worker thread. Runs the pipeline until end of input, a stop request or a fatal
    // error; in every case the input is closed and the output finished (trailer written).
    // A run whose file is no longer where it was opened (deleted, its folder deleted,
    // replaced), or whose fragmented MP4 could not be made ordinary, ends Failed with
    // the reason.
    TaskResult Run(const TaskRunHooks& AHooks);

    // The last progress figures (valid after Run returns; the final progress event).
    TProgressInfo Progress() const;

    // Releases the input and an output that was never run (its empty file is removed).
    void Release();

    struct State;  // the task's FFmpeg objects (encoder/TaskState.h); the stages of a run share it

private:
    TaskResult CheckWrittenFile(TaskResult result, const std::string& muxer);
    void CutTornFragment(const std::string& path);

    int FIndex;
    std::unique_ptr<State> FState;
    FileIdentity FWritten;  // the file SetOutput opened; unknown for a muxer that opens none
};

}  // namespace encoder
