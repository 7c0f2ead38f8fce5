#include "capture/CaptureThread.h"

TCaptureThread::~TCaptureThread() {
    Terminate();
    WaitFor();
}

void TCaptureThread::Start() { FThread = std::thread([this] { Execute(); }); }

void TCaptureThread::Terminate() {
    {
        // Under the sleep's lock, so a body between its test and its wait still
        // sees the flag.
        std::lock_guard<std::mutex> lock(FWakeLock);
        FTerminated.store(true);
    }
    FWake.notify_all();
}

void TCaptureThread::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TCaptureThread::Sleep(std::chrono::microseconds duration) {
    std::unique_lock<std::mutex> lock(FWakeLock);
    FWake.wait_for(lock, duration, [this] { return FTerminated.load(); });
}
