/* A virtual pointer on a wlroots compositor (sway), so that it draws a cursor: a headless
 * compositor has no pointer device and shows none. Moves the pointer to X,Y of a WIDTH x HEIGHT
 * layout, then, with "click", presses and releases the left button there; prints "ready" and
 * keeps the device until its standard input closes.
 *
 * usage: virtual_pointer X Y WIDTH HEIGHT [click]
 *
 * The two interfaces of zwlr_virtual_pointer_unstable_v1 are declared here by hand (only the
 * requests this tool makes), so no protocol file or scanner is needed. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

static const struct wl_interface pointer_interface;
static const struct wl_interface* arg_types[] = {
    NULL, NULL, NULL, NULL, NULL, &wl_seat_interface, &pointer_interface};
/* In the protocol's order: the opcodes are the indexes. */
static const struct wl_message pointer_requests[] = {
    {"motion", "uff", arg_types},   {"motion_absolute", "uuuuu", arg_types},
    {"button", "uuu", arg_types},   {"axis", "uuf", arg_types},
    {"frame", "", arg_types},       {"axis_source", "u", arg_types},
    {"axis_stop", "uu", arg_types}, {"axis_discrete", "uufi", arg_types},
    {"destroy", "", arg_types},
};
enum { MOTION_ABSOLUTE = 1, BUTTON = 2, FRAME = 4, DESTROY = 8 };
enum { LEFT_BUTTON = 0x110 /* BTN_LEFT */, RELEASED = 0, PRESSED = 1 };
static const struct wl_interface pointer_interface = {"zwlr_virtual_pointer_v1", 1, 9,
                                                      pointer_requests,          0, NULL};
static const struct wl_message manager_requests[] = {
    {"create_virtual_pointer", "?on", arg_types + 5},
    {"destroy", "", arg_types},
};
static const struct wl_interface manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, manager_requests, 0, NULL};

static struct wl_proxy* manager;
static struct wl_seat* seat;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    (void)data, (void)version;
    if (strcmp(interface, manager_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &manager_interface, 1);
    else if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static uint32_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

int main(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && strcmp(argv[5], "click") == 0)) {
        fprintf(stderr, "usage: %s X Y WIDTH HEIGHT [click]\n", argv[0]);
        return 2;
    }
    const uint32_t x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!manager) {
        fprintf(stderr, "the compositor has no virtual pointers\n");
        return 1;
    }
    struct wl_proxy* pointer =
        wl_proxy_marshal_flags(manager, 0, &pointer_interface, 1, 0, seat, NULL);
    wl_display_roundtrip(display);
    usleep(100000); /* the compositor adds the device before it takes motion from it */
    wl_proxy_marshal_flags(pointer, MOTION_ABSOLUTE, NULL, 1, 0, now_ms(), x, y, w, h);
    wl_proxy_marshal_flags(pointer, FRAME, NULL, 1, 0);
    wl_display_roundtrip(display);
    if (argc == 6) {
        const uint32_t states[] = {PRESSED, RELEASED};
        for (int i = 0; i < 2; ++i) {
            usleep(50000);
            wl_proxy_marshal_flags(pointer, BUTTON, NULL, 1, 0, now_ms(), LEFT_BUTTON, states[i]);
            wl_proxy_marshal_flags(pointer, FRAME, NULL, 1, 0);
            wl_display_roundtrip(display);
        }
    }
    printf("ready\n");
    fflush(stdout);
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    wl_proxy_marshal_flags(pointer, DESTROY, NULL, 1, WL_MARSHAL_FLAG_DESTROY);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
