#include "platform/Platform.h"

#include <xcb/xcb.h>

#include "platform/X11HotKeys.h"
#include "platform/X11SingleInstance.h"

namespace platform {

std::unique_ptr<IHotKeys> MakeHotKeys(void* guiConnection) {
    auto* conn = static_cast<xcb_connection_t*>(guiConnection);
    if (!conn) return nullptr;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    return std::make_unique<TX11HotKeys>(conn, screen->root);
}

std::unique_ptr<ISingleInstance> MakeSingleInstance(const std::string& name) {
    return std::make_unique<TX11SingleInstance>(name);
}

}  // namespace platform
