/*
 * Opens its own Xlib connection and makes a black override-redirect frame holding a picture child
 * inset one pixel on each side; State owns the display and frame, and its destructor tears both
 * down, so a half-built State from a failed Open cleans itself up.
 */
#include "platform/x11/HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

struct HostWindow::State {
    Display* display = nullptr;
    Window frame = 0;
    Window picture = 0;

    ~State() {
        if (display == nullptr) return;
        if (frame != 0) XDestroyWindow(display, frame);  // the picture window goes with it
        XCloseDisplay(display);
    }
};

std::unique_ptr<HostWindow> HostWindow::Open(int x, int y, std::string* failure) {
    auto s = std::make_unique<State>();
    // A null name means $DISPLAY is used.
    s->display = XOpenDisplay(nullptr);
    if (s->display == nullptr) {
        if (failure != nullptr)
            *failure = std::string("cannot open X display '") + XDisplayName(nullptr) + "'";
        // State's destructor returns at once on a null display, so nothing is freed twice.
        return nullptr;
    }
    Display* d = s->display;
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    // Override-redirect keeps the window manager from decorating, moving or listing the window.
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(d, screen);
    const unsigned long mask = CWOverrideRedirect | CWBackPixel;
    s->frame = XCreateWindow(d, RootWindow(d, screen), x, y, kWidth, kHeight, 0, CopyFromParent,
                             InputOutput, CopyFromParent, mask, &attributes);
    // The border is the frame's own black around the picture area.
    s->picture = XCreateWindow(d, s->frame, 1, 1, kWidth - 2, kHeight - 2, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWBackPixel, &attributes);
    XStoreName(d, s->frame, "Deskcast camera");
    // Mapped before its parent, the picture becomes viewable together with the frame.
    XMapWindow(d, s->picture);
    XMapRaised(d, s->frame);
    // Another connection (the video sink's) draws into the picture window: the server must know
    // it before that.
    XSync(d, False);
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<HostWindow>(new HostWindow(std::move(s)));
}

HostWindow::HostWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

HostWindow::~HostWindow() = default;

WindowHandle HostWindow::PictureWindow() const {
    return state_->picture;
}
