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
// Said instead when the grab failed because the display itself is gone.
constexpr const char* kDisplayLost = "The display was lost: the X server ended the connection.";
}

TScreenThread::TScreenThread(AVFormatContext* s)
    : s_(s), ctx(static_cast<Tgdi_capture*>(s->priv_data)) {
    platform::IScreenImage* image = ctx->window_hdc;
    if (image && image->FilledInPlace() &&
        static_cast<int64_t>(image->Stride()) * image->Height() == static_cast<int64_t>(ctx->bmp_size))
        pool_ = std::make_unique<TFramePool>(ctx->source_hdc, ctx->width, ctx->height);
    thread_ = std::thread([this] { Execute(); });
}

TScreenThread::~TScreenThread() {
    Terminate();
    WaitFor();
    // While the device's connection is still open: the free images are detached
    // from the server; images still out in packets come back later.
    pool_.reset();
}

void TScreenThread::Terminate() {
    {
        std::lock_guard<std::mutex> lock(wake_lock_);
        terminated_.store(true);
    }
    wake_.notify_all();
}

void TScreenThread::WaitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TScreenThread::Pause(int64_t microseconds) {
    std::unique_lock<std::mutex> lock(wake_lock_);
    if (microseconds <= 0) {
        lock.unlock();
        std::this_thread::yield();
        return;
    }
    wake_.wait_for(lock, std::chrono::microseconds(microseconds), [this] { return terminated_.load(); });
}

void TScreenThread::Fail(int code, const char* message, const std::string& detail) {
    av_log(s_, AV_LOG_ERROR, "%s\n", message);
    if (!detail.empty())
        av_log(s_, AV_LOG_ERROR, "(%s)\n", detail.c_str());
    gdicapture_stop_capture(ctx, code);
}

void TScreenThread::FailGrab(const platform::IScreenGrab* source, const std::string& detail) {
    if (source->DisplayLost())
        Fail(AVERROR(EIO), kDisplayLost);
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
    finished_.store(true);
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

bool Overlap(const platform::TScreenRect& a, const platform::TScreenRect& b) {
    return int64_t{a.x} < int64_t{b.x} + b.width && int64_t{b.x} < int64_t{a.x} + a.width &&
           int64_t{a.y} < int64_t{b.y} + b.height && int64_t{b.y} < int64_t{a.y} + a.height;
}

struct TBufferUnref {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
using TBufferPtr = std::unique_ptr<AVBufferRef, TBufferUnref>;

}  // namespace

bool TScreenThread::CursorMoved(const platform::TPointerState& now, const platform::TScreenRect& region) const {
    const TDrawnCursor& was = drawn_cursor_;
    if (now.x == was.x && now.y == was.y && now.shape_changes == was.shape_changes)
        return false;
    // Where it was drawn, and where it would be drawn now: the old shape's box at
    // the new place, and room for a larger new shape.
    const platform::TScreenRect before{was.x - was.hot_x, was.y - was.hot_y, was.width, was.height};
    const int reach = std::max({was.width, was.height, kLargestCursor});
    const platform::TScreenRect after{now.x - reach, now.y - reach, 2 * reach, 2 * reach};
    return (was.drawn && Overlap(before, region)) || Overlap(after, region);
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
        gdicapture_set_flag(&ctx->time_start, clock_start_);
    gdicapture_append_packet_locked(ctx, node);
    return true;
}

void TScreenThread::CaptureLoop() {
    const AVRational rate = ctx->requested_framerate;
    const double period = static_cast<double>(rate.den) / rate.num;  // seconds
    int64_t period_us = std::llround(period * 1000000.0);
    if (period_us < 1)
        period_us = 1;  // a rate above a million frames a second still counts whole periods

    while (!terminated_.load() && !gdicapture_get_flag(&ctx->Started))
        Pause(10000);

    platform::IScreenGrab* source = ctx->source_hdc;
    platform::IScreenImage* image = ctx->window_hdc;
    if (!source->WatchChanges())
        av_log(s_, AV_LOG_VERBOSE, "every frame is grabbed: %s\n", source->LastError().c_str());
    // The payload of the last frame queued: what a repeat hands on again. Let go
    // of before a grab that replaces it, so the pool can reuse its image.
    TBufferPtr previous;
    int64_t last_grab = 0;           // av_gettime() of the last grab
    platform::TScreenRect last_region{};

    while (!terminated_.load() && !gdicapture_get_flag(&ctx->Stoped)) {
        int32_t* paused = ctx->Paused;
        if (paused && gdicapture_get_flag(paused) != 0) {
            Pause(10000);
            continue;
        }

        if (clock_start_ != 0) {
            bool cut_short = false;
            for (;;) {
                // time_frame counts millionths of a period: as a time it is
                // time_frame x den / num microseconds, computed exactly.
                const int64_t deadline = av_rescale_rnd(ctx->time_frame, rate.den, rate.num, AV_ROUND_NEAR_INF);
                const int64_t delay = deadline - av_gettime();
                if (delay > 0) {
                    if (terminated_.load() || gdicapture_get_flag(&ctx->Stoped)) {
                        cut_short = true;
                        break;
                    }
                    // To the microsecond: a sleep rounded down to whole
                    // milliseconds would spin on yield through the rest.
                    Pause(delay);
                    continue;
                }
                const int32_t lost = static_cast<int32_t>((-delay) / period_us);
                if (lost > 0) {
                    ctx->time_frame += static_cast<int64_t>(lost) * kPeriodUnits;
                    av_log(s_, AV_LOG_INFO,
                           "We lost %d frames. It might be caused by paused or bad performance or frame rate is too "
                           "high.\n",
                           lost);
                }
                ctx->time_frame += kPeriodUnits;
                break;
            }
            if (cut_short)
                break;
        }

        // Where the region lies now. A window's origin is looked up every frame,
        // since it may move.
        int grab_x = ctx->x_off;
        int grab_y = ctx->y_off;
        if (ctx->window_handle != 0) {
            platform::TScreenRect rect;
            if (!source->GetWindowRect(ctx->window_handle, ctx->client != 0, &rect)) {
                if (!gdicapture_get_flag(&ctx->Stoped))
                    FailGrab(source, source->LastError());
                return;
            }
            grab_x += rect.x;
            grab_y += rect.y;
        }
        const platform::TScreenRect region{grab_x, grab_y, ctx->width, ctx->height};

        // Grab or repeat. The display's report is taken at every frame, so that
        // what it lists is cleared before the grab that shows it.
        const bool reported = source->RegionChanged(region);
        const bool drawing_cursor = gdicapture_get_flag(&ctx->cursor) != 0;
        platform::TPointerState pointer;
        const bool have_pointer = drawing_cursor && source->GetPointerState(&pointer);
        const int64_t now = av_gettime();
        bool changed = reported || !previous || region.x != last_region.x || region.y != last_region.y ||
                       (drawing_cursor && (!have_pointer || CursorMoved(pointer, region)));
        // Unreported for a second: grab all the same, and compare.
        const bool verify = !changed && now - last_grab >= kGrabAtLeastEveryUs;
        if (!changed && !verify) {
            bool drop;
            {
                std::lock_guard<std::mutex> lock(*ctx->mutex);
                drop = gdicapture_should_drop(s_);
            }
            if (!drop && !QueueFrame(previous.get(), now - clock_start_, true))
                return;
            continue;
        }
        if (!verify)
            previous.reset();

        platform::IScreenImage* target = image;
        std::string pool_error;
        if (pool_) {
            target = pool_->Get(&pool_error);
            if (!target) {
                if (!gdicapture_get_flag(&ctx->Stoped))
                    FailGrab(source, pool_error);
                return;
            }
        }
        // Gives a pooled image back on every way out that does not queue it.
        auto give_back = [&] {
            if (pool_ && target)
                pool_->Put(target);
            target = nullptr;
        };

        if (!target->GrabScreen(grab_x, grab_y)) {
            const std::string detail = target->LastError().empty() ? source->LastError() : target->LastError();
            give_back();
            if (!gdicapture_get_flag(&ctx->Stoped))
                FailGrab(source, detail);
            return;
        }
        last_grab = now;
        last_region = region;

        // A frame is stamped with the time it was due (when the thread woke for
        // it), as a repeat is, not when the grab came back: a grab slowed by a busy
        // server would push the stamp into the next frame's slot, and the encoder
        // keeps one frame a slot. The first frame starts the grid, and the next is
        // due a period after it, not at once.
        int64_t timestamp;
        if (clock_start_ == 0) {
            clock_start_ = av_gettime();
            ctx->time_frame = av_rescale_rnd(clock_start_, rate.num, rate.den, AV_ROUND_NEAR_INF) + kPeriodUnits;
            timestamp = 0;
        } else {
            timestamp = now - clock_start_;
        }

        drawn_cursor_.drawn = false;
        if (drawing_cursor) {
            DrawCursor(target);
            drawn_cursor_.shape_changes = pointer.shape_changes;
        }

        // Only the drop decision and the append need the queue lock; the packet is
        // made (and, without SHM, the frame copied) while the reader may go on.
        bool drop;
        {
            std::lock_guard<std::mutex> lock(*ctx->mutex);
            drop = gdicapture_should_drop(s_);
        }
        if (verify && SamePicture(target, previous->data, ctx->bmp_size)) {
            give_back();
            if (!drop && !QueueFrame(previous.get(), timestamp, true))
                return;
            continue;
        }
        if (verify)
            av_log(s_, AV_LOG_DEBUG, "the display did not report a change the grab found\n");
        // A changed picture that is dropped must not be followed by repeats of
        // the one before it.
        previous.reset();
        if (drop) {
            give_back();
            continue;
        }
        if (pool_) {
            // The payload is the image the server just filled: no copy.
            previous.reset(pool_->Wrap(target, ctx->bmp_size));
            if (!previous) {
                give_back();
                Fail(AVERROR(ENOMEM), "av_new_packet() error");
                return;
            }
            target = nullptr;  // the buffer owns it now
        } else {
            AVBufferRef* payload = nullptr;
            if (ctx->bmp_size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE ||
                !(payload = av_buffer_alloc(static_cast<size_t>(ctx->bmp_size) + AV_INPUT_BUFFER_PADDING_SIZE))) {
                Fail(AVERROR(ENOMEM), "av_new_packet() error");
                return;
            }
            std::memset(payload->data + ctx->bmp_size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
            gdicapture_copy_frame(ctx, payload->data);
            previous.reset(payload);
        }
        if (!QueueFrame(previous.get(), timestamp, false))
            return;
    }
}

void TScreenThread::DrawCursor(platform::IScreenImage* image) {
    platform::IScreenGrab* source = ctx->source_hdc;
    platform::TCursorImage cursor;
    if (!source->GetCursorImage(&cursor)) {
        gdicapture_set_flag(&ctx->cursor, int32_t{0});
        av_log(s_, AV_LOG_ERROR, "Couldn not get cursor info: GetCursorInfo() error %li\n", static_cast<long>(EIO));
        av_log(s_, AV_LOG_ERROR, "(%s)\n", source->LastError().c_str());
        return;
    }
    drawn_cursor_ = TDrawnCursor{true, cursor.x, cursor.y, cursor.xhot, cursor.yhot, cursor.width, cursor.height,
                                 drawn_cursor_.shape_changes};
    int x = cursor.x - cursor.xhot;
    int y = cursor.y - cursor.yhot;
    if (ctx->window_handle != 0) {
        platform::TScreenRect rect;
        if (source->GetWindowRect(ctx->window_handle, ctx->client != 0, &rect)) {
            x -= rect.x;
            y -= rect.y;
        } else {
            gdicapture_set_flag(&ctx->cursor, int32_t{0});
            if (!gdicapture_get_flag(&ctx->Stoped))
                av_log(s_, AV_LOG_ERROR, "Could not draw icon: GetClientRect() or GetWindowRect() error %li\n",
                       static_cast<long>(EIO));
        }
    }
    x -= ctx->x_off;
    y -= ctx->y_off;
    if (!platform::BlendCursor(cursor, x, y, image->Pixels(), image->Width(), image->Height(), image->Stride(),
                               image->BitsPerPixel())) {
        gdicapture_set_flag(&ctx->cursor, int32_t{0});
        if (!gdicapture_get_flag(&ctx->Stoped))
            av_log(s_, AV_LOG_ERROR, "Could not draw icon: DrawIcon() error %li\n", static_cast<long>(EINVAL));
    }
}
