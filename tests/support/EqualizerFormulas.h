#pragma once
// The two transforms of the extra filters, written out here from their formulas,
// so that tests check the filters against a second, independent reading.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace equalizer {

// "nativeeq": one luma sample.
inline int Luma(int in, int brightness, int contrast) {
    const int64_t c = (contrast + 100) * int64_t{65536} / 100;
    const int64_t b = (brightness + 100) * int64_t{511} / 200 - 128 - (c >> 9);
    const int64_t out = int64_t{static_cast<uint32_t>(in * c) >> 16} + b;
    return static_cast<int>(std::clamp<int64_t>(out, 0, 255));
}

// "nativehue": one pair of chroma samples (U, V).
inline std::pair<int, int> Chroma(int u, int v, int hue, int saturation) {
    const double angle = hue * std::numbers::pi / 100;
    const double factor = (saturation + 100) / 100.0;
    const int64_t s = static_cast<int64_t>(std::floor(std::sin(angle) * 65536 * factor + 0.5));
    const int64_t k = static_cast<int64_t>(std::floor(std::cos(angle) * 65536 * factor + 0.5));
    const int64_t du = u - 128, dv = v - 128;
    auto level = [](int64_t x) { return static_cast<int>(std::clamp<int64_t>((x + 8421376) >> 16, 0, 255)); };
    return {level(k * du - s * dv), level(s * du + k * dv)};
}

}  // namespace equalizer
