#pragma once
// The global hotkeys: which key does what. The X11 side (platform/X11HotKeys)
// turns a key press into the modifier word and virtual key the table speaks.
namespace hotkeys {

inline constexpr unsigned MOD_ALT = 0x1;
inline constexpr unsigned MOD_CONTROL = 0x2;
inline constexpr unsigned MOD_SHIFT = 0x4;
inline constexpr unsigned MOD_WIN = 0x8;
inline constexpr unsigned VK_F5 = 0x74;
inline constexpr unsigned VK_F6 = 0x75;
inline constexpr unsigned VK_F7 = 0x76;

enum class THotKeyCommand { None, Record, Pause, Capture };

// Ctrl alone with F5, F6 or F7; any other modifier word does nothing. The hotkey
// id is deliberately not consulted.
THotKeyCommand Dispatch(unsigned modifiers, unsigned virtualKey);

}  // namespace hotkeys
