/* A scene that changes every frame, for recording benchmarks: a window over the
 * given area of the X display, repainted at about 60 Hz with moving colour bands
 * and a few hundred rectangles of changing colours, so an encoder has real work.
 *
 *   busy_scene X Y WIDTH HEIGHT      (runs until killed)
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <xcb/xcb.h>

static uint32_t colour(unsigned seed) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFFF;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: busy_scene X Y WIDTH HEIGHT\n");
        return 2;
    }
    const int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
    xcb_connection_t* conn = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(conn)) {
        fprintf(stderr, "busy_scene: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t window = xcb_generate_id(conn);
    const uint32_t values[] = {0x202020, 1}; /* background, override-redirect */
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn, window);
    const xcb_gcontext_t gc = xcb_generate_id(conn);
    xcb_create_gc(conn, gc, window, 0, NULL);
    xcb_flush(conn);

    const struct timespec period = {0, 16666666};
    for (unsigned frame = 0;; ++frame) {
        /* Bands that slide sideways. */
        const int bands = 24, band = w / bands + 1;
        for (int i = 0; i < bands; ++i) {
            const uint32_t fg = colour((unsigned)i * 7u + frame / 2u);
            xcb_change_gc(conn, gc, XCB_GC_FOREGROUND, &fg);
            const int left = (i * band + (int)(frame * 5u)) % (w + band) - band;
            const xcb_rectangle_t rect = {(int16_t)left, 0, (uint16_t)band, (uint16_t)(h / 2)};
            xcb_poly_fill_rectangle(conn, window, gc, 1, &rect);
        }
        /* Scattered blocks that change every frame. */
        for (int i = 0; i < 300; ++i) {
            const unsigned seed = frame * 7919u + (unsigned)i * 104729u;
            const uint32_t fg = colour(seed);
            xcb_change_gc(conn, gc, XCB_GC_FOREGROUND, &fg);
            const xcb_rectangle_t rect = {(int16_t)(colour(seed + 1) % (unsigned)w),
                                          (int16_t)(h / 2 + colour(seed + 2) % (unsigned)(h / 2)),
                                          (uint16_t)(8 + colour(seed + 3) % 40), (uint16_t)(8 + colour(seed + 4) % 40)};
            xcb_poly_fill_rectangle(conn, window, gc, 1, &rect);
        }
        /* Wait for the server, so frames do not pile up in its queue. */
        free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), NULL));
        if (xcb_connection_has_error(conn)) return 0;
        nanosleep(&period, NULL);
    }
}
