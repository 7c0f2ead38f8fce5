#pragma once
// The wall clock as file names and the timestamp overlay show it.
#include <ctime>

namespace base {

// The current time broken down in the local time zone.
std::tm LocalTimeNow();

}  // namespace base
