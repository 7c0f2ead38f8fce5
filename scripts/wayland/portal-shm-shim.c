// Preloaded into xdg-desktop-portal-wlr by scripts/test-env.sh --wayland.
//
// The test desktop's compositor renders with pixman and has no GPU, so it
// offers no DMA-BUF format. xdg-desktop-portal-wlr 0.7 demands one whenever its
// own ScreenCast interface version is 3 or more (which it always is), and then
// answers Start with response 2 ("unable to receive a valid format from
// wlr_screencopy"). Serving version 2 instead sends it down its shared-memory
// path. The version is a plain field of the userdata registered with the
// vtable, so lowering it before the registration is enough. A real desktop has a
// GPU and needs none of this.
//
// The line printed to stderr lands in the portal's log: the script checks it,
// so that a portal whose vtable no longer looks like this fails the desktop's
// start loudly instead of every screen-cast test with response 2.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-bus-vtable.h>

typedef int (*TAddVtable)(sd_bus*, sd_bus_slot**, const char*, const char*, const sd_bus_vtable*, void*);

static const char kScreenCastInterface[] = "org.freedesktop.impl.portal.ScreenCast";

// The "version" property is served straight from the userdata (no getter), at
// the offset the vtable names.
static void LowerScreenCastVersion(const sd_bus_vtable* vtable, void* userdata) {
    for (const sd_bus_vtable* entry = vtable; entry->type != _SD_BUS_VTABLE_END; ++entry) {
        if (entry->type != _SD_BUS_VTABLE_PROPERTY || !entry->x.property.member) continue;
        if (strcmp(entry->x.property.member, "version") != 0 || entry->x.property.get) continue;
        *(uint32_t*)((char*)userdata + entry->x.property.offset) = 2;
        fprintf(stderr, "portal-shm-shim: ScreenCast version set to 2\n");
    }
}

int sd_bus_add_object_vtable(sd_bus* bus, sd_bus_slot** slot, const char* path, const char* interface,
                             const sd_bus_vtable* vtable, void* userdata) {
    static TAddVtable real;
    if (!real) real = (TAddVtable)dlsym(RTLD_NEXT, "sd_bus_add_object_vtable");
    if (!real) {
        fprintf(stderr, "portal-shm-shim: sd_bus_add_object_vtable not found\n");
        return -38;  // -ENOSYS
    }
    if (interface && userdata && strcmp(interface, kScreenCastInterface) == 0) LowerScreenCastVersion(vtable, userdata);
    return real(bus, slot, path, interface, vtable, userdata);
}
