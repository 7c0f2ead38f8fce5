#pragma once
// Global hotkeys: key combinations that reach the program whichever window has the
// focus. Presses arrive as native events of the GUI's display connection, and
// TranslateEvent picks ours out of them. Platform::MakeHotKeys chooses the backend.
//
// Not thread-safe: use from the GUI thread, which owns the connection.
#include <cstdint>
#include <string>

namespace platform {

class IHotKeys {
public:
    virtual ~IHotKeys() = default;

    // An id for a hotkey name, stable for the session (0 on failure).
    virtual uint32_t MakeId(const std::string& name) = 0;
    // modifiers: MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4, MOD_WIN 8; virtualKey: a
    // virtual-key code (0x70 is F1, 0x41 "A", ...). False when the key has no code on this keyboard or another
    // program holds it; `error` then says which.
    virtual bool Register(uint32_t id, unsigned modifiers, unsigned virtualKey, std::string* error = nullptr) = 0;
    virtual void Unregister(uint32_t id) = 0;
    virtual void UnregisterAll() = 0;
    // nativeEvent: one event of the GUI's display connection. True, with the
    // modifier word and the virtual key, when it is the press of a registered key.
    virtual bool TranslateEvent(const void* nativeEvent, unsigned* modifiers, unsigned* virtualKey) const = 0;
};

}  // namespace platform
