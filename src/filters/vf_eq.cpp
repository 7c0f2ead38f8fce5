// "nativeeq": brightness and contrast of the luma plane, in integer arithmetic.
#include <algorithm>

#include "filters/TwoValueFilter.h"

namespace filters {
namespace {

// out = ((in * C) >> 16) + B with C = (k + 100) * 65536 / 100 and
// B = (b + 100) * 511 / 200 - 128 - C / 512, kept in a table for the current values.
void PrepareEq(TTwoValueContext* s) {
    const int32_t brightness = s->reported[0];
    const int32_t contrast = s->reported[1];
    const uint32_t c = static_cast<uint32_t>((contrast + 100) * 65536 / 100);
    const int32_t b = (brightness + 100) * 511 / 200 - 128 - static_cast<int32_t>(c >> 9);
    for (uint32_t in = 0; in < 256; ++in) {
        const int32_t out = static_cast<int32_t>((in * c) >> 16) + b;
        s->lut[in] = static_cast<uint8_t>(std::clamp(out, 0, 255));
    }
}

void TransformLuma(const TTwoValueContext* s, AVFrame* out, const AVFrame* in) {
    for (int y = 0; y < in->height; ++y) {
        const uint8_t* src = in->data[0] + static_cast<ptrdiff_t>(y) * in->linesize[0];
        uint8_t* dst = out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0];
        for (int x = 0; x < in->width; ++x) dst[x] = s->lut[src[x]];
    }
}

}  // namespace

const TTwoValueKind kEq = {{"brightness", "contrast"}, {true, false, false}, PrepareEq, TransformLuma};

}  // namespace filters
