#pragma once
// The video producer of the capture device: once the reader has started, grabs
// the region at the requested frame rate into the device's SHM image, paints the
// cursor, and queues each frame as a raw packet timestamped in microseconds since
// capture began. Keeps a fixed grid of deadlines, skips the ones it missed, honours
// the pause flag and drops frames when the queue is too full.
//
// A frame whose region the display reports unchanged (and, with the cursor drawn,
// whose pointer stayed as drawn) is not grabbed: the packet shares the previous
// frame's payload and carries encoder::kPacketFlagRepeat. Since a report can go
// missing, the region is grabbed anyway when a second has passed without a grab;
// a grab that then shows the same picture still goes out as a repeat.
//
// Threads. Created and destroyed by the device (opener's or reader's thread); the
// body runs on a thread of its own and is the only user of the device's display
// connection and image while it runs. Terminate() is thread-safe.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <mutex>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

struct Tgdi_capture;
class TFramePool;
namespace platform {
class IScreenGrab;
class IScreenImage;
struct TScreenRect;
struct TPointerState;
}

class TScreenThread {
public:
    // Starts the thread at once; it waits for ctx->Started. Throws std::system_error
    // when no thread can be made.
    explicit TScreenThread(AVFormatContext* s);
    ~TScreenThread();  // Terminate() and WaitFor()
    TScreenThread(const TScreenThread&) = delete;
    TScreenThread& operator=(const TScreenThread&) = delete;

    // Asks the thread to end; it stops at its next test (a pacing wait is cut short).
    void Terminate();
    // Waits until the thread has ended. Not from the thread itself.
    void WaitFor();
    bool Terminated() const { return terminated_.load(); }
    // True once the body has returned.
    bool Finished() const { return finished_.load(); }

private:
    void Execute();
    void CaptureLoop();
    void DrawCursor(platform::IScreenImage* image);
    // Whether the pointer, as `now` finds it, differs from the cursor drawn into
    // the last frame in a way that shows in `region` (screen coordinates).
    bool CursorMoved(const platform::TPointerState& now, const platform::TScreenRect& region) const;
    // Queues a packet whose payload is `payload` (a new reference is taken);
    // `repeat` marks it as the previous frame again. False when out of memory
    // (the capture has then been ended).
    bool QueueFrame(AVBufferRef* payload, int64_t timestamp, bool repeat);
    // Sleeps up to `microseconds`, waking early when asked to terminate.
    void Pause(int64_t microseconds);
    // Logs why (and the library's detail, when there is one) and ends the capture
    // with `code` for the reader.
    void Fail(int code, const char* message, const std::string& detail = {});
    // A grab that failed: the display gone, or the grab itself refused.
    void FailGrab(const platform::IScreenGrab* source, const std::string& detail);

    AVFormatContext* s_;
    Tgdi_capture* ctx;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::mutex wake_lock_;
    std::condition_variable wake_;
    // Zero-copy frames when the display fills images in place (X11's SHM) and rows
    // carry no padding: the packets' payloads are the images themselves. Otherwise every frame goes
    // through the device's one image and is copied into its packet.
    std::unique_ptr<TFramePool> pool_;
    // The cursor as the last grab drew it (screen coordinates of its image's
    // top-left corner), and the pointer's shape count at that grab.
    struct TDrawnCursor {
        bool drawn = false;
        int x = 0, y = 0, hot_x = 0, hot_y = 0, width = 0, height = 0;
        uint32_t shape_changes = 0;
    } drawn_cursor_;
    // av_gettime() of the first frame's grab, the start of the grid; 0 before it.
    // The device's clock (time_start) takes it only when that frame is queued,
    // under the queue lock, so no sound block can be queued ahead of it.
    int64_t clock_start_ = 0;
    std::thread thread_;
};
