#include "recording/Countdown.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace recording {

int ParseDelayedTime(const std::string& delayedTime) {
    // A whole decimal integer with an optional sign, nothing else around it.
    const char* text = delayedTime.c_str();
    if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return 10;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < INT_MIN || value > INT_MAX) return 10;
    return static_cast<int>(value);
}

}  // namespace recording
