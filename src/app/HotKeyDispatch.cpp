#include "app/HotKeyDispatch.h"

#include "settings/ShortCut.h"

namespace hotkeys {

void FromShortCut(uint16_t shortcut, unsigned* modifiers, unsigned* virtualKey) {
    unsigned mods = 0;
    if (shortcut & shortcut::kScShift) mods |= MOD_SHIFT;
    if (shortcut & shortcut::kScCtrl) mods |= MOD_CONTROL;
    if (shortcut & shortcut::kScAlt) mods |= MOD_ALT;
    *modifiers = mods;
    *virtualKey = shortcut & shortcut::kKeyMask;
}

namespace {
THotKeyBinding Binding(THotKeyCommand command, const char* idName, const std::string& text, unsigned fallbackKey) {
    uint16_t value = shortcut::TextToShortCut(text);
    if (!value) value = static_cast<uint16_t>(shortcut::kScCtrl | fallbackKey);
    THotKeyBinding b;
    b.command = command;
    b.idName = idName;
    FromShortCut(value, &b.modifiers, &b.virtualKey);
    b.text = shortcut::ShortCutToText(value);
    return b;
}
}  // namespace

THotKeyTable StoredHotKeys(const std::string& record, const std::string& pause, const std::string& capture) {
    return {Binding(THotKeyCommand::Capture, "HKCapture", capture, shortcut::kVK_F7),
            Binding(THotKeyCommand::Record, "HKRecord", record, shortcut::kVK_F5),
            Binding(THotKeyCommand::Pause, "HKPause", pause, shortcut::kVK_F6)};
}

THotKeyCommand Dispatch(const THotKeyTable& table, unsigned modifiers, unsigned virtualKey) {
    for (const THotKeyBinding& b : table)
        if (b.modifiers == modifiers && b.virtualKey == virtualKey) return b.command;
    return THotKeyCommand::None;
}

}  // namespace hotkeys
