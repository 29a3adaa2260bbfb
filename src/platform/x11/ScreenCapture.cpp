#include "platform/x11/ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Xlib reports protocol errors through one process-wide handler whose default ends the
// process. The trap swaps in a handler that records the errors of its own connection and
// passes every other connection's errors on to the handler it replaced. One trap at a time in
// the process: the handler is global.
class XErrorTrap {
  public:
    explicit XErrorTrap(Display* display) : lock_(mutex_), display_(display) {
        active_.store(this);
        previous_.store(XSetErrorHandler(&Handle));
    }
    ~XErrorTrap() {
        XSetErrorHandler(previous_.load());
        active_.store(nullptr);
    }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Whether a request made under the trap failed. With sync, first waits until the server
    // has answered everything sent so far (needed after requests that have no reply).
    bool Failed(bool sync = true) {
        if (sync) XSync(display_, False);
        return failed_.load();
    }

  private:
    static int Handle(Display* display, XErrorEvent* event) {
        XErrorTrap* trap = active_.load();
        if (trap && trap->display_ == display) {
            trap->failed_.store(true);
            return 0;
        }
        XErrorHandler previous = previous_.load();
        return previous ? previous(display, event) : 0;
    }

    static inline std::mutex mutex_;
    static inline std::atomic<XErrorTrap*> active_{nullptr};
    static inline std::atomic<XErrorHandler> previous_{nullptr};
    std::lock_guard<std::mutex> lock_;
    Display* display_;
    std::atomic<bool> failed_{false};
};

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

struct DestroyImage {
    void operator()(XImage* image) const { XDestroyImage(image); }  // leaves shared memory alone
};
using ImagePtr = std::unique_ptr<XImage, DestroyImage>;

template <typename T, auto Free>
struct XFreer {
    void operator()(T* p) const { Free(p); }
};
using ResourcesPtr =
    std::unique_ptr<XRRScreenResources, XFreer<XRRScreenResources, XRRFreeScreenResources>>;
using OutputPtr = std::unique_ptr<XRROutputInfo, XFreer<XRROutputInfo, XRRFreeOutputInfo>>;
using CrtcPtr = std::unique_ptr<XRRCrtcInfo, XFreer<XRRCrtcInfo, XRRFreeCrtcInfo>>;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The primary output's rectangle on the root window, when RandR (1.3 or later) names one that
// is lit; otherwise nothing (width 0).
Rect PrimaryOutput(Display* display, Window root) {
    int event, error, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &event, &error) || !XRRQueryVersion(display, &major, &minor) ||
        (major == 1 && minor < 3))
        return {};
    XErrorTrap trap(display);  // an output or crtc may vanish between the queries
    Rect rect;
    const RROutput primary = XRRGetOutputPrimary(display, root);
    ResourcesPtr resources(primary ? XRRGetScreenResourcesCurrent(display, root) : nullptr);
    OutputPtr output(resources ? XRRGetOutputInfo(display, resources.get(), primary) : nullptr);
    if (output && output->crtc) {
        CrtcPtr crtc(XRRGetCrtcInfo(display, resources.get(), output->crtc));
        if (crtc) rect = {crtc->x, crtc->y, int(crtc->width), int(crtc->height)};
    }
    return trap.Failed() ? Rect{} : rect;
}

// The primary screen: the primary output cut to the root window, else the whole root window.
Rect PrimaryRect(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Rect whole{0, 0, DisplayWidth(display, DefaultScreen(display)),
                     DisplayHeight(display, DefaultScreen(display))};
    Rect r = PrimaryOutput(display, root);
    const int right = std::min(r.x + r.width, whole.width);
    const int bottom = std::min(r.y + r.height, whole.height);
    r.x = std::max(r.x, 0);
    r.y = std::max(r.y, 0);
    if (right - r.x <= 0 || bottom - r.y <= 0) return whole;
    return {r.x, r.y, right - r.x, bottom - r.y};
}

// A premultiplied colour channel over a screen channel.
inline uint8_t Over(uint32_t source, uint32_t screen, uint32_t alpha) {
    return uint8_t(std::min<uint32_t>(255, source + (screen * (255 - alpha) + 127) / 255));
}

// A System V shared-memory segment that both this process and the X server have attached.
// Marked for removal as soon as the server holds it, so that it disappears with the last
// detach even if this process dies.
class SharedSegment {
  public:
    SharedSegment() {
        info.shmid = -1;
        info.shmaddr = reinterpret_cast<char*>(-1);
    }
    ~SharedSegment() {
        if (attachedByServer) XShmDetach(display, &info);
        if (info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
        if (info.shmid != -1) shmctl(info.shmid, IPC_RMID, nullptr);
    }

    bool Attach(Display* d, size_t bytes) {
        display = d;
        info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (info.shmid == -1) return false;
        info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        if (info.shmaddr == reinterpret_cast<char*>(-1)) return false;
        info.readOnly = False;
        XErrorTrap trap(display);
        attachedByServer = XShmAttach(display, &info) && !trap.Failed();
        shmctl(info.shmid, IPC_RMID, nullptr);  // both sides hold it now (or never will)
        info.shmid = -1;
        return attachedByServer;
    }

    XShmSegmentInfo info{};
    Display* display = nullptr;
    bool attachedByServer = false;
};

// Reads the notices of a new cursor image that have come; whether there was any.
bool CursorChanged(Display* display, int fixesEvents) {
    bool changed = false;
    XEvent event;
    while (XCheckTypedEvent(display, fixesEvents + XFixesCursorNotify, &event)) changed = true;
    return changed;
}

// Where the cursor image lies on the primary screen: c.x, c.y is the hotspot's root position.
CursorBox Box(const XFixesCursorImage& c, const Rect& screen) {
    return {c.x - c.xhot - screen.x, c.y - c.yhot - screen.y, c.width, c.height, c.cursor_serial};
}

}  // namespace

// Destroyed in reverse order: the image, the segment (detached from the server), the display.
struct CursorFree {
    void operator()(XFixesCursorImage* cursor) const { XFree(cursor); }
};

struct ScreenCapture::State {
    DisplayPtr display;
    Window root = 0;
    Rect screen;
    SharedSegment segment;
    ImagePtr image;
    bool cursorImages = false;  // XFixes is there
    int fixesEvents = 0;        // XFixes' first event code: its cursor notice comes at + 1
    std::unique_ptr<XFixesCursorImage, CursorFree> cursor;  // the one last fetched
};

void InitX11Threads() {
    XInitThreads();
}

bool PrimaryScreenSize(int* width, int* height, const char* displayName) {
    DisplayPtr display(XOpenDisplay(displayName));
    if (!display) return false;
    const Rect r = PrimaryRect(display.get());
    *width = r.width;
    *height = r.height;
    return true;
}

std::unique_ptr<ScreenCapture> ScreenCapture::Open(const char* displayName, std::string* failure) {
    auto fail = [failure](const std::string& why) {
        if (failure != nullptr) *failure = why;
        return nullptr;
    };
    auto s = std::make_unique<State>();
    s->display.reset(XOpenDisplay(displayName));
    const char* name = XDisplayName(displayName);
    if (!s->display) return fail(std::string("cannot open X display '") + name + "'");
    Display* d = s->display.get();
    if (!XShmQueryExtension(d))
        return fail(std::string("X display '") + name + "' has no MIT-SHM extension");
    s->root = DefaultRootWindow(d);
    s->screen = PrimaryRect(d);

    const int screen = DefaultScreen(d);
    s->image.reset(XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                                   nullptr, &s->segment.info, s->screen.width, s->screen.height));
    XImage* image = s->image.get();
    if (!image) return fail("cannot make a shared-memory image of the screen");
    if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst ||
        image->red_mask != 0xFF0000 || image->green_mask != 0xFF00 || image->blue_mask != 0xFF)
        return fail("the screen's pixels are not 32-bit B,G,R,X (depth " +
                    std::to_string(DefaultDepth(d, screen)) + ")");
    if (!s->segment.Attach(d, size_t(image->bytes_per_line) * image->height))
        return fail("cannot share memory with the X server (MIT-SHM attach failed)");
    image->data = s->segment.info.shmaddr;

    int error, major = 0, minor = 0;
    s->cursorImages =
        XFixesQueryExtension(d, &s->fixesEvents, &error) && XFixesQueryVersion(d, &major, &minor);
    if (s->cursorImages) {  // a notice whenever the cursor's image changes
        XErrorTrap trap(d);
        XFixesSelectCursorInput(d, s->root, XFixesDisplayCursorNotifyMask);
        s->cursorImages = !trap.Failed();
    }
    return std::unique_ptr<ScreenCapture>(new ScreenCapture(std::move(s)));
}

ScreenCapture::ScreenCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScreenCapture::~ScreenCapture() = default;

int ScreenCapture::width() const {
    return state_->screen.width;
}
int ScreenCapture::height() const {
    return state_->screen.height;
}
int ScreenCapture::x() const {
    return state_->screen.x;
}
int ScreenCapture::y() const {
    return state_->screen.y;
}
const uint8_t* ScreenCapture::pixels() const {
    return reinterpret_cast<const uint8_t*>(state_->image->data);
}
int ScreenCapture::stride() const {
    return state_->image->bytes_per_line;
}

int ScreenCapture::connectionFd() const {
    return ConnectionNumber(state_->display.get());
}

std::string ScreenCapture::displayName() const {
    return DisplayString(state_->display.get());
}

bool ScreenCapture::Grab() {
    Display* d = state_->display.get();
    XErrorTrap trap(d);
    const Status copied = XShmGetImage(d, state_->root, state_->image.get(), state_->screen.x,
                                       state_->screen.y, AllPlanes);
    // The request has a reply, so its error (if any) has arrived already: no XSync needed.
    return copied && !trap.Failed(false);
}

bool ScreenCapture::GrabRows(int top, int bottom) {
    top = std::max(top, 0);
    bottom = std::min(bottom, height());
    if (top >= bottom) return true;
    // A header for the band only: the same shared segment, the data pointer at the band's first
    // row, so the server writes it in place (the request carries the offset into the segment).
    XImage band = *state_->image;
    band.height = bottom - top;
    band.data += size_t(top) * band.bytes_per_line;
    Display* d = state_->display.get();
    XErrorTrap trap(d);
    const Status copied = XShmGetImage(d, state_->root, &band, state_->screen.x,
                                       state_->screen.y + top, AllPlanes);
    return copied && !trap.Failed(false);
}

void ScreenCapture::DrawCursor() {
    FetchCursor();
    DrawFetchedCursor();
}

CursorBox ScreenCapture::FetchCursor() {
    State& s = *state_;
    if (!s.cursorImages) return {};
    Display* d = s.display.get();
    // While the image stays, only where it is: a lighter round trip, whose reply comes after
    // every notice the server sent before it.
    if (s.cursor) {
        Window root, child;
        int x, y, windowX, windowY;
        unsigned buttons;
        const bool onScreen =
            XQueryPointer(d, s.root, &root, &child, &x, &y, &windowX, &windowY, &buttons);
        if (onScreen && !CursorChanged(d, s.fixesEvents)) {
            s.cursor->x = short(x);
            s.cursor->y = short(y);
            return Box(*s.cursor, s.screen);
        }
    }
    CursorChanged(d, s.fixesEvents);  // the image fetched now is as new as every notice so far
    s.cursor.reset();
    {
        XErrorTrap trap(d);
        s.cursor.reset(XFixesGetCursorImage(d));
    }
    return s.cursor ? Box(*s.cursor, s.screen) : CursorBox{};
}

void ScreenCapture::DrawFetchedCursor() {
    const XFixesCursorImage* cursor = state_->cursor.get();
    if (!cursor) return;
    // The cursor's top-left corner in the copy.
    const int left = cursor->x - cursor->xhot - state_->screen.x;
    const int top = cursor->y - cursor->yhot - state_->screen.y;
    const int w = cursor->width, h = cursor->height;
    auto* copy = reinterpret_cast<uint8_t*>(state_->image->data);
    const int stride = state_->image->bytes_per_line;
    for (int cy = std::max(0, -top); cy < std::min(h, height() - top); ++cy) {
        uint8_t* row = copy + size_t(top + cy) * stride;
        // Each element is an unsigned long holding one premultiplied ARGB pixel in its low 32 bits.
        const unsigned long* argb = cursor->pixels + size_t(cy) * w;
        for (int cx = std::max(0, -left); cx < std::min(w, width() - left); ++cx) {
            const uint32_t pixel = uint32_t(argb[cx]);
            const uint32_t alpha = pixel >> 24;
            if (alpha == 0) continue;
            uint8_t* p = row + 4 * (left + cx);
            p[0] = Over(pixel & 0xFF, p[0], alpha);
            p[1] = Over((pixel >> 8) & 0xFF, p[1], alpha);
            p[2] = Over((pixel >> 16) & 0xFF, p[2], alpha);
        }
    }
}
