#pragma once
// The thread class of the capture device's two threads (the screen thread, the
// border's flash thread): one owner, one stop path. An atomic stop flag, a sleep
// that the stop cuts short, a join that is safe from any thread but its own.
//
// Threads. A derived class calls Start() last in its constructor, once it is
// whole, and Terminate() and WaitFor() first in its destructor, so the body never
// runs on a part-built or part-destroyed object. Terminate() and Terminated() are
// thread-safe; Sleep() is for the body.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/NoCopy.h"

class TCaptureThread : private base::TNoCopy {
public:
    virtual ~TCaptureThread();  // Terminate() and WaitFor()

    // Asks the thread to end; a Sleep under way is cut short. Thread-safe.
    void Terminate();
    // Waits until the thread has ended. Not from the thread itself.
    void WaitFor();
    bool Terminated() const { return FTerminated.load(); }

protected:
    TCaptureThread() = default;
    // Runs Execute on a thread of its own. Throws std::system_error when no
    // thread can be made.
    void Start();
    virtual void Execute() = 0;
    // Sleeps up to `duration`, waking early when asked to terminate.
    void Sleep(std::chrono::microseconds duration);

private:
    std::atomic<bool> FTerminated{false};
    std::mutex FWakeLock;
    std::condition_variable FWake;
    std::thread FThread;
};
