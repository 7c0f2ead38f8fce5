#include "capture/ScreenThread.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

#include "capture/FramePool.h"
#include "capture/GDICapture.h"
#include "encoder/Registry.h"
#include "platform/ScreenGrab.h"

namespace {
constexpr int64_t kPeriodUnits = 1000000;  // time_frame steps in millionths of a period
// However quiet the display's reports, the region is grabbed at least this often:
// a report can be lost when the server is under load.
constexpr int64_t kGrabAtLeastEveryUs = 1000000;
// Room kept round the pointer for a shape not yet seen, in pixels each way.
constexpr int kLargestCursor = 64;
constexpr const char* kGrabFailed = "Failed to capture image: BitBlt() error 5";
}

TScreenThread::TScreenThread(AVFormatContext* s)
    : FFormat(s), ctx(static_cast<Tgdi_capture*>(s->priv_data)) {
    platform::IScreenImage* image = ctx->window_hdc;
    if (image && image->FilledInPlace() &&
        static_cast<int64_t>(image->Stride()) * image->Height() == static_cast<int64_t>(ctx->bmp_size))
        FPool = std::make_unique<TFramePool>(ctx->source_hdc, ctx->width, ctx->height);
    Start();
}

TScreenThread::~TScreenThread() {
    Terminate();
    WaitFor();
    // While the device's connection is still open: the free images are detached
    // from the server; images still out in packets come back later.
    FPool.reset();
}

void TScreenThread::Pause(int64_t microseconds) {
    if (microseconds <= 0) {
        std::this_thread::yield();
        return;
    }
    Sleep(std::chrono::microseconds(microseconds));
}

void TScreenThread::Fail(int code, const char* message, const std::string& detail) {
    av_log(FFormat, AV_LOG_ERROR, "%s\n", message);
    if (!detail.empty())
        av_log(FFormat, AV_LOG_ERROR, "(%s)\n", detail.c_str());
    gdicapture_stop_capture(ctx, code);
}

void TScreenThread::FailGrab(const platform::IScreenGrab* source, const std::string& detail) {
    // The display itself is gone: the backend names what went away (the X server,
    // the desktop's screen-sharing stream) instead of a failed grab.
    if (source->DisplayLost())
        Fail(AVERROR(EIO), source->LostText().c_str());
    else
        Fail(AVERROR(EIO), kGrabFailed, detail);
}

void TScreenThread::Execute() {
    // Nothing may escape a thread body: whatever goes wrong becomes the error the
    // next read reports.
    try {
        CaptureLoop();
    } catch (const std::bad_alloc&) {
        if (!gdicapture_get_flag(&ctx->Stoped))
            Fail(AVERROR(ENOMEM), "screen thread: out of memory");
    } catch (const std::exception& e) {
        if (!gdicapture_get_flag(&ctx->Stoped))
            Fail(AVERROR(EIO), "screen thread failed", e.what());
    } catch (...) {
        if (!gdicapture_get_flag(&ctx->Stoped))
            Fail(AVERROR(EIO), "screen thread failed");
    }
    // The last payload may be a pooled image: the pool has it back as soon as the
    // reader is done with it too, not only when the device closes.
    FPrevious.reset();
    FFinished.store(true);
}

namespace {

// Whether the picture of `image` (rows of its stride) equals `packed` (rows of
// width x bytes per pixel, back to back).
bool SamePicture(const platform::IScreenImage* image, const uint8_t* packed, int32_t bmp_size) {
    const size_t row = static_cast<size_t>(image->Width()) * static_cast<size_t>(image->BitsPerPixel() / 8);
    const size_t stride = static_cast<size_t>(image->Stride());
    if (stride == row)
        return std::memcmp(image->Pixels(), packed, static_cast<size_t>(bmp_size)) == 0;
    for (int y = 0; y < image->Height(); ++y)
        if (std::memcmp(image->Pixels() + y * stride, packed + y * row, row) != 0)
            return false;
    return true;
}

bool Overlap(const base::TRect& a, const base::TRect& b) {
    return int64_t{a.x} < int64_t{b.x} + b.width && int64_t{b.x} < int64_t{a.x} + a.width &&
           int64_t{a.y} < int64_t{b.y} + b.height && int64_t{b.y} < int64_t{a.y} + a.height;
}

}  // namespace

bool TScreenThread::CursorMoved(const platform::TPointerState& now, const base::TRect& region) const {
    const TDrawnCursor& was = FDrawnCursor;
    if (now.x == was.x && now.y == was.y && now.shape_changes == was.shape_changes)
        return false;
    // Where it was drawn, and where it would be drawn now: the old shape's box at
    // the new place, and room for a larger new shape.
    const base::TRect before{was.x - was.hot_x, was.y - was.hot_y, was.width, was.height};
    const int reach = std::max({was.width, was.height, kLargestCursor});
    const base::TRect after{now.x - reach, now.y - reach, 2 * reach, 2 * reach};
    return (was.drawn && Overlap(before, region)) || Overlap(after, region);
}

bool TScreenThread::ShouldDrop() {
    std::lock_guard<std::mutex> lock(*ctx->mutex);
    return gdicapture_should_drop(FFormat);
}

bool TScreenThread::QueueFrame(AVBufferRef* payload, int64_t timestamp, bool repeat) {
    auto* node = static_cast<TPacketListNode*>(av_mallocz(sizeof(TPacketListNode)));
    AVBufferRef* reference = node ? av_buffer_ref(payload) : nullptr;
    if (!reference) {
        av_free(node);
        Fail(AVERROR(ENOMEM), node ? "av_new_packet() error" : "av_mallocz() error");
        return false;
    }
    node->pkt.buf = reference;
    node->pkt.data = reference->data;
    node->pkt.size = ctx->bmp_size;
    node->pkt.dts = AV_NOPTS_VALUE;
    node->pkt.pos = -1;
    node->pkt.time_base = AVRational{0, 1};
    node->pkt.flags = repeat ? encoder::kPacketFlagRepeat : 0;
    node->pkt.stream_index = ctx->screen_st_idx;
    node->pkt.pts = timestamp;
    std::lock_guard<std::mutex> lock(*ctx->mutex);
    if (gdicapture_get_flag(&ctx->time_start) == 0)
        gdicapture_set_flag(&ctx->time_start, FClockStart);
    gdicapture_append_packet_locked(ctx, node);
    return true;
}

void TScreenThread::GiveBack(platform::IScreenImage* image) {
    if (FPool && image)
        FPool->Put(image);
}

struct TScreenThread::TFrameChoice {
    bool repeat = false;  // nothing changed: the last payload goes out again
    bool verify = false;  // unreported for a second: grab, and compare with it
    bool drawing_cursor = false;
    platform::TPointerState pointer{};
    int64_t now = 0;  // av_gettime() as the thread woke for the frame
};

void TScreenThread::CaptureLoop() {
    WaitForFirstRead();
    while (!Terminated() && !gdicapture_get_flag(&ctx->Stoped)) {
        if (CapturePaused()) {
            Pause(10000);
            continue;
        }
        if (!WaitUntilDue())
            return;
        base::TRect region;
        if (!FindRegion(&region))
            return;
        const TFrameChoice choice = DecideGrabOrRepeat(region);
        if (choice.repeat) {
            if (!QueueRepeat(choice.now - FClockStart))
                return;
            continue;
        }
        // A grab that replaces the last payload lets go of it first, so the pool
        // can reuse its image; a verifying grab still compares with it.
        if (!choice.verify)
            FPrevious.reset();
        platform::IScreenImage* image = GrabFrame(region);
        if (!image)
            return;
        FLastGrab = choice.now;
        FLastRegion = region;
        const int64_t timestamp = StampFrame(choice.now);
        DrawCursorFor(image, choice);
        if (!QueueGrabbed(image, timestamp, choice.verify))
            return;
    }
}

void TScreenThread::WaitForFirstRead() {
    const AVRational rate = ctx->requested_framerate;
    const double period = static_cast<double>(rate.den) / rate.num;  // seconds
    FPeriodUs = std::llround(period * 1000000.0);
    if (FPeriodUs < 1)
        FPeriodUs = 1;  // a rate above a million frames a second still counts whole periods

    while (!Terminated() && !gdicapture_get_flag(&ctx->Started))
        Pause(10000);

    platform::IScreenGrab* source = ctx->source_hdc;
    if (!source->WatchChanges())
        av_log(FFormat, AV_LOG_VERBOSE, "every frame is grabbed: %s\n", source->LastError().c_str());
}

bool TScreenThread::CapturePaused() const {
    int32_t* paused = ctx->Paused;
    return paused && gdicapture_get_flag(paused) != 0;
}

// Sleeps until the frame's slot of the grid comes (at once before the first
// frame, which starts the grid) and moves the grid on past the slots missed.
// False when the capture ends meanwhile.
bool TScreenThread::WaitUntilDue() {
    if (FClockStart == 0)
        return true;
    const AVRational rate = ctx->requested_framerate;
    for (;;) {
        // time_frame counts millionths of a period: as a time it is
        // time_frame x den / num microseconds, computed exactly.
        const int64_t deadline = av_rescale_rnd(ctx->time_frame, rate.den, rate.num, AV_ROUND_NEAR_INF);
        const int64_t delay = deadline - av_gettime();
        if (delay > 0) {
            if (Terminated() || gdicapture_get_flag(&ctx->Stoped))
                return false;
            // To the microsecond: a sleep rounded down to whole
            // milliseconds would spin on yield through the rest.
            Pause(delay);
            continue;
        }
        const int32_t lost = static_cast<int32_t>((-delay) / FPeriodUs);
        if (lost > 0) {
            ctx->time_frame += static_cast<int64_t>(lost) * kPeriodUnits;
            av_log(FFormat, AV_LOG_INFO,
                   "We lost %d frames. It might be caused by paused or bad performance or frame rate is too "
                   "high.\n",
                   lost);
        }
        ctx->time_frame += kPeriodUnits;
        return true;
    }
}

// Where the region lies now. A window's origin is looked up every frame, since it
// may move; a window that is gone ends the capture.
bool TScreenThread::FindRegion(base::TRect* region) {
    int grab_x = ctx->x_off;
    int grab_y = ctx->y_off;
    if (ctx->window_handle != 0) {
        platform::IScreenGrab* source = ctx->source_hdc;
        base::TRect rect;
        if (!source->GetWindowRect(ctx->window_handle, ctx->client != 0, &rect)) {
            if (!gdicapture_get_flag(&ctx->Stoped))
                FailGrab(source, source->LastError());
            return false;
        }
        grab_x += rect.x;
        grab_y += rect.y;
    }
    *region = base::TRect{grab_x, grab_y, ctx->width, ctx->height};
    return true;
}

// Grab or repeat. The display's report is taken at every frame, so that what it
// lists is cleared before the grab that shows it.
TScreenThread::TFrameChoice TScreenThread::DecideGrabOrRepeat(const base::TRect& region) {
    platform::IScreenGrab* source = ctx->source_hdc;
    TFrameChoice choice;
    const bool reported = source->RegionChanged(region);
    choice.drawing_cursor = gdicapture_get_flag(&ctx->cursor) != 0;
    const bool have_pointer = choice.drawing_cursor && source->GetPointerState(&choice.pointer);
    choice.now = av_gettime();
    const bool changed = reported || !FPrevious || region.x != FLastRegion.x || region.y != FLastRegion.y ||
                         (choice.drawing_cursor && (!have_pointer || CursorMoved(choice.pointer, region)));
    // Unreported for a second: grab all the same, and compare.
    choice.verify = !changed && choice.now - FLastGrab >= kGrabAtLeastEveryUs;
    choice.repeat = !changed && !choice.verify;
    return choice;
}

bool TScreenThread::QueueRepeat(int64_t timestamp) {
    return ShouldDrop() || QueueFrame(FPrevious.get(), timestamp, true);
}

// Grabs the region into a free image of the pool, or into the device's one image.
// Null when the grab failed (the capture has then been ended).
platform::IScreenImage* TScreenThread::GrabFrame(const base::TRect& region) {
    platform::IScreenGrab* source = ctx->source_hdc;
    platform::IScreenImage* image = ctx->window_hdc;
    if (FPool) {
        std::string pool_error;
        image = FPool->Get(&pool_error);
        if (!image) {
            if (!gdicapture_get_flag(&ctx->Stoped))
                FailGrab(source, pool_error);
            return nullptr;
        }
    }
    if (!image->GrabScreen(region.x, region.y)) {
        const std::string detail = image->LastError().empty() ? source->LastError() : image->LastError();
        GiveBack(image);
        if (!gdicapture_get_flag(&ctx->Stoped))
            FailGrab(source, detail);
        return nullptr;
    }
    return image;
}

// A frame is stamped with the time it was due (when the thread woke for it), as a
// repeat is, not when the grab came back: a grab slowed by a busy server would
// push the stamp into the next frame's slot, and the encoder keeps one frame a
// slot. The first frame starts the grid, and the next is due a period after it,
// not at once.
int64_t TScreenThread::StampFrame(int64_t now) {
    if (FClockStart != 0)
        return now - FClockStart;
    const AVRational rate = ctx->requested_framerate;
    FClockStart = av_gettime();
    ctx->time_frame = av_rescale_rnd(FClockStart, rate.num, rate.den, AV_ROUND_NEAR_INF) + kPeriodUnits;
    return 0;
}

void TScreenThread::DrawCursorFor(platform::IScreenImage* image, const TFrameChoice& choice) {
    FDrawnCursor.drawn = false;
    if (choice.drawing_cursor) {
        DrawCursor(image);
        FDrawnCursor.shape_changes = choice.pointer.shape_changes;
    }
}

// Hands the grabbed picture on: as a repeat when a verifying grab found the last
// picture again, else as a new payload; either is left out when the queue is too
// full. Only the drop decision and the append need the queue lock; the packet is
// made (and, without SHM, the frame copied) while the reader may go on.
bool TScreenThread::QueueGrabbed(platform::IScreenImage* image, int64_t timestamp, bool verify) {
    const bool drop = ShouldDrop();
    if (verify && SamePicture(image, FPrevious->data, ctx->bmp_size)) {
        GiveBack(image);
        return drop || QueueFrame(FPrevious.get(), timestamp, true);
    }
    if (verify)
        av_log(FFormat, AV_LOG_DEBUG, "the display did not report a change the grab found\n");
    // A changed picture that is dropped must not be followed by repeats of
    // the one before it.
    FPrevious.reset();
    if (drop) {
        GiveBack(image);
        return true;
    }
    return TakePayload(image) && QueueFrame(FPrevious.get(), timestamp, false);
}

// The new frame's payload, into FPrevious: the image the server just filled when
// it is pooled (no copy), else a copy of the device's image. False when out of
// memory (the capture has then been ended).
bool TScreenThread::TakePayload(platform::IScreenImage* image) {
    if (FPool) {
        FPrevious.reset(FPool->Wrap(image, ctx->bmp_size));
        if (!FPrevious) {
            GiveBack(image);
            Fail(AVERROR(ENOMEM), "av_new_packet() error");
            return false;
        }
        return true;  // the buffer owns the image now
    }
    AVBufferRef* payload = nullptr;
    if (ctx->bmp_size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE ||
        !(payload = av_buffer_alloc(static_cast<size_t>(ctx->bmp_size) + AV_INPUT_BUFFER_PADDING_SIZE))) {
        Fail(AVERROR(ENOMEM), "av_new_packet() error");
        return false;
    }
    std::memset(payload->data + ctx->bmp_size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    gdicapture_copy_frame(ctx, payload->data);
    FPrevious.reset(payload);
    return true;
}

void TScreenThread::DrawCursor(platform::IScreenImage* image) {
    platform::IScreenGrab* source = ctx->source_hdc;
    platform::TCursorImage cursor;
    if (!source->GetCursorImage(&cursor)) {
        gdicapture_set_flag(&ctx->cursor, int32_t{0});
        av_log(FFormat, AV_LOG_ERROR, "Couldn not get cursor info: GetCursorInfo() error %li\n", static_cast<long>(EIO));
        av_log(FFormat, AV_LOG_ERROR, "(%s)\n", source->LastError().c_str());
        return;
    }
    FDrawnCursor = TDrawnCursor{true, cursor.x, cursor.y, cursor.xhot, cursor.yhot, cursor.width, cursor.height,
                                 FDrawnCursor.shape_changes};
    int x = cursor.x - cursor.xhot;
    int y = cursor.y - cursor.yhot;
    if (ctx->window_handle != 0) {
        base::TRect rect;
        if (source->GetWindowRect(ctx->window_handle, ctx->client != 0, &rect)) {
            x -= rect.x;
            y -= rect.y;
        } else {
            gdicapture_set_flag(&ctx->cursor, int32_t{0});
            if (!gdicapture_get_flag(&ctx->Stoped))
                av_log(FFormat, AV_LOG_ERROR, "Could not draw icon: GetClientRect() or GetWindowRect() error %li\n",
                       static_cast<long>(EIO));
        }
    }
    x -= ctx->x_off;
    y -= ctx->y_off;
    if (!platform::BlendCursor(cursor, x, y, image->Pixels(), image->Width(), image->Height(), image->Stride(),
                               image->BitsPerPixel())) {
        gdicapture_set_flag(&ctx->cursor, int32_t{0});
        if (!gdicapture_get_flag(&ctx->Stoped))
            av_log(FFormat, AV_LOG_ERROR, "Could not draw icon: DrawIcon() error %li\n", static_cast<long>(EINVAL));
    }
}
