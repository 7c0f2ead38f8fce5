#include "app/HotKeyDispatch.h"

namespace hotkeys {

THotKeyCommand Dispatch(unsigned modifiers, unsigned virtualKey) {
    if (modifiers != MOD_CONTROL) return THotKeyCommand::None;
    switch (virtualKey) {
    case VK_F5: return THotKeyCommand::Record;
    case VK_F6: return THotKeyCommand::Pause;
    case VK_F7: return THotKeyCommand::Capture;
    default: return THotKeyCommand::None;
    }
}

}  // namespace hotkeys
