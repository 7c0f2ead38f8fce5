#pragma once
// The encoder component: turns an input (a registered capture device or anything
// libavformat opens) into an output file, driven by option strings in the syntax
// of the ffmpeg command line.
//
// Threads. The thread that constructs the component is its main thread. AddTask
// opens the input on the calling thread. Start runs the tasks one at a time on a
// worker thread of the component. OnVideoOutputHook runs on the worker thread.
// OnProgress and OnTerminate run on the main thread: the worker queues each event,
// wakes the main thread through the event waker and waits until the event has been
// delivered. Stop(true) on the main thread keeps delivering events while it waits,
// so it never deadlocks with a worker that waits for a delivery.
//
// The worker thread has one owner, the main thread: only Start, ClearTasks, Stop
// and the destructor join it, there. Stop on any other thread only requests the
// end and (with AWaitForStop) waits until the worker has finished, which needs the
// main thread to go on delivering events; on the worker itself (inside
// OnVideoOutputHook) it only requests the end. The destructor is the last call on
// the component, whatever thread makes it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoder/EncoderTypes.h"
#include "encoder/SoundLevels.h"

class TFFEncoder {
public:
    using TProgressEvent = std::function<void(TFFEncoder* Sender, const TProgressInfo* AProgressInfo)>;
    using TTerminateEvent = std::function<void(TFFEncoder* Sender, const TTerminateInfo& ATerminateInfo)>;
    using TVideoHookEvent = std::function<void(TFFEncoder* Sender, THookInfo* AHookInfo)>;

    TFFEncoder();
    ~TFFEncoder();  // stops a running job (as Stop(true)) and releases every task
    TFFEncoder(const TFFEncoder&) = delete;
    TFFEncoder& operator=(const TFFEncoder&) = delete;

    // True once LoadAVLib has succeeded in this process. Thread-safe.
    bool AVLibLoaded() const;
    // Checks that the FFmpeg libraries (the system's, linked directly; APath is
    // not used) are usable and that the encoders and muxers the program
    // needs exist (libx264, mpeg4, aac; mp4, avi). False with LastErrMsg naming what
    // is missing. Main thread.
    bool LoadAVLib(const std::string& APath);

    // Thread-safe (a copy under the component's lock).
    std::string LastErrMsg() const;

    // Thread-safe; a new interval applies from the next progress event.
    int ProgressInterval() const;
    void SetProgressInterval(int AMilliseconds);  // 100 or less becomes 100; default 500

    // Main thread. Remove every task, empty LastErrMsg, reset the working, paused and
    // terminated state. Refuses (false, LastErrMsg set) while a run is in progress.
    bool ClearTasks();
    // Main thread. Opens the input (AOptions.FileName, else AFileName) now; returns
    // the task index, or a negative number with LastErrMsg set. Refused while a run
    // is in progress.
    int AddTask(const std::string& AFileName, const TInputOptions& AOptions);
    // Main thread. Creates the file (AOptions.FileName, else AFileName) and opens the
    // encoders now; 0, or negative with LastErrMsg when the output cannot be set up
    // or the record asks for what the encoder does not do (see TOutputOptions);
    // nothing is left behind then.
    // Odd frame sizes are padded by one repeated column / row for 4:2:0 encoders.
    int SetOutput(int ATaskIndex, const std::string& AFileName, const TOutputOptions& AOptions);
    // Main thread. Releases the task and its opened input; an output file that was
    // set but never written is removed again. Refused while a run is in progress.
    bool RemoveTask(int ATaskIndex);

    // Main thread. Starts the worker and returns at once; false with LastErrMsg when
    // there is nothing to run, a task has no output, or a run is in progress. Tasks
    // run one after another on one worker whatever AThreadCount says (the encoders'
    // own threads come from "-threads").
    bool Start(int AThreadCount);
    // Any thread (thread-safe). Suspend / continue the encoding work of a running job.
    // While paused, a live input (a registered device) is still read and its data
    // thrown away, and the paused stretch is cut from the output; a file input is
    // simply not read.
    void Pause();
    void Resume();
    bool Paused() const;
    // Main thread. Ends the run; with AWaitForStop it returns only when the worker has
    // stopped and the output file is finished, delivering events meanwhile (every
    // event of the run, the all-done one included, has been delivered on return).
    // Also safe from inside an OnProgress/OnTerminate handler. From another thread it
    // only waits for the worker to finish, never joins it (the main thread must go on
    // delivering); from inside OnVideoOutputHook it returns at once.
    void Stop(bool AWaitForStop);
    // True from Start until the all-done terminate event has been delivered. Thread-safe.
    bool Working() const;

    // Any thread (lock-free). The level, silence and loss of each sound input of
    // the task that runs now, in its stream order; empty when no task runs or the
    // running one has no sound.
    std::vector<encoder::TSoundInputState> SoundLevels() const;
    // Main thread, after AddTask. Each sound input's name as its input states it
    // (the stream's "title": a capture device puts the source's description
    // there; "" when it has none), in the order SoundLevels reports them, for the
    // task added last.
    std::vector<std::string> SoundInputNames() const;

    // Set these before Start: the worker reads OnVideoOutputHook during a run
    // without a lock. OnProgress and OnTerminate are read only on the main thread,
    // as their events are delivered, so the main thread may let them go during a
    // run (a program that exits without its event loop does).
    // A task's per-task OnTerminate has Finished true when its file was completed
    // (end of input, or Stop), Exception true with ExceptionMsg after a fatal error.
    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;
    TVideoHookEvent OnVideoOutputHook;

    // Main-thread delivery. The waker is called from the worker whenever an event
    // waits for the main thread; it must make DeliverEvents run there soon (a GUI
    // posts a queued call, see recording/EncoderQtBridge.h). Without a waker, the
    // owner calls WaitAndDeliverEvents in its own loop. Thread-safe.
    void SetEventWaker(std::function<void()> AWaker);
    // Main thread (on any other thread it does nothing and returns 0). Runs every
    // pending event; returns how many ran.
    int DeliverEvents();
    // Main thread. Waits up to ATimeoutMs for an event and delivers what is pending;
    // returns false once no run is in progress and nothing is pending.
    bool WaitAndDeliverEvents(int ATimeoutMs);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
