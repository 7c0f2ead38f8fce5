#pragma once
// What a report says about the system it was recorded on.
#include <string>

namespace steps {

// The distribution's name from an os-release file: PRETTY_NAME, else NAME and
// VERSION, else "Linux (distribution unknown)". Quotes and escapes as the
// os-release format allows.
std::string DistributionName(const std::string& osReleasePath = "/etc/os-release");

}  // namespace steps
