/* Preloaded into xdg-desktop-portal-wlr 0.7 (Debian 12) for the tests, which run sway without
 * a GPU (pixman renderer, shared-memory buffers only). That xdpw release starts a cast only
 * after wlr-screencopy has announced a dma-buf format, which a GPU-less compositor never does,
 * so Start fails ("unable to receive a valid format from wlr_screencopy"); later releases
 * dropped the check. This wraps the listener xdpw installs on each zwlr_screencopy_frame_v1 and
 * follows every shared-memory "buffer" event with the matching "linux_dmabuf" event. xdpw then
 * starts; having no GPU device it still offers PipeWire only the shared-memory format, so the
 * cast runs on shared memory as it must. Nothing of this is part of the program. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct wl_proxy;
const char* wl_proxy_get_class(struct wl_proxy* proxy);
uint32_t wl_proxy_get_version(struct wl_proxy* proxy);

/* The events of zwlr_screencopy_frame_v1, in the protocol's order. */
struct frame_events {
    void (*buffer)(void*, struct wl_proxy*, uint32_t format, uint32_t width, uint32_t height,
                   uint32_t stride);
    void (*flags)(void*, struct wl_proxy*, uint32_t);
    void (*ready)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t);
    void (*failed)(void*, struct wl_proxy*);
    void (*damage)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*linux_dmabuf)(void*, struct wl_proxy*, uint32_t fourcc, uint32_t width, uint32_t height);
    void (*buffer_done)(void*, struct wl_proxy*);
};

static const struct frame_events* original;
static struct frame_events wrapped;

/* Programs xdpw starts do not inherit the preload. */
__attribute__((constructor)) static void forget_preload(void) {
    unsetenv("LD_PRELOAD");
}

static uint32_t fourcc_of(uint32_t shm_format) {
    /* wl_shm names ARGB8888 and XRGB8888 0 and 1; every other format by its DRM fourcc */
    return shm_format == 0 ? 0x34325241u : shm_format == 1 ? 0x34325258u : shm_format;
}

static void buffer_then_dmabuf(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width,
                               uint32_t height, uint32_t stride) {
    original->buffer(data, frame, format, width, height, stride);
    if (original->linux_dmabuf)
        original->linux_dmabuf(data, frame, fourcc_of(format), width, height);
}

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**events)(void), void* data) {
    static int (*next)(struct wl_proxy*, void (**)(void), void*);
    if (!next) *(void**)&next = dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    /* the linux_dmabuf event exists from version 3 of the frame on */
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0 ||
        wl_proxy_get_version(proxy) < 3)
        return next(proxy, events, data);
    if (original != (const struct frame_events*)events) {
        original = (const struct frame_events*)events;
        wrapped = *original;
        wrapped.buffer = buffer_then_dmabuf;
    }
    return next(proxy, (void (**)(void)) & wrapped, data);
}
