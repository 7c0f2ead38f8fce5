// The sound levels as the tray hint words them: each input's description and its
// level in whole decibels below full scale, or "silent" / "lost" instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording/SoundLevelText.h"

namespace {

using TInput = recording::TSoundLevelsView::Input;

}  // namespace

TEST(SoundLevelsText, NamesEachInputWithItsLevel) {
    const struct {
        std::vector<TInput> inputs;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{{"Headset", 0.25f, false, false}}, "Headset -12 dB"},
        {{{"Full", 1.0f, false, false}}, "Full 0 dB"},
        {{{"Nearly full", 0.97f, false, false}}, "Nearly full 0 dB"},
        {{{"Quiet", 0.001f, false, false}}, "Quiet -60 dB"},
        {{{"Nothing yet", 0.0f, false, false}}, "Nothing yet silent"},
        {{{"Judged silent", 0.0f, true, false}}, "Judged silent silent"},
        {{{"Headset", 0.25f, false, false}, {"Monitor of Desktop Sound", 0.0f, true, false}},
         "Headset -12 dB \u00b7 Monitor of Desktop Sound silent"},
        // A lost input is lost, whatever its last block said.
        {{{"Mic", 0.5f, false, false}, {"USB Headset", 0.5f, true, true}}, "Mic -6 dB \u00b7 USB Headset lost"},
    };
    for (const auto& c : cases) {
        recording::TSoundLevelsView view;
        view.inputs = c.inputs;
        EXPECT_EQ(recording::SoundLevelsText(view), c.text);
    }
}
