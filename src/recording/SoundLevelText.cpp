#include "recording/SoundLevelText.h"

#include <cmath>

#include "base/SoundLevel.h"

namespace recording {
namespace {

// A whole number of decibels below full scale, or the word for no figure at all.
std::string LevelWord(const TSoundLevelsView::Input& input) {
    if (input.lost) return "lost";
    const double dbfs = base::PeakToDbfs(input.peak);
    if (input.silent || !std::isfinite(dbfs)) return "silent";
    // lround of -0.4 is 0, so a full-scale peak reads "0 dB", never "-0 dB".
    return std::to_string(std::lround(dbfs)) + " dB";
}

}  // namespace

std::string SoundLevelsText(const TSoundLevelsView& levels) {
    std::string text;
    for (const TSoundLevelsView::Input& input : levels.inputs) {
        if (!text.empty()) text += " \u00b7 ";
        text += input.description + " " + LevelWord(input);
    }
    return text;
}

}  // namespace recording
