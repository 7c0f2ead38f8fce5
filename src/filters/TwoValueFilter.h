#pragma once
// What "nativeeq" and "nativehue" share: two values from -100 to 100, each in the
// filter's own storage or in a registered value cell; arguments, clamping, the
// report of changes, and a frame step that copies the planes a filter leaves
// alone. Each filter adds its names and the transform of its own planes.
#include <cstdint>

#include "encoder/NativeVideoFilter.h"

namespace filters {

struct TTwoValueContext;

// What makes one filter of the pair.
struct TTwoValueKind {
    const char* names[2];  // "brightness", "contrast"
    bool planes[3];        // the planes the transform writes (luma, U, V)
    // Recomputes what the transform needs after the values changed.
    void (*prepare)(TTwoValueContext* s);
    // Writes the filter's planes of `out` from `in`.
    void (*transform)(const TTwoValueContext* s, AVFrame* out, const AVFrame* in);
};

struct TTwoValueContext {
    const AVClass* av_class;
    const TTwoValueKind* kind;
    int64_t address[2];   // registered value cells to read from; 0 = own storage
    int32_t value[2];     // own storage
    int32_t reported[2];  // values last reported (and prepared for)
    int hsub, vsub;       // chroma subsampling shifts of the input
    bool process;         // a transform is chosen: a value is non-zero or comes from a cell
    // The transforms' tables for the reported values.
    uint8_t lut[256];
    int32_t sinFactor, cosFactor;
};

int TwoValueInit(encoder::NativeFilterContext* ctx, const TTwoValueKind* kind, const char* args);
int TwoValueConfigInput(encoder::NativeFilterContext* ctx, const encoder::NativeFilterLink& inlink);
int TwoValueFilterFrame(encoder::NativeFilterContext* ctx, AVFrame* in);

// The formats both filters take (planar YUV with 8-bit samples), ending with AV_PIX_FMT_NONE.
extern const AVPixelFormat kTwoValuePixelFormats[];

// One filter of the pair as the registry takes it: its log class and its
// descriptor, both under `name`, with the pair's shared steps. `init` hands the
// filter's kind to TwoValueInit. Not copyable: the descriptor points at the class.
struct TTwoValueFilter {
    constexpr TTwoValueFilter(const char* name, const char* description,
                              int (*init)(encoder::NativeFilterContext* ctx, const char* args))
        : logClass{
              .class_name = name,
              .item_name = av_default_item_name,
              .option = nullptr,
              .version = LIBAVUTIL_VERSION_INT,
              .log_level_offset_offset = 0,
              .parent_log_context_offset = 0,
              .category = AV_CLASS_CATEGORY_FILTER,
              .get_category = nullptr,
              .query_ranges = nullptr,
              .child_next = nullptr,
              .child_class_iterate = nullptr,
          },
          descriptor{
              .name = name,
              .description = description,
              .input_pad = "default",
              .output_pad = "default",
              .priv_class = &logClass,
              .priv_size = sizeof(TTwoValueContext),
              .pix_fmts = kTwoValuePixelFormats,
              .init = init,
              .uninit = nullptr,
              .config_input = TwoValueConfigInput,
              .filter_frame = TwoValueFilterFrame,
          } {}
    TTwoValueFilter(const TTwoValueFilter&) = delete;
    TTwoValueFilter& operator=(const TTwoValueFilter&) = delete;

    AVClass logClass;
    encoder::NativeVideoFilter descriptor;
};

// Puts the filter into the encoder's registry when its filter stage exists.
bool RegisterTwoValueFilter(const TTwoValueFilter& filter, bool quiet);

}  // namespace filters
