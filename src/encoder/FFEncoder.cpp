#include "encoder/FFEncoder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "encoder/EncoderTask.h"
#include "encoder/NativeVideoFilter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

std::atomic<bool> gAVLibLoaded{false};

}  // namespace

void InitInputOptions(TInputOptions& options) { options = TInputOptions{}; }

void InitOutputOptions(TOutputOptions& options) { options = TOutputOptions{}; }

struct TFFEncoder::Impl {
    TFFEncoder* owner = nullptr;
    std::thread::id mainThread = std::this_thread::get_id();

    mutable std::mutex stateMutex;  // lastError, tasks (the worker reads tasks only while working)
    std::string lastError;
    std::vector<std::unique_ptr<encoder::EncoderTask>> tasks;  // a removed task leaves a null slot: indexes stay

    std::atomic<int> progressInterval{500};
    std::atomic<bool> working{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> workerExited{true};
    // Touched by the main thread only: it alone starts and joins the worker, so a
    // join can never run twice at once (other threads wait for workerExited instead).
    std::thread worker;
    std::atomic<std::thread::id> workerId{};  // lets Stop know it is called from the worker itself

    std::mutex pauseMutex;  // also guards runEvents
    std::vector<encoder::RunEvent> runEvents;  // pauses, resumes and the stop, for the worker

    // Caller holds pauseMutex.
    void NoteRunEvent(encoder::RunEvent::Kind what) { runEvents.push_back({what, av_gettime()}); }
    std::condition_variable pauseCv;

    // Events waiting for the main thread; the worker waits for "delivered" to pass its ticket.
    std::mutex eventMutex;
    std::condition_variable eventCv;
    std::deque<std::pair<uint64_t, std::function<void()>>> pending;  // ticket, event
    uint64_t posted = 0;
    uint64_t delivered = 0;
    std::function<void()> waker;
    // The tickets of the handlers that run now (handlers may nest through Stop(true)).
    std::vector<uint64_t> running;

    std::chrono::steady_clock::time_point lastProgress;
    // Written by the worker during a task's run, read by anyone; quiet in between.
    encoder::TSoundLevels soundLevels;

    void SetError(std::string text) {
        std::lock_guard lock(stateMutex);
        lastError = std::move(text);
    }

    bool OnMainThread() const { return std::this_thread::get_id() == mainThread; }

    // Worker side: queue an event, wake the main thread, and (unless told otherwise)
    // wait until the main thread has run it.
    void Post(std::function<void()> event, bool waitForDelivery) {
        uint64_t ticket;
        std::function<void()> wake;
        {
            std::lock_guard lock(eventMutex);
            ticket = ++posted;
            pending.emplace_back(ticket, std::move(event));
            wake = waker;
        }
        eventCv.notify_all();
        if (wake) wake();
        if (!waitForDelivery) return;
        std::unique_lock lock(eventMutex);
        eventCv.wait(lock, [&] { return delivered >= ticket; });
    }

    // Main thread only (see worker).
    void JoinWorker() {
        if (worker.joinable()) worker.join();
    }

    // The worker thread's body: the tasks that have an output, one after another,
    // each with its progress and terminate events, then the all-done event.
    void WorkerBody();
    std::vector<encoder::EncoderTask*> TasksToRun();
    encoder::TaskRunHooks RunHooks(const encoder::EncoderTask& task);
    encoder::TaskResult RunTask(encoder::EncoderTask& task, const encoder::TaskRunHooks& hooks);
    void ReportTaskEnd(const encoder::EncoderTask& task, const encoder::TaskResult& result);
    void PostAllDone();
};

void TFFEncoder::Impl::WorkerBody() {
    workerId = std::this_thread::get_id();
    bool ranOne = false;
    for (encoder::EncoderTask* task : TasksToRun()) {
        // A Stop that comes before the first task began still ends that task the
        // normal way (a finished, empty file and its terminate event); later tasks
        // are not begun.
        if (stopRequested && ranOne) break;
        ranOne = true;
        const encoder::TaskRunHooks hooks = RunHooks(*task);
        lastProgress = std::chrono::steady_clock::now();
        ReportTaskEnd(*task, RunTask(*task, hooks));
    }
    PostAllDone();
    workerId = std::thread::id();
    workerExited = true;
    {
        std::lock_guard lock(eventMutex);  // lets a waiting main thread see workerExited
    }
    eventCv.notify_all();
}

std::vector<encoder::EncoderTask*> TFFEncoder::Impl::TasksToRun() {
    std::vector<encoder::EncoderTask*> run;
    std::lock_guard lock(stateMutex);
    for (auto& t : tasks)
        if (t && t->HasOutput()) run.push_back(t.get());
    return run;
}

encoder::TaskRunHooks TFFEncoder::Impl::RunHooks(const encoder::EncoderTask& task) {
    encoder::TaskRunHooks hooks;
    hooks.StopRequested = [this] { return stopRequested.load(); };
    hooks.Paused = [this] { return paused.load(); };
    hooks.TakeRunEvents = [this] {
        std::vector<encoder::RunEvent> taken;
        std::lock_guard lock(pauseMutex);
        taken.swap(runEvents);
        return taken;
    };
    hooks.WaitWhilePaused = [this] {
        std::unique_lock lock(pauseMutex);
        pauseCv.wait(lock, [this] { return !paused || stopRequested; });
    };
    hooks.Progress = [this](const TProgressInfo& info) {
        if (paused) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastProgress < std::chrono::milliseconds(progressInterval.load())) return;
        lastProgress = now;
        Post([this, info] {
            // A pause that came while this event was on its way silences it too.
            if (owner->OnProgress && !paused) owner->OnProgress(owner, &info);
        }, true);
    };
    hooks.Levels = &soundLevels;
    if (task.WantsVideoOutputHook()) {
        hooks.VideoOutputHook = [this](THookInfo& info) {
            if (!owner->OnVideoOutputHook) return;
            // A failing overlay must not end the recording; the frame goes out as drawn so far.
            try {
                owner->OnVideoOutputHook(owner, &info);
            } catch (const std::exception& e) {
                av_log(nullptr, AV_LOG_ERROR, "The video output hook failed: %s; the frame goes out as drawn\n",
                       e.what());
            } catch (...) {
                av_log(nullptr, AV_LOG_ERROR, "The video output hook failed; the frame goes out as drawn\n");
            }
        };
    }
    return hooks;
}

encoder::TaskResult TFFEncoder::Impl::RunTask(encoder::EncoderTask& task, const encoder::TaskRunHooks& hooks) {
    struct QuietAfterRun {
        encoder::TSoundLevels& levels;
        ~QuietAfterRun() { levels.Reset(0); }
    } quiet{soundLevels};
    try {
        return task.Run(hooks);
    } catch (const std::exception& e) {
        return {encoder::TaskEnd::Failed, std::string("Unexpected error: ") + e.what()};
    } catch (...) {
        return {encoder::TaskEnd::Failed, "Unexpected error in the encoder"};
    }
}

void TFFEncoder::Impl::ReportTaskEnd(const encoder::EncoderTask& task, const encoder::TaskResult& result) {
    TProgressInfo last = task.Progress();
    Post([this, last] {
        if (owner->OnProgress) owner->OnProgress(owner, &last);
    }, true);
    TTerminateInfo info;
    info.TaskIndex = task.Index();
    info.Finished = result.End != encoder::TaskEnd::Failed;
    info.Exception = result.End == encoder::TaskEnd::Failed;
    info.ExceptionMsg = info.Exception ? result.Error : std::string();
    if (info.Exception) SetError(result.Error);
    Post([this, info] {
        if (owner->OnTerminate) owner->OnTerminate(owner, info);
    }, true);
}

void TFFEncoder::Impl::PostAllDone() {
    // The all-done event is not waited for: its handler may start the next run,
    // which joins this thread.
    Post([this] {
        working = false;
        paused = false;
        TTerminateInfo done;
        done.TaskIndex = -1;
        done.Finished = true;
        done.Exception = false;
        if (owner->OnTerminate) owner->OnTerminate(owner, done);
    }, false);
}

TFFEncoder::TFFEncoder() : FImpl(std::make_unique<Impl>()) { FImpl->owner = this; }

TFFEncoder::~TFFEncoder() {
    // The last call on the component: whatever thread makes it, nobody else joins now.
    if (FImpl->worker.joinable()) Stop(true);
    FImpl->JoinWorker();
    std::lock_guard lock(FImpl->stateMutex);
    FImpl->tasks.clear();
}

bool TFFEncoder::AVLibLoaded() const { return gAVLibLoaded; }

bool TFFEncoder::LoadAVLib(const std::string& APath) {
    // The system's libraries are linked directly, so APath has nothing to load;
    // what remains is to check that the copy that was loaded matches the headers
    // and has what the recording profiles use.
    (void)APath;
    std::string missing;
    auto need = [&](bool ok, const std::string& what) {
        if (!ok) missing += (missing.empty() ? "" : ", ") + what;
    };
    need(AV_VERSION_MAJOR(avutil_version()) == LIBAVUTIL_VERSION_MAJOR, "libavutil " AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
    need(AV_VERSION_MAJOR(avcodec_version()) == LIBAVCODEC_VERSION_MAJOR, "libavcodec " AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
    need(AV_VERSION_MAJOR(avformat_version()) == LIBAVFORMAT_VERSION_MAJOR, "libavformat " AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
    need(AV_VERSION_MAJOR(swscale_version()) == LIBSWSCALE_VERSION_MAJOR, "libswscale " AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR));
    need(AV_VERSION_MAJOR(swresample_version()) == LIBSWRESAMPLE_VERSION_MAJOR, "libswresample " AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR));
    need(AV_VERSION_MAJOR(avfilter_version()) == LIBAVFILTER_VERSION_MAJOR, "libavfilter " AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR));
    if (missing.empty()) {
        for (const char* name : {"libx264", "mpeg4", "aac"}) need(avcodec_find_encoder_by_name(name) != nullptr, std::string("encoder ") + name);
        for (const char* name : {"mp4", "avi"}) need(av_guess_format(name, nullptr, nullptr) != nullptr, std::string("muxer ") + name);
    }
    if (!missing.empty()) {
        FImpl->SetError("FFmpeg libraries are not usable, missing: " + missing);
        return false;
    }
    gAVLibLoaded = true;
    // Filters of our own run on the libraries' frames: from now on they can register.
    encoder::EnableFilterStage();
    return true;
}

std::string TFFEncoder::LastErrMsg() const {
    std::lock_guard lock(FImpl->stateMutex);
    return FImpl->lastError;
}

int TFFEncoder::ProgressInterval() const { return FImpl->progressInterval; }

void TFFEncoder::SetProgressInterval(int AMilliseconds) { FImpl->progressInterval = AMilliseconds <= 100 ? 100 : AMilliseconds; }

bool TFFEncoder::ClearTasks() {
    if (FImpl->working) {
        FImpl->SetError("Cannot clear the tasks: a run is in progress");
        return false;
    }
    FImpl->JoinWorker();
    std::lock_guard lock(FImpl->stateMutex);
    FImpl->tasks.clear();
    FImpl->lastError.clear();
    FImpl->paused = false;
    FImpl->stopRequested = false;
    return true;
}

int TFFEncoder::AddTask(const std::string& AFileName, const TInputOptions& AOptions) {
    if (FImpl->working) {
        FImpl->SetError("Cannot add a task: a run is in progress");
        return -1;
    }
    const std::string name = AOptions.FileName.empty() ? AFileName : AOptions.FileName;
    int index;
    {
        std::lock_guard lock(FImpl->stateMutex);
        index = static_cast<int>(FImpl->tasks.size());
    }
    auto task = std::make_unique<encoder::EncoderTask>(index);
    std::string err;
    if (!task->OpenInput(name, AOptions, err)) {
        FImpl->SetError(err);
        return -1;
    }
    std::lock_guard lock(FImpl->stateMutex);
    FImpl->tasks.push_back(std::move(task));
    return index;
}

int TFFEncoder::SetOutput(int ATaskIndex, const std::string& AFileName, const TOutputOptions& AOptions) {
    if (FImpl->working) {
        FImpl->SetError("Cannot set an output: a run is in progress");
        return -1;
    }
    encoder::EncoderTask* task = nullptr;
    {
        std::lock_guard lock(FImpl->stateMutex);
        if (ATaskIndex >= 0 && ATaskIndex < static_cast<int>(FImpl->tasks.size())) task = FImpl->tasks[ATaskIndex].get();
    }
    if (!task) {
        FImpl->SetError("No task with index " + std::to_string(ATaskIndex));
        return -1;
    }
    if (task->HasOutput()) {
        FImpl->SetError("Task " + std::to_string(ATaskIndex) + " already has an output");
        return -1;
    }
    const std::string name = AOptions.FileName.empty() ? AFileName : AOptions.FileName;
    std::string err;
    if (!task->SetOutput(name, AOptions, err)) {
        FImpl->SetError(err);
        return -1;
    }
    return 0;
}

bool TFFEncoder::RemoveTask(int ATaskIndex) {
    if (FImpl->working) {
        FImpl->SetError("Cannot remove a task: a run is in progress");
        return false;
    }
    std::unique_ptr<encoder::EncoderTask> gone;
    {
        std::lock_guard lock(FImpl->stateMutex);
        if (ATaskIndex < 0 || ATaskIndex >= static_cast<int>(FImpl->tasks.size()) || !FImpl->tasks[ATaskIndex]) {
            FImpl->lastError = "No task with index " + std::to_string(ATaskIndex);
            return false;
        }
        gone = std::move(FImpl->tasks[ATaskIndex]);
    }
    gone.reset();  // closes the input (the device's close) outside the lock
    return true;
}

bool TFFEncoder::Start(int AThreadCount) {
    (void)AThreadCount;  // tasks run one after another on one worker, whatever the count
    if (FImpl->working) {
        FImpl->SetError("Cannot start: a run is in progress");
        return false;
    }
    FImpl->JoinWorker();
    {
        std::lock_guard lock(FImpl->stateMutex);
        bool any = false;
        for (auto& t : FImpl->tasks) {
            if (!t) continue;
            if (!t->HasOutput()) {
                FImpl->lastError = "Task " + std::to_string(t->Index()) + " has no output";
                return false;
            }
            any = true;
        }
        if (!any) {
            FImpl->lastError = "Nothing to encode: no task has been added";
            return false;
        }
    }
    FImpl->paused = false;
    FImpl->stopRequested = false;
    {
        std::lock_guard lock(FImpl->pauseMutex);
        FImpl->runEvents.clear();
    }
    FImpl->working = true;
    FImpl->workerExited = false;
    FImpl->worker = std::thread([this] { FImpl->WorkerBody(); });
    return true;
}

void TFFEncoder::Pause() {
    std::lock_guard lock(FImpl->pauseMutex);
    if (!FImpl->working || FImpl->stopRequested || FImpl->paused) return;
    FImpl->paused = true;
    FImpl->NoteRunEvent(encoder::RunEvent::Pause);
}

void TFFEncoder::Resume() {
    {
        std::lock_guard lock(FImpl->pauseMutex);
        if (!FImpl->working || !FImpl->paused) return;
        FImpl->paused = false;
        FImpl->NoteRunEvent(encoder::RunEvent::Resume);
    }
    FImpl->pauseCv.notify_all();
}

bool TFFEncoder::Paused() const { return FImpl->paused; }

void TFFEncoder::Stop(bool AWaitForStop) {
    const bool onMain = FImpl->OnMainThread();
    // Only the main thread may look at the thread object; elsewhere the flag tells.
    if (onMain ? !FImpl->worker.joinable() : FImpl->workerExited.load()) return;
    {
        std::lock_guard lock(FImpl->pauseMutex);
        if (!FImpl->stopRequested) FImpl->NoteRunEvent(encoder::RunEvent::Stop);
        FImpl->stopRequested = true;
        FImpl->paused = false;  // a paused run is released so that it can end
    }
    FImpl->pauseCv.notify_all();
    if (!AWaitForStop) return;
    // On the worker (a hook handler) waiting would wait for this very call to return.
    if (std::this_thread::get_id() == FImpl->workerId.load()) return;
    if (onMain) {
        // Called from inside a handler: the worker waits for that very handler, so
        // it counts as delivered now.
        if (!FImpl->running.empty()) {
            std::lock_guard lock(FImpl->eventMutex);
            FImpl->delivered = std::max(FImpl->delivered, FImpl->running.back());
        }
        FImpl->eventCv.notify_all();
        // The worker may be waiting for a delivery: keep delivering while waiting.
        while (!FImpl->workerExited) WaitAndDeliverEvents(20);
        DeliverEvents();
        FImpl->JoinWorker();
    } else {
        // The main thread joins the worker when it next needs to (Start, ClearTasks,
        // its own Stop, the destructor); here it is enough that the worker has ended.
        std::unique_lock lock(FImpl->eventMutex);
        FImpl->eventCv.wait(lock, [this] { return FImpl->workerExited.load(); });
    }
}

bool TFFEncoder::Working() const { return FImpl->working; }

std::vector<encoder::TSoundInputState> TFFEncoder::SoundLevels() const { return FImpl->soundLevels.Snapshot(); }

std::vector<std::string> TFFEncoder::SoundInputNames() const {
    std::lock_guard lock(FImpl->stateMutex);
    for (auto t = FImpl->tasks.rbegin(); t != FImpl->tasks.rend(); ++t)
        if (*t) return (*t)->SoundInputNames();
    return {};
}

void TFFEncoder::SetEventWaker(std::function<void()> AWaker) {
    std::lock_guard lock(FImpl->eventMutex);
    FImpl->waker = std::move(AWaker);
}

int TFFEncoder::DeliverEvents() {
    if (!FImpl->OnMainThread()) return 0;  // handlers run on the main thread only
    int count = 0;
    for (;;) {
        std::pair<uint64_t, std::function<void()>> event;
        {
            std::lock_guard lock(FImpl->eventMutex);
            if (FImpl->pending.empty()) break;
            event = std::move(FImpl->pending.front());
            FImpl->pending.pop_front();
        }
        FImpl->running.push_back(event.first);
        // A handler's failure is the program's; the worker must not wait forever for it.
        try {
            event.second();
        } catch (const std::exception& e) {
            av_log(nullptr, AV_LOG_ERROR, "An encoder event handler failed: %s\n", e.what());
        } catch (...) {
            av_log(nullptr, AV_LOG_ERROR, "An encoder event handler failed\n");
        }
        FImpl->running.pop_back();
        {
            std::lock_guard lock(FImpl->eventMutex);
            FImpl->delivered = std::max(FImpl->delivered, event.first);
        }
        FImpl->eventCv.notify_all();
        ++count;
    }
    return count;
}

bool TFFEncoder::WaitAndDeliverEvents(int ATimeoutMs) {
    {
        std::unique_lock lock(FImpl->eventMutex);
        FImpl->eventCv.wait_for(lock, std::chrono::milliseconds(std::max(0, ATimeoutMs)),
                            [this] { return !FImpl->pending.empty() || !FImpl->working || FImpl->workerExited; });
    }
    DeliverEvents();
    std::lock_guard lock(FImpl->eventMutex);
    return FImpl->working || !FImpl->pending.empty();
}
