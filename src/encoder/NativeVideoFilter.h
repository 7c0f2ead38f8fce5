#pragma once
// Video filters of the program's own. FFmpeg 5.1 keeps the pads and callbacks of
// an AVFilter in private headers, so a program cannot add a filter to
// libavfilter. A filter of ours is described instead by the table below, shaped
// like AVFilter (a private context with its AVClass, init, input configuration,
// one callback per frame), and the "-vf" stage (VideoFilterChain.h) runs it on
// AVFrames between the libavfilter graphs of the chain.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace encoder {

struct NativeFilterContext;

// The pictures that reach a filter's input.
struct NativeFilterLink {
    int w = 0;
    int h = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVRational time_base{0, 1};
    AVRational sample_aspect_ratio{1, 1};
};

struct NativeVideoFilter {
    const char* name;
    const char* description;
    const char* input_pad;   // the one video input ...
    const char* output_pad;  // ... and the one video output
    // The private context: priv_size zeroed bytes whose first member is the
    // AVClass*, set to priv_class, so the filter can log with it.
    const AVClass* priv_class;
    int priv_size;
    // The input formats the filter takes, ending with AV_PIX_FMT_NONE; the stage
    // converts any other format into one of them first.
    const AVPixelFormat* pix_fmts;
    // Arguments as written after "name=" (null without); negative fails the chain.
    int (*init)(NativeFilterContext* ctx, const char* args);
    void (*uninit)(NativeFilterContext* ctx);  // may be null
    int (*config_input)(NativeFilterContext* ctx, const NativeFilterLink& inlink);
    // Owns `in` from the call on; hands its result on through the stage's
    // filter_frame (FilterStageEntryPoints). Negative AVERROR on failure.
    int (*filter_frame)(NativeFilterContext* ctx, AVFrame* in);
};

struct NativeFilterContext {
    const AVClass* av_class;  // log lines name the filter
    const NativeVideoFilter* filter;
    void* priv;
    NativeFilterLink inlink;  // set before config_input
    void* stage;              // the stage's own, for its entry points
};

// What the stage offers a filter while a frame passes, in the roles that
// libavfilter's internal ff_get_video_buffer and ff_filter_frame play there.
struct FilterStageEntryPoints {
    // A writable frame of the input's format; null when out of memory.
    AVFrame* (*get_video_buffer)(NativeFilterContext* ctx, int w, int h);
    // Passes `out` on (the stage owns it from the call on).
    int (*filter_frame)(NativeFilterContext* ctx, AVFrame* out);
};

// The stage works on the FFmpeg libraries' frames, so its entry points exist
// only once TFFEncoder::LoadAVLib has found the libraries usable; null before.
// Thread-safe.
const FilterStageEntryPoints* GetFilterStageEntryPoints();
// Called by LoadAVLib on success.
void EnableFilterStage();

}  // namespace encoder
