// "nativehue": hue and saturation of both chroma planes, rotated and scaled
// together in 16.16 fixed point.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "filters/TwoValueFilter.h"

namespace filters {
namespace {

// S = floor(sin(h * pi / 100) * 65536 * (s + 100) / 100 + 0.5), K likewise with cos.
void PrepareHue(TTwoValueContext* s) {
    const double angle = s->reported[0] * std::numbers::pi / 100;
    const double factor = (s->reported[1] + 100) / 100.0;
    s->sinFactor = static_cast<int32_t>(std::floor(std::sin(angle) * 65536 * factor + 0.5));
    s->cosFactor = static_cast<int32_t>(std::floor(std::cos(angle) * 65536 * factor + 0.5));
}

// U' = (K u - S v + 128 * 65536 + 32768) >> 16, V' = (S u + K v + ...) >> 16 with
// u = U - 128 and v = V - 128: the rounding offset and the return to 128 in one term.
void TransformChroma(const TTwoValueContext* s, AVFrame* out, const AVFrame* in) {
    constexpr int32_t kOffset = 8421376;
    const int32_t sn = s->sinFactor;
    const int32_t cs = s->cosFactor;
    const int width = AV_CEIL_RSHIFT(in->width, s->hsub);
    const int height = AV_CEIL_RSHIFT(in->height, s->vsub);
    for (int y = 0; y < height; ++y) {
        const uint8_t* srcU = in->data[1] + static_cast<ptrdiff_t>(y) * in->linesize[1];
        const uint8_t* srcV = in->data[2] + static_cast<ptrdiff_t>(y) * in->linesize[2];
        uint8_t* dstU = out->data[1] + static_cast<ptrdiff_t>(y) * out->linesize[1];
        uint8_t* dstV = out->data[2] + static_cast<ptrdiff_t>(y) * out->linesize[2];
        for (int x = 0; x < width; ++x) {
            const int32_t u = srcU[x] - 128;
            const int32_t v = srcV[x] - 128;
            dstU[x] = static_cast<uint8_t>(std::clamp((cs * u - sn * v + kOffset) >> 16, 0, 255));
            dstV[x] = static_cast<uint8_t>(std::clamp((sn * u + cs * v + kOffset) >> 16, 0, 255));
        }
    }
}

}  // namespace

const TTwoValueKind kHue = {{"hue", "saturation"}, {false, true, true}, PrepareHue, TransformChroma};

}  // namespace filters
