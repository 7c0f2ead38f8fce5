#include "cli/CliDisplay.h"

#include <cstdlib>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "platform/X11ScreenGrab.h"

namespace cli {

recording::TRect PrimaryScreenRect(platform::TX11ScreenGrab& grab) {
    const recording::TRect root{0, 0, grab.ScreenWidth(), grab.ScreenHeight()};
    xcb_connection_t* conn = grab.Connection();
    if (!conn) return root;

    xcb_randr_get_output_primary_reply_t* primary =
        xcb_randr_get_output_primary_reply(conn, xcb_randr_get_output_primary(conn, grab.RootWindow()), nullptr);
    if (!primary) return root;
    const xcb_randr_output_t output = primary->output;
    std::free(primary);
    if (output == XCB_NONE) return root;

    xcb_randr_get_output_info_reply_t* info =
        xcb_randr_get_output_info_reply(conn, xcb_randr_get_output_info(conn, output, XCB_CURRENT_TIME), nullptr);
    if (!info) return root;
    const xcb_randr_crtc_t crtc = info->crtc;
    std::free(info);
    if (crtc == XCB_NONE) return root;

    xcb_randr_get_crtc_info_reply_t* geometry =
        xcb_randr_get_crtc_info_reply(conn, xcb_randr_get_crtc_info(conn, crtc, XCB_CURRENT_TIME), nullptr);
    if (!geometry) return root;
    const recording::TRect rect{geometry->x, geometry->y, geometry->width, geometry->height};
    std::free(geometry);
    return rect.width > 0 && rect.height > 0 ? rect : root;
}

std::string RegionSizeProblem(const recording::TRect& region, int screenWidth, int screenHeight) {
    if (region.width <= screenWidth && region.height <= screenHeight) return {};
    return "the region " + std::to_string(region.width) + "x" + std::to_string(region.height) + " at " +
           std::to_string(region.x) + "," + std::to_string(region.y) + " is larger than the screen, which is " +
           std::to_string(screenWidth) + "x" + std::to_string(screenHeight);
}

}  // namespace cli
