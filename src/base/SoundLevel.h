#pragma once
// The loudness of a stretch of sound as a level meter shows it: the largest sample
// magnitude, as a share of full scale (0 silent .. 1 full scale), and that share in
// decibels relative to full scale. Interleaved channels are simply more samples.
#include <cstddef>
#include <cstdint>

namespace base {

float PeakOfS16(const int16_t* samples, size_t count);
// Unsigned 8-bit sound is centred on 128.
float PeakOfU8(const uint8_t* samples, size_t count);
float PeakOfFloat(const float* samples, size_t count);

// 20·log10(peak); 0 gives minus infinity (callers show that as "silent").
double PeakToDbfs(float peak);

}  // namespace base
