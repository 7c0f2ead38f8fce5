// Cost of one captured frame: the screen grab alone (MIT-SHM under X11) against the device's whole
// producer path (grab, packet allocation, copy into the packet, append under the
// queue lock) plus the reader taking it out again. Needs a display: run it under
// scripts/test-env.sh. Sizes: 1920x1080 and 640x480.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "capture/FramePool.h"
#include "capture/GDICapture.h"
#include "platform/Platform.h"

namespace {

void ShmGrabAlone(benchmark::State& state) {
    std::string error;
    const std::unique_ptr<platform::IScreenGrab> grab = platform::MakeScreenGrab(nullptr, &error);
    const std::unique_ptr<platform::IScreenImage> image =
        grab ? grab->MakeImage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 0, &error) : nullptr;
    if (!image) {
        state.SkipWithError("no X display with SHM (run under scripts/test-env.sh)");
        return;
    }
    for (auto _ : state) {
        if (!image->GrabScreen(0, 0)) {
            state.SkipWithError("grab failed");
            break;
        }
        benchmark::DoNotOptimize(image->Pixels()[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image->SizeInBytes()));
}

// The device's per-frame path with its own record, as the screen thread and the
// reader run it, minus the pacing wait. zero_copy: the SHM image becomes the
// packet (the device's path on a server with SHM); otherwise the fallback path
// that copies the one image into a fresh packet.
void GrabIntoPacket(benchmark::State& state, bool zero_copy) {
    AVFormatContext* s = avformat_alloc_context();
    auto* ctx = static_cast<Tgdi_capture*>(av_mallocz(sizeof(Tgdi_capture)));
    s->priv_data = ctx;
    ctx->s = s;
    s->flags |= AVFMT_FLAG_NONBLOCK;
    ctx->Started = 1;
    ctx->mutex = new std::mutex();
    ctx->event = new TManualResetEvent();
    ctx->width = static_cast<int>(state.range(0));
    ctx->height = static_cast<int>(state.range(1));
    std::string error;
    ctx->source_hdc = platform::MakeScreenGrab(nullptr, &error).release();
    if (ctx->source_hdc)
        ctx->window_hdc = ctx->source_hdc->MakeImage(ctx->width, ctx->height, 0, &error).release();
    if (!ctx->window_hdc) {
        state.SkipWithError("no X display with SHM (run under scripts/test-env.sh)");
    } else {
        ctx->hbmp = ctx->window_hdc->Pixels();
        ctx->bpp = ctx->source_hdc->BitsPerPixel();
        ctx->bmp_size = ctx->width * ctx->height * (ctx->bpp / 8);
        AVPacket* pkt = av_packet_alloc();
        TFramePool pool(ctx->source_hdc, ctx->width, ctx->height);
        for (auto _ : state) {
            platform::IScreenImage* target = zero_copy ? pool.Get(&error) : ctx->window_hdc;
            if (!target || !target->GrabScreen(0, 0)) {
                state.SkipWithError("grab failed");
                break;
            }
            {
                std::lock_guard<std::mutex> lock(*ctx->mutex);
                auto* node = static_cast<TPacketListNode*>(av_mallocz(sizeof(TPacketListNode)));
                if (zero_copy) {
                    node->pkt.buf = pool.Wrap(target, ctx->bmp_size);
                    node->pkt.data = node->pkt.buf->data;
                    node->pkt.size = ctx->bmp_size;
                } else {
                    av_new_packet(&node->pkt, ctx->bmp_size);
                    gdicapture_copy_frame(ctx, node->pkt.data);
                }
                gdicapture_append_packet_locked(ctx, node);
            }
            gdicapture_read_packet(s, pkt);
            benchmark::DoNotOptimize(pkt->data[0]);
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        pool.Close();
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ctx->bmp_size);
    }
    gdicapture_release(s);
    av_free(ctx);
    s->priv_data = nullptr;
    avformat_free_context(s);
}

}  // namespace

BENCHMARK(ShmGrabAlone)->Args({1920, 1080})->Args({640, 480})->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_CAPTURE(GrabIntoPacket, zero_copy, true)
    ->Args({1920, 1080})
    ->Args({640, 480})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(GrabIntoPacket, copy, false)
    ->Args({1920, 1080})
    ->Args({640, 480})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

BENCHMARK_MAIN();
