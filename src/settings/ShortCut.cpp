/*
 * Converts between hotkey texts and 16-bit shortcut values. KeyName is the single source of key
 * names: ShortCutToText calls it directly, and TextToShortCut searches it for a match, so a name
 * added there works both ways.
 */
#include "settings/ShortCut.h"

#include <array>
#include <string_view>

#include "base/Text.h"
#include "settings/IniFile.h"

namespace shortcut {

namespace {

struct TNamedKey {
    unsigned vk;
    const char* name;
};

// Keys with a name of their own; letters, digits and F1..F24 are computed.
constexpr std::array<TNamedKey, 37> kNamedKeys = {{
    {0x08, "BkSp"},   {0x09, "Tab"},   {0x0D, "Enter"}, {0x1B, "Esc"},    {0x20, "Space"},  {0x21, "PgUp"},
    {0x22, "PgDn"},   {0x23, "End"},   {0x24, "Home"},  {0x25, "Left"},   {0x26, "Up"},     {0x27, "Right"},
    {0x28, "Down"},   {0x2D, "Ins"},   {0x2E, "Del"},   {0x6A, "Num *"},  {0x6B, "Num +"},  {0x6D, "Num -"},
    {0x6E, "Num ."},  {0x6F, "Num /"}, {0x13, "Pause"}, {0x91, "Scroll Lock"}, {0x2C, "Print"}, {0xBA, ";"},
    {0xBB, "="},      {0xBC, ","},     {0xBD, "-"},     {0xBE, "."},      {0xBF, "/"},      {0xC0, "`"},
    {0xDB, "["},      {0xDC, "\\"},    {0xDD, "]"},     {0xDE, "'"},      {0x90, "Num Lock"}, {0x14, "Caps Lock"},
    {0x5D, "Menu"},
}};

constexpr std::array<std::pair<std::string_view, uint16_t>, 3> kPrefixes = {{
    {"Shift+", kScShift}, {"Ctrl+", kScCtrl}, {"Alt+", kScAlt}}};

}  // namespace

// Digit and letter key codes equal their ASCII codes, so the code itself is the name. An empty
// result marks a code without a name, which both converters test for.
std::string KeyName(unsigned vk) {
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::string(1, static_cast<char>(vk));
    if (vk >= kVK_F1 && vk < kVK_F1 + 24) return "F" + std::to_string(vk - kVK_F1 + 1);
    if (vk >= 0x60 && vk <= 0x69) return "Num " + std::to_string(vk - 0x60);
    for (const TNamedKey& k : kNamedKeys)
        if (k.vk == vk) return k.name;
    return {};
}

// Strips prefixes until a whole pass finds none, which allows any order: "Ctrl+Shift+A" loses
// Ctrl+ in the first pass and Shift+ in the second, giving 0x6041. A repeated prefix sets its bit
// just once.
uint16_t TextToShortCut(const std::string& text) {
    std::string_view rest = text;
    uint16_t modifiers = 0;
    for (bool found = true; found;) {
        found = false;
        for (const auto& [prefix, bit] : kPrefixes)
            // A lone "+" or "-" after the prefixes is a key, not a prefix.
            if (rest.size() > prefix.size() && base::StartsWithText(rest, prefix)) {
                modifiers |= bit;
                rest.remove_prefix(prefix.size());
                found = true;
            }
    }
    if (rest.empty()) return 0;
    // Tries the codes upwards, so the lowest one would win if two keys shared a name. Text left
    // over, as in "Ctrl+" alone, matches no name and gives 0.
    for (unsigned vk = 1; vk <= 0xFE; ++vk) {
        const std::string name = KeyName(vk);
        if (!name.empty() && base::SameText(name, rest)) return static_cast<uint16_t>(modifiers | vk);
    }
    return 0;
}

std::string ShortCutToText(uint16_t shortcut) {
    const std::string name = KeyName(shortcut & kKeyMask);
    if (name.empty()) return {};
    std::string text;
    if (shortcut & kScShift) text += "Shift+";
    if (shortcut & kScCtrl) text += "Ctrl+";
    if (shortcut & kScAlt) text += "Alt+";
    return text + name;
}

// Shift+F5, 0x2074, becomes 0x4074.
uint16_t CtrlOnly(uint16_t shortcut) {
    const uint16_t key = shortcut & kKeyMask;
    return key ? static_cast<uint16_t>(kScCtrl | key) : 0;
}

}  // namespace shortcut
