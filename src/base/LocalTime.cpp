/*
 * Fills a local struct through localtime_r, so threads share no static buffer.
 */
#include "base/LocalTime.h"

namespace base {

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace base
