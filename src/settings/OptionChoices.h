#pragma once
// The texts the settings dialog offers for each choice field, and the rules by
// which it shows a stored value and writes it back. Kept apart from the dialog so
// the rules can be checked without a window.
#include <string>
#include <vector>

namespace choices {

const std::vector<std::string>& ImgFormats();      // "PNG", "JPG"
const std::vector<std::string>& VideoSizes();      // "Full Size", "320x240", ... "1920x1200"
const std::vector<std::string>& VideoFormats();    // "MP4"
const std::vector<std::string>& Qualities();       // "Low Quality", "Normal Quality", "Best Quality"
const std::vector<std::string>& AudioFormats();    // "MP3", "AC3"
const std::vector<std::string>& AudioChannels();   // "1(Mono)", "2(Stereo)"
const std::vector<std::string>& Presets();         // "Default", "YouTube(360P)", ... "PowerPoint"
const std::vector<std::string>& LogoPositions();   // "Top Left Corner", ... "Bottom Right Corner"

// The index of the item equal to value without regard to case, or -1.
int FindChoice(const std::vector<std::string>& items, const std::string& value);

// A flag shows ticked when it is "1" (blanks were trimmed at load).
bool FlagTicked(const std::string& value);
// What a box writes back: exactly "1" or "0".
inline const char* FlagText(bool ticked) { return ticked ? "1" : "0"; }

}  // namespace choices
