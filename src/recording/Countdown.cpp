/*
 * Reads the countdown's starting value from text; 0 is kept, so the first CountdownTick already
 * starts recording.
 */
#include "recording/Countdown.h"

#include <climits>

#include "base/Text.h"

namespace recording {

int ParseDelayedTime(const std::string& delayedTime) {
    return static_cast<int>(base::ParseInteger(delayedTime, INT_MIN, INT_MAX).value_or(10));
}

}  // namespace recording
