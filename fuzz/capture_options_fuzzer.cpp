// The capture device's input name and its video and audio options, on a zeroed
// device record with the option defaults applied, as FFmpeg prepares it; no display
// or sound server is opened.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "capture/GDICapture.h"
#include "capture/GDICaptureAudio.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    AVFormatContext* s = avformat_alloc_context();
    if (!s) return 0;
    auto* ctx = static_cast<Tgdi_capture*>(av_mallocz(sizeof(Tgdi_capture)));
    ctx->class_ = &gdicapture_class;
    av_opt_set_defaults(ctx);
    ctx->s = s;
    s->iformat = &gdicapture_format;
    s->priv_data = ctx;

    // As the encoder hands them on: a string per option, which FFmpeg may refuse.
    static const char* const names[] = {"video_size", "framerate",  "capture_offset", "capture_flags",
                                        "sample_rate", "channels", "sample_fmt",     "wavebufsize"};
    for (const char* name : names)
        if (input.ConsumeBool()) av_opt_set(ctx, name, input.ConsumeRandomLengthString(40).c_str(), 0);
    const int originX = input.ConsumeIntegral<int>();
    const int originY = input.ConsumeIntegral<int>();
    const int virtualWidth = input.ConsumeIntegral<int>();
    const int virtualHeight = input.ConsumeIntegral<int>();
    const std::string filename = input.ConsumeRemainingBytesAsString();

    if (gdicapture_parse_filename(s, ctx, filename.c_str()) == 0 && gdicapture_parse_video_options(s, ctx) == 0) {
        ctx->width = ctx->requested_width;
        ctx->height = ctx->requested_height;
        if (gdicapture_region_on_screen(ctx, originX, originY, virtualWidth, virtualHeight) &&
            (ctx->width < 1 || ctx->height < 1))
            std::abort();
    }
    gdicapture_parse_audio_options(s);

    av_opt_free(ctx);
    av_free(ctx);
    s->priv_data = nullptr;
    s->iformat = nullptr;
    avformat_free_context(s);
    return 0;
}
