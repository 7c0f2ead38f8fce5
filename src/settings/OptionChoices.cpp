#include "settings/OptionChoices.h"

#include "base/Text.h"
#include "settings/IniFile.h"

namespace choices {

const std::vector<std::string>& ImgFormats() {
    static const std::vector<std::string> items = {"PNG", "JPG"};
    return items;
}
const std::vector<std::string>& VideoSizes() {
    static const std::vector<std::string> items = {"Full Size", "320x240",  "480x360",   "640x360",
                                                   "640x480",   "800x480",  "800x600",   "1024x768",
                                                   "1280x720",  "1920x1080", "1920x1200"};
    return items;
}
const std::vector<std::string>& VideoFormats() {
    static const std::vector<std::string> items = {"MP4"};
    return items;
}
const std::vector<std::string>& Qualities() {
    static const std::vector<std::string> items = {"Low Quality", "Normal Quality", "Best Quality"};
    return items;
}
const std::vector<std::string>& AudioFormats() {
    static const std::vector<std::string> items = {"MP3", "AC3"};
    return items;
}
const std::vector<std::string>& AudioChannels() {
    static const std::vector<std::string> items = {"1(Mono)", "2(Stereo)"};
    return items;
}
const std::vector<std::string>& Presets() {
    static const std::vector<std::string> items = {"Default", "YouTube(360P)", "YouTube(480P)", "YouTube(720P)",
                                                   "iPad",    "iPhone",        "PowerPoint"};
    return items;
}
const std::vector<std::string>& LogoPositions() {
    static const std::vector<std::string> items = {"Top Left Corner", "Top Right Corner", "Bottom Left Corner",
                                                   "Bottom Right Corner"};
    return items;
}

int FindChoice(const std::vector<std::string>& items, const std::string& value) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (base::SameText(items[i], value)) return static_cast<int>(i);
    return -1;
}

bool FlagTicked(const std::string& value) { return value == "1"; }

}  // namespace choices
