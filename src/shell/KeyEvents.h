#pragma once
// A Qt key press in the words of the hotkey table (platform/HotKeys.h): its
// virtual-key code and modifier word. The Preferences' key fields take a key this
// way, and so does the frame when a hotkey reaches its own window instead of the
// root window's grab.
class QKeyEvent;

// The virtual-key code of a key event, 0 for keys a hotkey cannot use.
unsigned VirtualKeyOf(const QKeyEvent* e);

// The MOD_* word of the modifiers held with the key.
unsigned HotKeyModifiersOf(const QKeyEvent* e);
