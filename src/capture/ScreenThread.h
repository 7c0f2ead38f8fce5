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
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/Rect.h"
#include "capture/CaptureThread.h"

struct Tgdi_capture;
class TFramePool;
namespace platform {
class IScreenGrab;
class IScreenImage;
struct TPointerState;
}

class TScreenThread final : public TCaptureThread {
public:
    // Starts the thread at once; it waits for ctx->Started. Throws std::system_error
    // when no thread can be made.
    explicit TScreenThread(AVFormatContext* s);
    ~TScreenThread() override;  // Terminate() and WaitFor()

    // Terminate() (a pacing wait is cut short), WaitFor() and Terminated() are
    // TCaptureThread's. True once the body has returned.
    bool Finished() const { return FFinished.load(); }

private:
    // What the display says of one frame, and what the thread makes of it.
    struct TFrameChoice;

    void Execute() override;
    // The loop's steps, in the order each frame meets them. A step that returns
    // false has ended the capture (or found it ended): the loop stops.
    void CaptureLoop();
    void WaitForFirstRead();
    bool CapturePaused() const;
    bool WaitUntilDue();
    bool FindRegion(base::TRect* region);
    TFrameChoice DecideGrabOrRepeat(const base::TRect& region);
    bool QueueRepeat(int64_t timestamp);
    platform::IScreenImage* GrabFrame(const base::TRect& region);
    int64_t StampFrame(int64_t now);
    void DrawCursorFor(platform::IScreenImage* image, const TFrameChoice& choice);
    bool QueueGrabbed(platform::IScreenImage* image, int64_t timestamp, bool verify);
    bool TakePayload(platform::IScreenImage* image);

    void DrawCursor(platform::IScreenImage* image);
    // Whether the pointer, as `now` finds it, differs from the cursor drawn into
    // the last frame in a way that shows in `region` (screen coordinates).
    bool CursorMoved(const platform::TPointerState& now, const base::TRect& region) const;
    // The drop decision for the next frame, under the queue lock.
    bool ShouldDrop();
    // Queues a packet whose payload is `payload` (a new reference is taken);
    // `repeat` marks it as the previous frame again. False when out of memory
    // (the capture has then been ended).
    bool QueueFrame(AVBufferRef* payload, int64_t timestamp, bool repeat);
    // Gives a pooled image back when it is not queued (a dropped or repeated frame).
    void GiveBack(platform::IScreenImage* image);
    // Sleeps up to `microseconds`, waking early when asked to terminate.
    void Pause(int64_t microseconds);
    // Logs why (and the library's detail, when there is one) and ends the capture
    // with `code` for the reader.
    void Fail(int code, const char* message, const std::string& detail = {});
    // A grab that failed: the display gone, or the grab itself refused.
    void FailGrab(const platform::IScreenGrab* source, const std::string& detail);

    struct TBufferUnref {
        void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
    };

    AVFormatContext* FFormat;
    Tgdi_capture* ctx;
    std::atomic<bool> FFinished{false};
    // Zero-copy frames when the display fills images in place (X11's SHM) and rows
    // carry no padding: the packets' payloads are the images themselves. Otherwise every frame goes
    // through the device's one image and is copied into its packet.
    std::unique_ptr<TFramePool> FPool;
    // The cursor as the last grab drew it (screen coordinates of its image's
    // top-left corner), and the pointer's shape count at that grab.
    struct TDrawnCursor {
        bool drawn = false;
        int x = 0, y = 0, hot_x = 0, hot_y = 0, width = 0, height = 0;
        uint32_t shape_changes = 0;
    } FDrawnCursor;
    // av_gettime() of the first frame's grab, the start of the grid; 0 before it.
    // The device's clock (time_start) takes it only when that frame is queued,
    // under the queue lock, so no sound block can be queued ahead of it.
    int64_t FClockStart = 0;
    // The loop's own state, touched by the body only.
    int64_t FPeriodUs = 1;  // a frame period, in whole microseconds
    // The payload of the last frame queued: what a repeat hands on again. Let go
    // of before a grab that replaces it, so the pool can reuse its image.
    std::unique_ptr<AVBufferRef, TBufferUnref> FPrevious;
    int64_t FLastGrab = 0;  // av_gettime() of the last grab
    base::TRect FLastRegion{};  // the region it took
};
