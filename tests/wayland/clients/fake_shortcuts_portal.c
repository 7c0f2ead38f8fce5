/* A stand-in for a desktop's GlobalShortcuts portal, which no desktop of the
 * tests offers (the wlroots portal has none, GNOME's and KDE's cannot run
 * here). It owns org.freedesktop.portal.Desktop on the session bus it is given
 * (a bare one: DBUS_SESSION_BUS_ADDRESS) and serves, on
 * /org/freedesktop/portal/desktop:
 *   org.freedesktop.portal.GlobalShortcuts  version 1; CreateSession and
 *       BindShortcuts, each answered at once through its Request object's
 *       Response (0); Activated for each line read on stdin (a shortcut id),
 *       on the session made last
 *   org.freedesktop.portal.ScreenCast       only its version property: the
 *       program asks it first to learn whether there is a portal at all
 * With --refuse, BindShortcuts answers response 2 (the portal could not bind).
 * Prints "ready" once the name is owned, "session PATH" per session, "bound ID
 * TRIGGER" per shortcut bound (TRIGGER "-" when none was preferred) and
 * "activated ID" per signal sent. */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#define PORTAL_NAME "org.freedesktop.portal.Desktop"
#define PORTAL_PATH "/org/freedesktop/portal/desktop"
#define SHORTCUTS "org.freedesktop.portal.GlobalShortcuts"

static char last_session[512];
static int refuse_binding = 0;

/* The portal's scheme: <root>/<sender without ':' and with '_' for '.'>/<token>. */
static void object_path(char* out, size_t size, const char* root, const char* sender, const char* token) {
    char name[128];
    snprintf(name, sizeof name, "%s", sender[0] == ':' ? sender + 1 : sender);
    for (char* c = name; *c; ++c)
        if (*c == '.') *c = '_';
    snprintf(out, size, "%s/%s/%s", root, name, token);
}

/* The string values of `key_a` and `key_b` in an a{sv} of the message; others skipped. */
static int read_options(sd_bus_message* m, const char* key_a, char* a, const char* key_b, char* b, size_t size) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = NULL;
        const char* value = NULL;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) break;
        char* into = key_a && strcmp(key, key_a) == 0 ? a : key_b && strcmp(key, key_b) == 0 ? b : NULL;
        if (into) {
            if ((r = sd_bus_message_read(m, "v", "s", &value)) < 0) break;
            snprintf(into, size, "%s", value);
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            break;
        }
        r = sd_bus_message_exit_container(m);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
}

/* Replies with the request's path, then answers it with Response(code, results). */
static int answer(sd_bus_message* call, const char* token, const char* session, uint32_t code) {
    char request[512];
    object_path(request, sizeof request, PORTAL_PATH "/request", sd_bus_message_get_sender(call), token);
    int r = sd_bus_reply_method_return(call, "o", request);
    if (r < 0) return r;
    sd_bus* bus = sd_bus_message_get_bus(call);
    if (session)
        return sd_bus_emit_signal(bus, request, "org.freedesktop.portal.Request", "Response", "ua{sv}", code, 1,
                                  "session_handle", "s", session);
    return sd_bus_emit_signal(bus, request, "org.freedesktop.portal.Request", "Response", "ua{sv}", code, 0);
}

static int create_session(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    (void)userdata;
    (void)error;
    char token[128] = "", session_token[128] = "";
    int r = read_options(m, "handle_token", token, "session_handle_token", session_token, sizeof token);
    if (r < 0) return r;
    if (!*token || !*session_token)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "handle_token and session_handle_token expected");
    object_path(last_session, sizeof last_session, PORTAL_PATH "/session", sd_bus_message_get_sender(m),
                session_token);
    printf("session %s\n", last_session);
    return answer(m, token, last_session, 0);
}

/* BindShortcuts(o session, a(sa{sv}) shortcuts, s parent_window, a{sv} options). */
static int bind_shortcuts(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    (void)userdata;
    const char* session = NULL;
    const char* parent = NULL;
    int r = sd_bus_message_read(m, "o", &session);
    if (r < 0) return r;
    if (strcmp(session, last_session) != 0)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such session");
    if ((r = sd_bus_message_enter_container(m, 'a', "(sa{sv})")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "sa{sv}")) > 0) {
        const char* id = NULL;
        char trigger[128] = "-", description[256] = "";
        if ((r = sd_bus_message_read(m, "s", &id)) < 0) return r;
        if ((r = read_options(m, "preferred_trigger", trigger, "description", description, sizeof trigger)) < 0)
            return r;
        printf("bound %s %s\n", id, trigger);
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_read(m, "s", &parent)) < 0) return r;
    char token[128] = "";
    if ((r = read_options(m, "handle_token", token, NULL, NULL, sizeof token)) < 0) return r;
    if (!*token) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "handle_token expected");
    return answer(m, token, NULL, refuse_binding ? 2 : 0);
}

static int version_one(sd_bus* bus, const char* path, const char* interface, const char* property,
                       sd_bus_message* reply, void* userdata, sd_bus_error* error) {
    (void)bus, (void)path, (void)interface, (void)property, (void)userdata, (void)error;
    return sd_bus_message_append(reply, "u", 1);
}

static const sd_bus_vtable shortcuts_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("version", "u", version_one, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("CreateSession", "a{sv}", "o", create_session, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("BindShortcuts", "oa(sa{sv})sa{sv}", "o", bind_shortcuts, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Activated", "osta{sv}", 0),
    SD_BUS_VTABLE_END};

static const sd_bus_vtable screencast_vtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("version", "u", version_one, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

static void activate(sd_bus* bus, const char* id) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
    const int r = sd_bus_emit_signal(bus, PORTAL_PATH, SHORTCUTS, "Activated", "osta{sv}", last_session, id, ms, 0);
    if (r < 0)
        printf("cannot send Activated: %s\n", strerror(-r));
    else
        printf("activated %s\n", id);
}

/* Each complete line of stdin is a shortcut id; 0 at the end of stdin. */
static int read_stdin(sd_bus* bus) {
    static char pending[1024];
    static size_t used = 0;
    const ssize_t got = read(0, pending + used, sizeof pending - 1 - used);
    if (got <= 0) return 0;
    used += (size_t)got;
    pending[used] = '\0';
    char* line = pending;
    char* end = NULL;
    while ((end = strchr(line, '\n'))) {
        *end = '\0';
        if (*line) activate(bus, line);
        line = end + 1;
    }
    used = strlen(line);
    memmove(pending, line, used);
    return 1;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    refuse_binding = argc > 1 && strcmp(argv[1], "--refuse") == 0;
    sd_bus* bus = NULL;
    int r = sd_bus_open_user(&bus);
    if (r >= 0) r = sd_bus_add_object_vtable(bus, NULL, PORTAL_PATH, SHORTCUTS, shortcuts_vtable, NULL);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, NULL, PORTAL_PATH, "org.freedesktop.portal.ScreenCast", screencast_vtable,
                                     NULL);
    if (r >= 0) r = sd_bus_request_name(bus, PORTAL_NAME, 0);
    if (r < 0) {
        printf("cannot serve %s: %s\n", PORTAL_NAME, strerror(-r));
        return 1;
    }
    printf("ready\n");
    int stdin_open = 1;
    for (;;) {
        while ((r = sd_bus_process(bus, NULL)) > 0) {
        }
        if (r < 0) {
            printf("the bus failed: %s\n", strerror(-r));
            return 1;
        }
        struct pollfd fds[2] = {{sd_bus_get_fd(bus), (short)sd_bus_get_events(bus), 0}, {0, POLLIN, 0}};
        if (poll(fds, stdin_open ? 2 : 1, -1) < 0 && errno != EINTR) return 1;
        if (stdin_open && (fds[1].revents & (POLLIN | POLLHUP))) stdin_open = read_stdin(bus);
        sd_bus_flush(bus);
    }
}
