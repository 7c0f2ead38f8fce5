#pragma once
// The backends of the OS services, chosen here and nowhere else: X11 for the
// display (screen grab, hotkeys, single instance), PulseAudio for sound. A second
// display backend plugs in at this point.
#include <memory>
#include <string>

#include "platform/HotKeys.h"
#include "platform/SingleInstance.h"

namespace platform {

// Hotkeys on the GUI's own display connection (an xcb_connection_t* under X11);
// null when there is none, as on a display-less Qt platform: no global keys then.
std::unique_ptr<IHotKeys> MakeHotKeys(void* guiConnection);

// One copy per display, under `name`.
std::unique_ptr<ISingleInstance> MakeSingleInstance(const std::string& name);

}  // namespace platform
