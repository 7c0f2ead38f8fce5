#pragma once
// The sound levels in one line of text, for the tray hint: each input's description
// and its level ("-12 dB", or "silent" / "lost" in place of a figure), joined by " · ".
#include <string>

#include "recording/RecordingControl.h"

namespace recording {

// "Headset -12 dB · Monitor of Desktop Sound silent"; "" without inputs.
std::string SoundLevelsText(const TSoundLevelsView& levels);

}  // namespace recording
