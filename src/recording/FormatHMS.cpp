/*
 * Turns a count of seconds into clock text.
 */
#include "recording/FormatHMS.h"

#include <cstdio>

namespace recording {

std::string FormatHMS(int64_t seconds) {
    char text[64];
    // Only hours never wrap: 3725 gives 01:02:05, and 360000 gives 100:00:00.
    std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>((seconds / 60) % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace recording
