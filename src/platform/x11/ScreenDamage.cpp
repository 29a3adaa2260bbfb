#include "platform/x11/ScreenDamage.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

}  // namespace

struct ScreenDamage::State {
    std::unique_ptr<Display, CloseDisplay> display;
    int x = 0, y = 0, width = 0, height = 0;
    Damage damage = 0;
    XserverRegion parts = 0;  // receives the damage at each look

    ~State() {
        if (!display) return;
        if (parts) XFixesDestroyRegion(display.get(), parts);
        if (damage) XDamageDestroy(display.get(), damage);
    }
};

std::unique_ptr<ScreenDamage> ScreenDamage::Open(int x, int y, int width, int height,
                                                 const char* displayName) {
    auto s = std::make_unique<State>();
    s->display.reset(XOpenDisplay(displayName));
    if (!s->display) return nullptr;
    Display* d = s->display.get();
    int event, error, major = 0, minor = 0;
    // Both extensions want their versions asked before their requests.
    if (!XFixesQueryExtension(d, &event, &error) || !XFixesQueryVersion(d, &major, &minor) ||
        major < 2)
        return nullptr;
    if (!XDamageQueryExtension(d, &event, &error) || !XDamageQueryVersion(d, &major, &minor))
        return nullptr;
    s->x = x, s->y = y, s->width = width, s->height = height;
    // NonEmpty: one event when damage appears, none for every later drawing; the damage itself
    // is read with Subtract at each look.
    s->damage = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
    s->parts = XFixesCreateRegion(d, nullptr, 0);
    XSync(d, False);
    return std::unique_ptr<ScreenDamage>(new ScreenDamage(std::move(s)));
}

ScreenDamage::ScreenDamage(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScreenDamage::~ScreenDamage() = default;

bool ScreenDamage::Collect(std::vector<uint8_t>& rows) {
    Display* d = state_->display.get();
    // Drawing on an empty damage region sends a notice; no notice read, nothing drawn, and no
    // round trip. A notice that comes during the round trip below stays queued for the next look.
    if (XEventsQueued(d, QueuedAfterReading) == 0) return true;
    for (int queued = XEventsQueued(d, QueuedAlready); queued > 0; --queued) {
        XEvent event;
        XNextEvent(d, &event);
    }
    XDamageSubtract(d, state_->damage, None, state_->parts);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(d, state_->parts, &count);  // the round trip
    if (!rects) return count == 0;  // an empty region may come back as no array
    const int rowsHere = std::min<int>(state_->height, int(rows.size()));
    for (int i = 0; i < count; ++i) {
        const int x0 = rects[i].x - state_->x, x1 = x0 + rects[i].width;
        if (x1 <= 0 || x0 >= state_->width) continue;
        const int top = std::max(0, rects[i].y - state_->y);
        const int bottom = std::min(rowsHere, rects[i].y - state_->y + rects[i].height);
        for (int r = top; r < bottom; ++r) rows[r] = 1;
    }
    XFree(rects);
    return true;
}
