#pragma once
// The global hotkeys: which key does what. The keys come from the settings
// (HotKeyRecord, HotKeyPause, HotKeyCapture); the display backend (platform/HotKeys.h)
// turns a key press into the modifier word and virtual key the table speaks.
#include <array>
#include <cstdint>
#include <string>

#include "platform/HotKeys.h"

namespace hotkeys {

// The modifier word is the display backend's, so a binding compares with what a
// key press translates to.
using platform::MOD_ALT;
using platform::MOD_CONTROL;
using platform::MOD_SHIFT;
using platform::MOD_WIN;

enum class THotKeyCommand { None, Record, Pause, Capture };

struct THotKeyBinding {
    THotKeyCommand command = THotKeyCommand::None;
    const char* idName = "";  // the name the hotkey id is made from ("HKRecord", ...)
    unsigned modifiers = 0;   // MOD_* word
    unsigned virtualKey = 0;
    std::string text;         // the key as the user reads it ("Ctrl+F5")
};
// In the order the ids are made and the keys registered: capture, record, pause.
using THotKeyTable = std::array<THotKeyBinding, 3>;

// The modifier word and virtual key of a 16-bit shortcut value.
void FromShortCut(uint16_t shortcut, unsigned* modifiers, unsigned* virtualKey);

// The keys stored as texts; an empty or invalid text gives the built-in key of its
// command: Ctrl+F5 record, Ctrl+F6 pause, Ctrl+F7 capture.
THotKeyTable StoredHotKeys(const std::string& record, const std::string& pause, const std::string& capture);

// The command whose key has exactly this modifier word and virtual key (the first
// one when two commands share a key). The hotkey id is deliberately not consulted.
THotKeyCommand Dispatch(const THotKeyTable& table, unsigned modifiers, unsigned virtualKey);

}  // namespace hotkeys
