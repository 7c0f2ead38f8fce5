#pragma once
// Hotkey settings (HotKeyRecord, HotKeyPause, HotKeyCapture) are texts such as
// "Ctrl+F5"; the dialog's hotkey controls and the key grabs work with the 16-bit
// shortcut value: the virtual-key code in the low byte plus kScShift, kScCtrl and
// kScAlt. "Ctrl+F5" is 16500.
#include <cstdint>
#include <string>

namespace shortcut {

inline constexpr uint16_t kScShift = 0x2000;
inline constexpr uint16_t kScCtrl = 0x4000;
inline constexpr uint16_t kScAlt = 0x8000;
inline constexpr uint16_t kKeyMask = 0x00FF;

// Virtual-key codes used by name elsewhere.
inline constexpr unsigned kVK_F1 = 0x70;
inline constexpr unsigned kVK_F5 = 0x74;
inline constexpr unsigned kVK_F6 = 0x75;
inline constexpr unsigned kVK_F7 = 0x76;

// "Shift+", "Ctrl+", "Alt+" (in any order and letter case) before a key name; 0
// for an empty text, a text without a key, an unknown key name or anything left
// over.
uint16_t TextToShortCut(const std::string& text);
// "Shift+Ctrl+Alt+" prefixes in that order, then the key name; "" for 0 or a key
// without a name.
std::string ShortCutToText(uint16_t shortcut);
// The key's name alone ("F5", "A", "PgUp"), "" when it has none.
std::string KeyName(unsigned virtualKey);

// The hotkey controls take Ctrl combinations only: any other set of modifiers
// gives Ctrl with the same key. 0 (no key) stays 0.
uint16_t CtrlOnly(uint16_t shortcut);

}  // namespace shortcut
