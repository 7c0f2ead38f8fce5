#pragma once
#include <cstdint>
#include <string>

namespace recording {

// Seconds as "%.2d:%.2d:%.2d": hours = s div 3600 (may have more than two digits),
// minutes = (s div 60) mod 60, seconds = s mod 60.
std::string FormatHMS(int64_t seconds);

}  // namespace recording
