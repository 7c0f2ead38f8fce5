#pragma once
// What the user is told about the sound server's sources, in one place: the
// capture device, the command line and the preferences all name them alike.
#include <string>
#include <vector>

#include "platform/AudioInput.h"

namespace platform {

// no sound source "X"; the sound server has: a (A), b (B)
// (each known source by its name, its description in brackets).
std::string UnknownSourceText(const std::string& name, const std::vector<TAudioSourceInfo>& known);

// The source of exactly that name, or null.
const TAudioSourceInfo* FindSource(const std::vector<TAudioSourceInfo>& known, const std::string& name);

}  // namespace platform
