#pragma once
// Global hotkeys on a Wayland desktop that offers the GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts): X11 key grabs only see presses while
// an X11 window has the focus there, the portal's shortcuts see them all.
//
// The registered keys are bound as one set on one portal session, each with its
// key as the preferred trigger ("CTRL+F5"); the desktop may let the user choose
// another. A desktop may show a dialog per binding, so changes are not bound one
// by one: the thread binds the set that is current once they have settled, and a
// key registered and let go within that while (a trial) never reaches the portal. A thread of its own owns the bus connection (sd-bus is not
// thread-safe) and waits on it; an Activated signal becomes a ClientMessage to a
// hidden window of the GUI's own connection, sent over an X connection of the
// thread's own, so presses reach the GUI as native events of its connection as
// under X11, and TranslateEvent picks them out.
//
// When the portal refuses a binding, the X11 grabs take over for the rest of
// the object's life. The refusal comes on the thread; the GUI thread adopts it at
// its next call into this object (a const query or the thread's wake-up event
// included), which is why the fallback's members are mutable.
//
// Not thread-safe: use from the GUI thread, which owns the connection.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/NoCopy.h"
#include "platform/HotKeys.h"
#include "platform/X11HotKeys.h"

struct xcb_connection_t;

namespace platform {

class TPortalHotKeys : public IHotKeys, private base::TNoCopy {
public:
    // conn: the GUI's open connection (to Xwayland); root: its screen's root window.
    TPortalHotKeys(xcb_connection_t* conn, uint32_t root);
    ~TPortalHotKeys() override;  // stops the portal thread, which ends the session

    // The atom of `name` on the display, as under X11; the name is the
    // shortcut's id on the portal.
    uint32_t MakeId(const std::string& name) override;
    // Records the key for the next binding without waiting for the portal: true
    // unless the key has no name in the portal's syntax. Once a refusal is known,
    // the X11 grab's answer.
    bool Register(uint32_t id, unsigned modifiers, unsigned virtualKey, std::string* error = nullptr) override;
    // Forgets the key at once: its presses are no longer reported. The portal
    // lets it go at the next binding.
    void Unregister(uint32_t id) override;
    void UnregisterAll() override;
    // Our ClientMessage for a registered key; after a refusal, the X11 grabs' presses.
    bool TranslateEvent(const void* nativeEvent, unsigned* modifiers, unsigned* virtualKey) const override;
    // OnPortal().
    bool ReachEveryWindow() const override { return OnPortal(); }

    // Waits for the binding of the current set, when one is due; false once the
    // portal refused and the X11 grabs took over.
    bool OnPortal() const;
    // Why the portal refused ("" while it has not; known after OnPortal()).
    const std::string& RefusalText() const { return refusal_; }

private:
    struct TKey {
        unsigned modifiers = 0;
        unsigned virtualKey = 0;
        std::string trigger;
    };
    class TBinder;

    void HandOverSet();
    void TakeKnownRefusal() const;
    void FallBackToX11(const std::string& refusal) const;

    xcb_connection_t* conn_;
    uint32_t window_ = 0;  // hidden, InputOnly: where the presses arrive
    uint32_t atom_ = 0;    // the ClientMessage's type
    std::map<uint32_t, std::string> names_;
    // Changed by the fallback, which a const call may make.
    mutable TX11HotKeys x11_;
    mutable std::map<uint32_t, TKey> keys_;
    mutable bool refused_ = false;
    mutable std::string refusal_;
    mutable std::unique_ptr<TBinder> binder_;
};

// The key in the portal's trigger syntax (the freedesktop shortcuts format:
// CTRL, ALT, SHIFT, LOGO and an xkb key name, joined by '+'), e.g. "CTRL+F5";
// "" when the virtual key has no name there. Pure.
std::string PortalTrigger(unsigned modifiers, unsigned virtualKey);

}  // namespace platform
