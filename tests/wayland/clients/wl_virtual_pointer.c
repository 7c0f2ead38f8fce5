/* The compositor's own pointer, for the tests of the Wayland desktop
 * (scripts/test-env.sh --wayland). XTest moves only Xwayland's pointer, which
 * native windows never see; this one is the compositor's, as a mouse is.
 *
 *   wl_virtual_pointer X Y [--click] [--hold-ms N]
 *
 * Moves the pointer to X Y of the output layout (logical coordinates: at
 * scale 1 the output's pixels, at scale 2 half of them, as Xwayland's screen),
 * with --click presses and releases the left button there, then holds the
 * pointer device N milliseconds (50 unless given) before it goes, taking the
 * seat's pointer with it. Exits 0 when the compositor took every request.
 */
#include <linux/input-event-codes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

struct TPointer {
    struct wl_seat* seat;
    struct wl_output* output;
    struct zxdg_output_manager_v1* output_manager;
    struct zwlr_virtual_pointer_manager_v1* pointer_manager;
    int32_t layout_width, layout_height;
};

static void Fail(const char* what) {
    fprintf(stderr, "wl_virtual_pointer: %s\n", what);
    exit(1);
}

static void SleepMs(int ms) {
    const struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static uint32_t Now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

static void RegistryGlobal(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                           uint32_t version) {
    struct TPointer* p = data;
    (void)version;
    if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        p->pointer_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
    } else if (strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
        p->output_manager = wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, 2);
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && !p->seat) {
        p->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    } else if (strcmp(interface, wl_output_interface.name) == 0 && !p->output) {
        p->output = wl_registry_bind(registry, name, &wl_output_interface, 1);
    }
}
static void RegistryGlobalRemove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data; (void)registry; (void)name;
}
static const struct wl_registry_listener kRegistryListener = {RegistryGlobal, RegistryGlobalRemove};

/* The layout's size in logical coordinates: the absolute motion's extent. The
 * test desktop has one output, at 0,0. */
static void OutputPosition(void* data, struct zxdg_output_v1* output, int32_t x, int32_t y) {
    (void)data; (void)output; (void)x; (void)y;
}
static void OutputSize(void* data, struct zxdg_output_v1* output, int32_t width, int32_t height) {
    struct TPointer* p = data;
    (void)output;
    p->layout_width = width;
    p->layout_height = height;
}
static void OutputDone(void* data, struct zxdg_output_v1* output) { (void)data; (void)output; }
static void OutputName(void* data, struct zxdg_output_v1* output, const char* name) {
    (void)data; (void)output; (void)name;
}
static void OutputDescription(void* data, struct zxdg_output_v1* output, const char* text) {
    (void)data; (void)output; (void)text;
}
static const struct zxdg_output_v1_listener kOutputListener = {
    OutputPosition, OutputSize, OutputDone, OutputName, OutputDescription,
};

static void Usage(void) {
    fprintf(stderr, "usage: wl_virtual_pointer X Y [--click] [--hold-ms N]\n");
    exit(2);
}

int main(int argc, char** argv) {
    if (argc < 3) Usage();
    char* end_x = NULL;
    char* end_y = NULL;
    const long x = strtol(argv[1], &end_x, 10), y = strtol(argv[2], &end_y, 10);
    if (*end_x || *end_y || x < 0 || y < 0) Usage();
    int click = 0, hold_ms = 50;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--click") == 0) click = 1;
        else if (strcmp(argv[i], "--hold-ms") == 0 && i + 1 < argc && atoi(argv[i + 1]) >= 0) hold_ms = atoi(argv[++i]);
        else Usage();
    }

    struct TPointer p;
    memset(&p, 0, sizeof p);
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) Fail("no Wayland display (WAYLAND_DISPLAY)");
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &p);
    wl_display_roundtrip(display);
    if (!p.pointer_manager) Fail("the compositor offers no zwlr_virtual_pointer_manager_v1");
    if (!p.output_manager || !p.output) Fail("the compositor offers no output or no zxdg_output_manager_v1");
    struct zxdg_output_v1* output = zxdg_output_manager_v1_get_xdg_output(p.output_manager, p.output);
    zxdg_output_v1_add_listener(output, &kOutputListener, &p);
    wl_display_roundtrip(display);
    if (p.layout_width <= 0 || p.layout_height <= 0) Fail("the output has no logical size");
    if (x >= p.layout_width || y >= p.layout_height) Fail("X Y lie outside the output");

    struct zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(p.pointer_manager, p.seat);
    wl_display_roundtrip(display);
    /* The seat gains its pointer now; the windows under it need a moment to ask
     * for their wl_pointer, or they miss the motion and the press. */
    SleepMs(100);
    zwlr_virtual_pointer_v1_motion_absolute(pointer, Now(), (uint32_t)x, (uint32_t)y, (uint32_t)p.layout_width,
                                            (uint32_t)p.layout_height);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    SleepMs(50);
    if (click) {
        zwlr_virtual_pointer_v1_button(pointer, Now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(pointer);
        zwlr_virtual_pointer_v1_button(pointer, Now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer);
        wl_display_roundtrip(display);
    }
    SleepMs(hold_ms);

    zwlr_virtual_pointer_v1_destroy(pointer);
    zxdg_output_v1_destroy(output);
    const int failed = wl_display_roundtrip(display) < 0;
    zxdg_output_manager_v1_destroy(p.output_manager);
    zwlr_virtual_pointer_manager_v1_destroy(p.pointer_manager);
    wl_output_destroy(p.output);
    if (p.seat) wl_seat_destroy(p.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (failed) Fail("the compositor ended the connection");
    return 0;
}
