#include "shell/KeyEvents.h"

#include <QKeyEvent>

#include "platform/HotKeys.h"
#include "settings/ShortCut.h"

unsigned VirtualKeyOf(const QKeyEvent* e) {
    const int key = e->key();
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return keypad ? 0x60 + (key - Qt::Key_0) : unsigned(key);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return unsigned(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return shortcut::kVK_F1 + (key - Qt::Key_F1);
    if (keypad) {
        switch (key) {
        case Qt::Key_Asterisk: return 0x6A;
        case Qt::Key_Plus: return 0x6B;
        case Qt::Key_Minus: return 0x6D;
        case Qt::Key_Period: return 0x6E;
        case Qt::Key_Slash: return 0x6F;
        default: break;
        }
    }
    switch (key) {
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_ScrollLock: return 0x91;
    case Qt::Key_Print: return 0x2C;
    case Qt::Key_Menu: return 0x5D;
    case Qt::Key_Semicolon: return 0xBA;
    case Qt::Key_Equal: return 0xBB;
    case Qt::Key_Comma: return 0xBC;
    case Qt::Key_Minus: return 0xBD;
    case Qt::Key_Period: return 0xBE;
    case Qt::Key_Slash: return 0xBF;
    case Qt::Key_QuoteLeft: return 0xC0;
    case Qt::Key_BracketLeft: return 0xDB;
    case Qt::Key_Backslash: return 0xDC;
    case Qt::Key_BracketRight: return 0xDD;
    case Qt::Key_Apostrophe: return 0xDE;
    default: return 0;
    }
}

unsigned HotKeyModifiersOf(const QKeyEvent* e) {
    const Qt::KeyboardModifiers m = e->modifiers();
    return (m & Qt::ControlModifier ? platform::MOD_CONTROL : 0u) | (m & Qt::AltModifier ? platform::MOD_ALT : 0u) |
           (m & Qt::ShiftModifier ? platform::MOD_SHIFT : 0u) | (m & Qt::MetaModifier ? platform::MOD_WIN : 0u);
}
