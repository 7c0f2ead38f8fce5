#include "base/SoundLevel.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace base {

float PeakOfS16(const int16_t* samples, size_t count) {
    int largest = 0;
    for (size_t i = 0; i < count; ++i) {
        const int magnitude = std::abs(static_cast<int>(samples[i]));
        if (magnitude > largest) largest = magnitude;
    }
    // -32768 is full scale: divide by it, not by 32767, so the scale is one for both signs.
    return static_cast<float>(largest) / 32768.0f;
}

float PeakOfU8(const uint8_t* samples, size_t count) {
    int largest = 0;
    for (size_t i = 0; i < count; ++i) {
        const int magnitude = std::abs(static_cast<int>(samples[i]) - 128);
        if (magnitude > largest) largest = magnitude;
    }
    return static_cast<float>(largest) / 128.0f;
}

float PeakOfFloat(const float* samples, size_t count) {
    float largest = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        // A NaN compares false and so never becomes the peak.
        if (magnitude > largest) largest = magnitude;
    }
    return largest;
}

double PeakToDbfs(float peak) {
    if (!(peak > 0.0f)) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(static_cast<double>(peak));
}

}  // namespace base
