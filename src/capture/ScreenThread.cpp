#include "capture/ScreenThread.h"

#include <cerrno>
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
#include "platform/ScreenGrab.h"

namespace {
constexpr int64_t kPeriodUnits = 1000000;  // time_frame steps in millionths of a period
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

    while (!terminated_.load() && !gdicapture_get_flag(&ctx->Stoped)) {
        int32_t* paused = ctx->Paused;
        if (paused && gdicapture_get_flag(paused) != 0) {
            Pause(10000);
            continue;
        }

        if (gdicapture_get_flag(&ctx->time_start) != 0) {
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
                    Pause(delay / 1000 * 1000);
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

        // Grab. A window's origin is looked up every frame, since it may move.
        int grab_x = ctx->x_off;
        int grab_y = ctx->y_off;
        bool grabbed = true;
        if (ctx->window_handle != 0) {
            platform::TScreenRect rect;
            grabbed = source->GetWindowRect(ctx->window_handle, ctx->client != 0, &rect);
            grab_x += rect.x;
            grab_y += rect.y;
        }
        if (grabbed)
            grabbed = target->GrabScreen(grab_x, grab_y);
        if (!grabbed) {
            const std::string detail = target->LastError().empty() ? source->LastError() : target->LastError();
            give_back();
            if (!gdicapture_get_flag(&ctx->Stoped))
                FailGrab(source, detail);
            return;
        }

        int64_t timestamp;
        if (gdicapture_get_flag(&ctx->time_start) == 0) {
            const int64_t now = av_gettime();
            ctx->time_frame = av_rescale_rnd(now, rate.num, rate.den, AV_ROUND_NEAR_INF);
            gdicapture_set_flag(&ctx->time_start, now);
            timestamp = 0;
        } else {
            timestamp = av_gettime() - ctx->time_start;
        }

        if (gdicapture_get_flag(&ctx->cursor))
            DrawCursor(target);

        // Only the drop decision and the append need the queue lock; the packet is
        // made (and, without SHM, the frame copied) while the reader may go on.
        bool drop;
        {
            std::lock_guard<std::mutex> lock(*ctx->mutex);
            drop = gdicapture_should_drop(s_);
        }
        if (drop) {
            give_back();
            continue;
        }
        auto* node = static_cast<TPacketListNode*>(av_mallocz(sizeof(TPacketListNode)));
        if (!node) {
            give_back();
            Fail(AVERROR(ENOMEM), "av_mallocz() error");
            return;
        }
        if (pool_) {
            // The payload is the image the server just filled: no copy.
            AVBufferRef* buffer = pool_->Wrap(target, ctx->bmp_size);
            if (!buffer) {
                av_free(node);
                give_back();
                Fail(AVERROR(ENOMEM), "av_new_packet() error");
                return;
            }
            target = nullptr;  // the packet owns it now
            node->pkt.buf = buffer;
            node->pkt.data = buffer->data;
            node->pkt.size = ctx->bmp_size;
            node->pkt.dts = AV_NOPTS_VALUE;
            node->pkt.pos = -1;
            node->pkt.time_base = AVRational{0, 1};
        } else {
            if (av_new_packet(&node->pkt, ctx->bmp_size) < 0) {
                av_free(node);
                Fail(AVERROR(ENOMEM), "av_new_packet() error");
                return;
            }
            gdicapture_copy_frame(ctx, node->pkt.data);
        }
        node->pkt.stream_index = ctx->screen_st_idx;
        node->pkt.pts = timestamp;
        std::lock_guard<std::mutex> lock(*ctx->mutex);
        gdicapture_append_packet_locked(ctx, node);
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
