#pragma once
// What "nativeeq" and "nativehue" share: two values from -100 to 100, each in the
// filter's own storage or in a registered value cell; arguments, clamping, the
// report of changes, and a frame step that copies the planes a filter leaves
// alone. Each filter adds its names and the transform of its own planes.
#include <cstdint>

#include "encoder/LogClass.h"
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
// The init entry point of the filter of `kind`: a descriptor's init carries no
// data of its own, so each filter's kind is bound to it here, at compile time.
template <const TTwoValueKind& kind>
int TwoValueInitOf(encoder::NativeFilterContext* ctx, const char* args) {
    return TwoValueInit(ctx, &kind, args);
}
int TwoValueConfigInput(encoder::NativeFilterContext* ctx, const encoder::NativeFilterLink& inlink);
int TwoValueFilterFrame(encoder::NativeFilterContext* ctx, AVFrame* in);

// The two kinds: nativeeq's (vf_eq.cpp) and nativehue's (vf_hue.cpp).
extern const TTwoValueKind kEq;
extern const TTwoValueKind kHue;

// The formats both filters take (planar YUV with 8-bit samples), ending with AV_PIX_FMT_NONE.
extern const AVPixelFormat kTwoValuePixelFormats[];

// One filter of the pair as the registry takes it: its log class and its
// descriptor, both under `name`, with the pair's shared steps. `init` is the
// filter's TwoValueInitOf. Not copyable: the descriptor points at the class.
struct TTwoValueFilter {
    constexpr TTwoValueFilter(const char* name, const char* description,
                              int (*init)(encoder::NativeFilterContext* ctx, const char* args))
        : logClass(encoder::MakeAVClass(name, AV_CLASS_CATEGORY_FILTER)),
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
