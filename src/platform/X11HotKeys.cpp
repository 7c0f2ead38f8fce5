#include "platform/X11HotKeys.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

#include "platform/Platform.h"
#include "platform/XcbReply.h"

namespace platform {

namespace {
struct TKeyPair {
    unsigned vk;
    uint32_t keysym;
};
// Virtual keys with a name in the hotkey texts and their X keysyms; letters,
// digits, the number pad's digits and F1..F24 follow a pattern (KeySymOf).
constexpr TKeyPair kNamedKeys[] = {
    {0x08, 0xFF08}, {0x09, 0xFF09}, {0x0D, 0xFF0D}, {0x1B, 0xFF1B}, {0x20, 0x0020}, {0x21, 0xFF55},
    {0x22, 0xFF56}, {0x23, 0xFF57}, {0x24, 0xFF50}, {0x25, 0xFF51}, {0x26, 0xFF52}, {0x27, 0xFF53},
    {0x28, 0xFF54}, {0x2D, 0xFF63}, {0x2E, 0xFFFF}, {0x6A, 0xFFAA}, {0x6B, 0xFFAB}, {0x6D, 0xFFAD},
    {0x6E, 0xFFAE}, {0x6F, 0xFFAF}, {0x13, 0xFF13}, {0x91, 0xFF14}, {0x2C, 0xFF61}, {0x5D, 0xFF67},
    {0xBA, 0x003B}, {0xBB, 0x003D}, {0xBC, 0x002C}, {0xBD, 0x002D}, {0xBE, 0x002E}, {0xBF, 0x002F},
    {0xC0, 0x0060}, {0xDB, 0x005B}, {0xDC, 0x005C}, {0xDD, 0x005D}, {0xDE, 0x0027},
};

}  // namespace

uint32_t KeySymOf(unsigned vk) {
    if (vk >= '0' && vk <= '9') return vk;                         // XK_0..XK_9
    if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 0x61;            // XK_a..XK_z
    if (vk >= 0x60 && vk <= 0x69) return 0xFFB0 + (vk - 0x60);     // XK_KP_0..XK_KP_9
    if (vk >= 0x70 && vk <= 0x87) return 0xFFBE + (vk - 0x70);     // XK_F1..XK_F24
    for (const TKeyPair& k : kNamedKeys)
        if (k.vk == vk) return k.keysym;
    return 0;
}

namespace {

// NumLock is Mod2 on every common keymap.
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK};

// Each bit of the modifier word and the X modifier that stands for it, one table
// for both directions.
struct TModifierMask {
    unsigned modifier;
    uint16_t mask;
};
constexpr TModifierMask kModifierMasks[] = {
    {MOD_ALT, XCB_MOD_MASK_1},
    {MOD_CONTROL, XCB_MOD_MASK_CONTROL},
    {MOD_SHIFT, XCB_MOD_MASK_SHIFT},
    {MOD_WIN, XCB_MOD_MASK_4},
};

uint16_t ToXMask(unsigned modifiers) {
    uint16_t mask = 0;
    for (const TModifierMask& m : kModifierMasks)
        if (modifiers & m.modifier) mask |= m.mask;
    return mask;
}

// The lock keys and the mouse buttons in `state` say nothing about the hotkey.
unsigned FromXState(uint16_t state) {
    unsigned modifiers = 0;
    for (const TModifierMask& m : kModifierMasks)
        if (state & m.mask) modifiers |= m.modifier;
    return modifiers;
}
}  // namespace

TX11HotKeys::TX11HotKeys(xcb_connection_t* conn, uint32_t root) : conn_(conn), root_(root) {
    if (conn_) symbols_ = xcb_key_symbols_alloc(conn_);
}

TX11HotKeys::~TX11HotKeys() {
    UnregisterAll();
    if (symbols_) xcb_key_symbols_free(symbols_);
}

uint32_t TX11HotKeys::MakeId(const std::string& name) {
    if (!conn_) return 0;
    return InternAtom(conn_, name);
}

bool TX11HotKeys::Register(uint32_t id, unsigned modifiers, unsigned virtualKey, std::string* error) {
    if (!conn_ || !symbols_) {
        if (error) *error = "no X connection";
        return false;
    }
    const uint32_t keysym = KeySymOf(virtualKey);
    if (!keysym) {
        if (error) *error = "unsupported virtual key " + std::to_string(virtualKey);
        return false;
    }
    Unregister(id);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    if (!codes || codes[0] == XCB_NO_SYMBOL) {
        std::free(codes);
        if (error) *error = "no key on this keyboard for virtual key " + std::to_string(virtualKey);
        return false;
    }
    const uint8_t keycode = codes[0];
    std::free(codes);

    const uint16_t base = ToXMask(modifiers);
    std::vector<TGrab>& held = grabs_[id];
    bool ok = true;
    for (uint16_t lock : kLockVariants) {
        const uint16_t mask = base | lock;
        xcb_generic_error_t* e = xcb_request_check(
            conn_, xcb_grab_key_checked(conn_, 1, root_, mask, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (e) {
            // BadAccess: another client holds this combination; the others still work.
            if (ok && error)
                *error = "key " + std::to_string(keycode) + " with modifiers " + std::to_string(mask) +
                         " is grabbed by another client (X error " + std::to_string(e->error_code) + ")";
            ok = false;
            std::free(e);
        } else {
            held.push_back({keycode, mask, virtualKey});
        }
    }
    return ok;
}

void TX11HotKeys::Unregister(uint32_t id) {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    for (const TGrab& g : it->second) xcb_ungrab_key(conn_, g.keycode, root_, g.mask);
    if (conn_) xcb_flush(conn_);
    grabs_.erase(it);
}

void TX11HotKeys::UnregisterAll() {
    while (!grabs_.empty()) Unregister(grabs_.begin()->first);
}

bool TX11HotKeys::TranslateEvent(const void* nativeEvent, unsigned* modifiers, unsigned* virtualKey) const {
    const auto* ev = static_cast<const xcb_generic_event_t*>(nativeEvent);
    if ((ev->response_type & 0x7F) != XCB_KEY_PRESS) return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(ev);
    // Grabbed keys arrive for the root; presses meant for the program's own windows do not.
    if (key->event != key->root) return false;
    return Translate(key->detail, key->state, modifiers, virtualKey);
}

bool TX11HotKeys::Translate(uint8_t keycode, uint16_t state, unsigned* modifiers, unsigned* virtualKey) const {
    // The grabs know which virtual key each keycode stands for; other keys are not ours.
    unsigned vk = 0;
    for (const auto& [id, grabs] : grabs_)
        for (const TGrab& g : grabs)
            if (g.keycode == keycode) vk = g.virtualKey;
    if (!vk) return false;
    *modifiers = FromXState(state);
    *virtualKey = vk;
    return true;
}

bool TX11HotKeys::ReachEveryWindow() const { return !IsWaylandSession(); }

}  // namespace platform
