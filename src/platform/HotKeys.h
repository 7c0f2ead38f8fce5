#pragma once
// Global hotkeys: key combinations that reach the program whichever window has the
// focus. Presses arrive as native events of the GUI's display connection, and
// TranslateEvent picks ours out of them. Platform::MakeHotKeys chooses the backend.
//
// Not thread-safe: use from the GUI thread, which owns the connection.
#include <cstdint>
#include <string>

namespace platform {

// The bits of the modifier word that Register takes and TranslateEvent gives,
// the word the program's hotkey table speaks too.
inline constexpr unsigned MOD_ALT = 0x1;
inline constexpr unsigned MOD_CONTROL = 0x2;
inline constexpr unsigned MOD_SHIFT = 0x4;
inline constexpr unsigned MOD_WIN = 0x8;

class IHotKeys {
public:
    virtual ~IHotKeys() = default;

    // An id for a hotkey name, stable for the session (0 on failure).
    virtual uint32_t MakeId(const std::string& name) = 0;
    // modifiers: the MOD_* word; virtualKey: a virtual-key code (0x70 is F1, 0x41
    // "A", ...). False when the key has no code on this keyboard or another
    // program holds it; `error` then says which.
    virtual bool Register(uint32_t id, unsigned modifiers, unsigned virtualKey, std::string* error = nullptr) = 0;
    virtual void Unregister(uint32_t id) = 0;
    virtual void UnregisterAll() = 0;
    // nativeEvent: one event of the GUI's display connection. True, with the
    // modifier word and the virtual key, when it is the press of a registered key.
    virtual bool TranslateEvent(const void* nativeEvent, unsigned* modifiers, unsigned* virtualKey) const = 0;
    // Whether the registered keys' presses arrive whichever window has the focus,
    // not only while one of the program's own windows has it. May wait for the
    // desktop's answer to a binding still in flight.
    virtual bool ReachEveryWindow() const = 0;
};

}  // namespace platform
