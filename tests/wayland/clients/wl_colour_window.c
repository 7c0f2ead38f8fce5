/* A native Wayland window of one colour, for the tests of the Wayland desktop
 * (scripts/test-env.sh --wayland): what the screen-sharing stream must show
 * where no X11 program is, and a target that tells where the compositor's
 * pointer clicked it.
 *
 *   wl_colour_window --colour RRGGBB [--flash-ms N --colour2 RRGGBB] [--app-id ID]
 *
 * An xdg-shell toplevel filled with the colour at whatever size the compositor
 * gives it (sway tiles it over the whole output when it is alone). Prints
 * "ready" once it is on screen at the size the compositor gave it, then
 * "button B X Y" for every pointer button pressed on it (B the Linux button
 * code, 272 = left; X Y in surface coordinates). With --flash-ms it swaps to --colour2 and back every N
 * milliseconds: a busy scene. Runs until SIGTERM or until the compositor closes
 * it; exits 1 when it cannot show itself.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

struct TWindow {
    struct wl_display* display;
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct xdg_wm_base* wm_base;
    struct wl_seat* seat;
    uint32_t seat_version;
    struct wl_pointer* pointer;
    struct wl_surface* surface;
    struct xdg_surface* xdg_surface;
    struct xdg_toplevel* toplevel;
    /* One buffer per colour at the current size: their pixels never change, so
     * showing one again needs no copy. */
    struct wl_buffer* buffers[2];
    int buffer_width, buffer_height;
    uint32_t colours[2];
    int shown;         /* which colour is on screen */
    int width, height; /* the size the compositor asked for (0: ours) */
    int configured, awaiting_frame, ready, running;
    double pointer_x, pointer_y;
};

static void Fail(const char* what) {
    fprintf(stderr, "wl_colour_window: %s\n", what);
    exit(1);
}

static int ParseColour(const char* text, uint32_t* colour) {
    char* end = NULL;
    if (!text || strlen(text) != 6) return 0;
    *colour = (uint32_t)strtoul(text, &end, 16);
    return *end == '\0';
}

/* --- the pointer: remember where it is, print presses ------------------------ */

static void PointerEnter(void* data, struct wl_pointer* pointer, uint32_t serial, struct wl_surface* surface,
                         wl_fixed_t x, wl_fixed_t y) {
    struct TWindow* w = data;
    (void)pointer; (void)serial; (void)surface;
    w->pointer_x = wl_fixed_to_double(x);
    w->pointer_y = wl_fixed_to_double(y);
}
static void PointerLeave(void* data, struct wl_pointer* pointer, uint32_t serial, struct wl_surface* surface) {
    (void)data; (void)pointer; (void)serial; (void)surface;
}
static void PointerMotion(void* data, struct wl_pointer* pointer, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
    struct TWindow* w = data;
    (void)pointer; (void)time;
    w->pointer_x = wl_fixed_to_double(x);
    w->pointer_y = wl_fixed_to_double(y);
}
static void PointerButton(void* data, struct wl_pointer* pointer, uint32_t serial, uint32_t time, uint32_t button,
                          uint32_t state) {
    struct TWindow* w = data;
    (void)pointer; (void)serial; (void)time;
    if (state != WL_POINTER_BUTTON_STATE_PRESSED) return;
    printf("button %u %ld %ld\n", button, lround(w->pointer_x), lround(w->pointer_y));
    fflush(stdout);
}
static void PointerAxis(void* data, struct wl_pointer* pointer, uint32_t time, uint32_t axis, wl_fixed_t value) {
    (void)data; (void)pointer; (void)time; (void)axis; (void)value;
}
static void PointerFrame(void* data, struct wl_pointer* pointer) { (void)data; (void)pointer; }
static void PointerAxisSource(void* data, struct wl_pointer* pointer, uint32_t source) {
    (void)data; (void)pointer; (void)source;
}
static void PointerAxisStop(void* data, struct wl_pointer* pointer, uint32_t time, uint32_t axis) {
    (void)data; (void)pointer; (void)time; (void)axis;
}
static void PointerAxisDiscrete(void* data, struct wl_pointer* pointer, uint32_t axis, int32_t discrete) {
    (void)data; (void)pointer; (void)axis; (void)discrete;
}
/* Named: the seat is bound at version 5, so the later events never come. */
static const struct wl_pointer_listener kPointerListener = {
    .enter = PointerEnter,
    .leave = PointerLeave,
    .motion = PointerMotion,
    .button = PointerButton,
    .axis = PointerAxis,
    .frame = PointerFrame,
    .axis_source = PointerAxisSource,
    .axis_stop = PointerAxisStop,
    .axis_discrete = PointerAxisDiscrete,
};

/* The seat has a pointer only while a pointer device exists: here that is a
 * test's virtual pointer, which comes and goes with each wl_virtual_pointer. */
static void SeatCapabilities(void* data, struct wl_seat* seat, uint32_t capabilities) {
    struct TWindow* w = data;
    const int has_pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
    if (has_pointer && !w->pointer) {
        w->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(w->pointer, &kPointerListener, w);
    } else if (!has_pointer && w->pointer) {
        if (w->seat_version >= WL_POINTER_RELEASE_SINCE_VERSION) wl_pointer_release(w->pointer);
        else wl_pointer_destroy(w->pointer);
        w->pointer = NULL;
    }
}
static void SeatName(void* data, struct wl_seat* seat, const char* name) { (void)data; (void)seat; (void)name; }
static const struct wl_seat_listener kSeatListener = {SeatCapabilities, SeatName};

/* --- the globals ------------------------------------------------------------- */

static void WmBasePing(void* data, struct xdg_wm_base* wm_base, uint32_t serial) {
    (void)data;
    xdg_wm_base_pong(wm_base, serial);
}
static const struct xdg_wm_base_listener kWmBaseListener = {WmBasePing};

static uint32_t MinVersion(uint32_t a, uint32_t b) { return a < b ? a : b; }

static void RegistryGlobal(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                           uint32_t version) {
    struct TWindow* w = data;
    if (strcmp(interface, wl_compositor_interface.name) == 0) {
        w->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, MinVersion(version, 4));
    } else if (strcmp(interface, wl_shm_interface.name) == 0) {
        w->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        w->wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(w->wm_base, &kWmBaseListener, w);
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && !w->seat) {
        w->seat_version = MinVersion(version, 5);
        w->seat = wl_registry_bind(registry, name, &wl_seat_interface, w->seat_version);
        wl_seat_add_listener(w->seat, &kSeatListener, w);
    }
}
static void RegistryGlobalRemove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data; (void)registry; (void)name;
}
static const struct wl_registry_listener kRegistryListener = {RegistryGlobal, RegistryGlobalRemove};

/* --- drawing ----------------------------------------------------------------- */

static struct wl_buffer* MakeBuffer(struct TWindow* w, uint32_t colour) {
    const int stride = w->buffer_width * 4;
    const size_t size = (size_t)stride * (size_t)w->buffer_height;
    const int fd = memfd_create("wl_colour_window", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, (off_t)size) < 0) Fail("cannot make a shared-memory buffer");
    uint32_t* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) Fail("cannot map the shared-memory buffer");
    for (size_t i = 0; i < size / 4; ++i) pixels[i] = 0xff000000u | colour;
    munmap(pixels, size);
    struct wl_shm_pool* pool = wl_shm_create_pool(w->shm, fd, (int32_t)size);
    struct wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, w->buffer_width, w->buffer_height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

static void DropBuffers(struct TWindow* w) {
    for (int i = 0; i < 2; ++i) {
        if (w->buffers[i]) wl_buffer_destroy(w->buffers[i]);
        w->buffers[i] = NULL;
    }
}

static void FirstFrameDone(void* data, struct wl_callback* callback, uint32_t time) {
    struct TWindow* w = data;
    (void)time;
    wl_callback_destroy(callback);
    w->ready = 1;
    printf("ready\n");
    fflush(stdout);
}
static const struct wl_callback_listener kFirstFrameListener = {FirstFrameDone};

static void Show(struct TWindow* w, int which) {
    const int width = w->width > 0 ? w->width : 400, height = w->height > 0 ? w->height : 300;
    if (width != w->buffer_width || height != w->buffer_height) {
        DropBuffers(w);
        w->buffer_width = width;
        w->buffer_height = height;
    }
    if (!w->buffers[which]) w->buffers[which] = MakeBuffer(w, w->colours[which]);
    w->shown = which;
    wl_surface_attach(w->surface, w->buffers[which], 0, 0);
    wl_surface_damage(w->surface, 0, 0, width, height);
    /* A frame callback fires once the compositor has drawn the commit: only
     * then is the window on screen. sway first maps a window at the size the
     * window chose (it configures 0x0) and tiles it a moment later, so only a
     * commit at the size the compositor gave counts. */
    if (!w->ready && !w->awaiting_frame && w->width > 0 && w->height > 0) {
        w->awaiting_frame = 1;
        wl_callback_add_listener(wl_surface_frame(w->surface), &kFirstFrameListener, w);
    }
    wl_surface_commit(w->surface);
}

static void SurfaceConfigure(void* data, struct xdg_surface* surface, uint32_t serial) {
    struct TWindow* w = data;
    xdg_surface_ack_configure(surface, serial);
    Show(w, w->shown);
    w->configured = 1;
}
static const struct xdg_surface_listener kSurfaceListener = {SurfaceConfigure};

static void ToplevelConfigure(void* data, struct xdg_toplevel* toplevel, int32_t width, int32_t height,
                              struct wl_array* states) {
    struct TWindow* w = data;
    (void)toplevel; (void)states;
    w->width = width;
    w->height = height;
}
static void ToplevelClose(void* data, struct xdg_toplevel* toplevel) {
    struct TWindow* w = data;
    (void)toplevel;
    w->running = 0;
}
/* Named: xdg_wm_base is bound at version 1, so the later events never come. */
static const struct xdg_toplevel_listener kToplevelListener = {.configure = ToplevelConfigure, .close = ToplevelClose};

/* --- main -------------------------------------------------------------------- */

static void Usage(void) {
    fprintf(stderr, "usage: wl_colour_window --colour RRGGBB [--flash-ms N --colour2 RRGGBB] [--app-id ID]\n");
    exit(2);
}

static int64_t NowMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Dispatches the compositor's events; with a flash period, swaps the colour
 * whenever the period has passed. */
static void Run(struct TWindow* w, int flash_ms) {
    struct pollfd fd = {wl_display_get_fd(w->display), POLLIN, 0};
    int64_t next_swap = NowMs() + flash_ms;
    while (w->running) {
        while (wl_display_prepare_read(w->display) != 0) {
            if (wl_display_dispatch_pending(w->display) < 0) return;
        }
        if (wl_display_flush(w->display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(w->display);
            return;
        }
        int timeout = -1;
        if (flash_ms > 0) {
            const int64_t left = next_swap - NowMs();
            timeout = left > 0 ? (int)left : 0;
        }
        const int ready = poll(&fd, 1, timeout);
        if (ready > 0) {
            if (wl_display_read_events(w->display) < 0) return;
        } else {
            wl_display_cancel_read(w->display);
            if (ready < 0 && errno != EINTR) return;
        }
        if (wl_display_dispatch_pending(w->display) < 0) return;
        if (flash_ms > 0 && w->configured && NowMs() >= next_swap) {
            Show(w, 1 - w->shown);
            next_swap += flash_ms;
            if (next_swap < NowMs()) next_swap = NowMs() + flash_ms;
        }
    }
}

int main(int argc, char** argv) {
    struct TWindow w;
    memset(&w, 0, sizeof w);
    w.running = 1;
    int have_colour = 0, have_colour2 = 0, flash_ms = 0;
    const char* app_id = "wl_colour_window";
    for (int i = 1; i < argc; ++i) {
        const char* value = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(argv[i], "--colour") == 0 && ParseColour(value, &w.colours[0])) have_colour = 1;
        else if (strcmp(argv[i], "--colour2") == 0 && ParseColour(value, &w.colours[1])) have_colour2 = 1;
        else if (strcmp(argv[i], "--flash-ms") == 0 && value && atoi(value) > 0) flash_ms = atoi(value);
        else if (strcmp(argv[i], "--app-id") == 0 && value) app_id = value;
        else Usage();
        ++i;
    }
    if (!have_colour || (flash_ms > 0 && !have_colour2)) Usage();

    w.display = wl_display_connect(NULL);
    if (!w.display) Fail("no Wayland display (WAYLAND_DISPLAY)");
    struct wl_registry* registry = wl_display_get_registry(w.display);
    wl_registry_add_listener(registry, &kRegistryListener, &w);
    wl_display_roundtrip(w.display);
    if (!w.compositor || !w.shm || !w.wm_base) Fail("the compositor lacks wl_compositor, wl_shm or xdg_wm_base");

    w.surface = wl_compositor_create_surface(w.compositor);
    w.xdg_surface = xdg_wm_base_get_xdg_surface(w.wm_base, w.surface);
    xdg_surface_add_listener(w.xdg_surface, &kSurfaceListener, &w);
    w.toplevel = xdg_surface_get_toplevel(w.xdg_surface);
    xdg_toplevel_add_listener(w.toplevel, &kToplevelListener, &w);
    xdg_toplevel_set_app_id(w.toplevel, app_id);
    xdg_toplevel_set_title(w.toplevel, app_id);
    wl_surface_commit(w.surface);

    Run(&w, flash_ms);

    DropBuffers(&w);
    if (w.pointer) wl_pointer_destroy(w.pointer);
    if (w.seat) wl_seat_destroy(w.seat);
    xdg_toplevel_destroy(w.toplevel);
    xdg_surface_destroy(w.xdg_surface);
    wl_surface_destroy(w.surface);
    xdg_wm_base_destroy(w.wm_base);
    wl_shm_destroy(w.shm);
    wl_compositor_destroy(w.compositor);
    wl_registry_destroy(registry);
    wl_display_disconnect(w.display);
    return 0;
}
