#pragma once
// Global hotkeys on X11: a key grab on the root window for each registered key,
// repeated for every NumLock/CapsLock combination (otherwise a press with either
// lock on is lost). Presses arrive as KeyPress events on the grabbing connection;
// Translate turns one into the modifier word and virtual key of the hotkey table.
//
// Not thread-safe: use from the thread that owns the connection.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/HotKeys.h"

struct xcb_connection_t;
struct _XCBKeySymbols;  // xcb_key_symbols_t

namespace platform {

class TX11HotKeys : public IHotKeys {
public:
    // conn: an open connection (the GUI's own); root: the window to grab on.
    TX11HotKeys(xcb_connection_t* conn, uint32_t root);
    ~TX11HotKeys() override;  // ungrabs everything still registered
    TX11HotKeys(const TX11HotKeys&) = delete;
    TX11HotKeys& operator=(const TX11HotKeys&) = delete;

    // An id for a hotkey name: the atom of that name on the display (0 on failure).
    uint32_t MakeId(const std::string& name) override;

    // modifiers: MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4, MOD_WIN 8; virtualKey: a
    // virtual-key code with a name in the hotkey texts (letters, digits, F1..F24,
    // the number pad, the navigation keys, punctuation). False when the key has no
    // keycode or another client holds the grab (BadAccess); `error` then says which.
    // Grabs that did succeed stay in place.
    bool Register(uint32_t id, unsigned modifiers, unsigned virtualKey, std::string* error = nullptr) override;
    void Unregister(uint32_t id) override;
    void UnregisterAll() override;
    // An xcb_generic_event_t of the connection: a KeyPress grabbed on the root.
    bool TranslateEvent(const void* nativeEvent, unsigned* modifiers, unsigned* virtualKey) const override;
    // True on an X11 session. On a Wayland one the grabs (on Xwayland) see a key
    // only while an X11 window has the focus.
    bool ReachEveryWindow() const override;

    // For a KeyPress on the root: the modifier word (locks ignored) and the virtual
    // key. False for a keycode that no registered hotkey grabs.
    bool Translate(uint8_t keycode, uint16_t state, unsigned* modifiers, unsigned* virtualKey) const;

private:
    struct TGrab {
        uint8_t keycode;
        uint16_t mask;
        unsigned virtualKey;
    };
    xcb_connection_t* conn_;
    uint32_t root_;
    _XCBKeySymbols* symbols_ = nullptr;
    std::map<uint32_t, std::vector<TGrab>> grabs_;
};

// The X keysym of a virtual-key code (0x74 is F5's), 0 for a key with no name in
// the hotkey texts: the one table of the keys a hotkey may use.
uint32_t KeySymOf(unsigned virtualKey);

}  // namespace platform
