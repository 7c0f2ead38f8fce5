// The hotkey texts and their 16-bit shortcut values, and the rules by which the
// settings dialog shows a stored choice or flag and writes it back.
#include <gtest/gtest.h>

#include "settings/OptionChoices.h"
#include "settings/ShortCut.h"

namespace {

using namespace shortcut;

TEST(ShortCut, TextAndValueBothWays) {
    const struct {
        const char* text;
        uint16_t value;
    } cases[] = {
        {"Ctrl+F5", 16500},          {"Ctrl+F6", 16501},          {"Ctrl+F7", 16502},
        {"F5", 0x74},                {"Shift+Ctrl+Alt+F24", 0xE000 | 0x87},
        {"Ctrl+A", 0x4000 | 'A'},    {"Alt+7", 0x8000 | '7'},     {"Ctrl+Space", 0x4020},
        {"Ctrl+PgUp", 0x4021},       {"Ctrl+Num 5", 0x4065},      {"Ctrl+Num +", 0x406B},
        {"Shift+Del", 0x202E},       {"Ctrl+-", 0x40BD},          {"Ctrl+Enter", 0x400D},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToShortCut(c.text), c.value) << c.text;
        EXPECT_EQ(ShortCutToText(c.value), c.text) << c.value;
    }
}

TEST(ShortCut, ReadingIgnoresCaseAndPrefixOrder) {
    EXPECT_EQ(TextToShortCut("ctrl+f5"), 16500);
    EXPECT_EQ(TextToShortCut("CTRL+pgup"), 0x4021);
    EXPECT_EQ(TextToShortCut("Alt+Shift+X"), 0xA000 | 'X');
}

TEST(ShortCut, InvalidTextsAreNoKey) {
    for (const char* text : {"", "Ctrl+", "Ctrl", "Ctrl+F25", "Ctrl+F5 ", "Meta+F5", "Ctrl+Foo", "F5+Ctrl", "+"})
        EXPECT_EQ(TextToShortCut(text), 0) << '"' << text << '"';
    EXPECT_EQ(ShortCutToText(0), "");
    EXPECT_EQ(ShortCutToText(kScCtrl), "") << "modifiers without a key";
}

TEST(ShortCut, OnlyCtrlCombinations) {
    for (uint16_t mods : {0, 0x2000, 0x4000, 0x8000, 0x6000, 0xA000, 0xC000, 0xE000})
        EXPECT_EQ(CtrlOnly(static_cast<uint16_t>(mods | kVK_F5)), 16500) << mods;
    EXPECT_EQ(CtrlOnly(0), 0);
}

TEST(OptionChoices, CaseInsensitiveMatchAndFlags) {
    EXPECT_EQ(choices::FindChoice(choices::AudioFormats(), "mp3"), 0);
    EXPECT_EQ(choices::FindChoice(choices::Presets(), "youtube(720p)"), 3);
    EXPECT_EQ(choices::FindChoice(choices::VideoSizes(), "1920X1080"), 9);
    EXPECT_EQ(choices::FindChoice(choices::ImgFormats(), "gif"), -1);
    EXPECT_EQ(choices::FindChoice(choices::Qualities(), ""), -1);
    EXPECT_TRUE(choices::FlagTicked("1"));
    for (const char* off : {"", "0", "true", "01"}) EXPECT_FALSE(choices::FlagTicked(off)) << off;
}

}  // namespace
