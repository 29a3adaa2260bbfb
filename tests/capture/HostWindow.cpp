/*
 * Implements the test host window on an X display: the constructor opens the display, creates a
 * black override-redirect window at kLeft, kTop of kWidth x kHeight and maps it, and At reads
 * single pixels back from the root window at the window's offset. ShowsColourBars, AllBlack and
 * Describe take any PixelAt, usually HostWindow::Pixels, and sample fixed points. Shows repeats a
 * check at intervals so the preview has time to draw.
 */
#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace capture_test {

namespace {

// Each channel is checked on its own: with tolerance 24, (240, 255, 10) is near yellow (255, 255,
// 0).
bool Near(Rgb actual, Rgb expected, int tolerance) {
    return std::abs(actual.r - expected.r) <= tolerance &&
           std::abs(actual.g - expected.g) <= tolerance &&
           std::abs(actual.b - expected.b) <= tolerance;
}

// Samples bar i at the middle of its seventh of the width, a quarter of the way down: bar 0 at x =
// 352 / 14 = 25, bar 6 at 13 * 352 / 14 = 326, both at y = 72.
Rgb Bar(const PixelAt& pixels, int i) {
    return pixels((2 * i + 1) * kWidth / 14, kHeight / 4);
}

}  // namespace

HostWindow::HostWindow(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    // When the display cannot be opened, display_ stays null and window_ 0, and the destructor
    // makes the same check.
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display_, screen);
    // An override-redirect window is not moved or framed by a window manager, so the pixel offsets
    // stay valid.
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), kLeft, kTop, kWidth, kHeight, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(display_, window_);
    // XSync waits until the server has handled the creation and mapping before the constructor
    // returns.
    XSync(display_, False);
}

HostWindow::~HostWindow() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

Rgb HostWindow::At(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), kLeft + x, kTop + y, 1, 1,
                              AllPlanes, ZPixmap);
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // The pixel value is split as red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
            static_cast<int>(pixel & 0xff)};
}

bool HostWindow::Shows(const std::function<bool()>& check) {
    // The check runs before each sleep, so a picture already shown passes at once.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool ShowsColourBars(const PixelAt& pixels, int tolerance) {
    const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    for (int i = 0; i < 7; ++i)
        if (!Near(Bar(pixels, i), bars[i], tolerance)) return false;
    return true;
}

bool AllBlack(const PixelAt& pixels) {
    // A 4 x 4 grid of points, edge ones 10 pixels in, must each be within 24 of black.
    for (int y : {10, kHeight / 4, kHeight / 2, kHeight - 10})
        for (int x : {10, kWidth / 3, kWidth / 2, kWidth - 10})
            if (!Near(pixels(x, y), {0, 0, 0}, 24)) return false;
    return true;
}

std::string Describe(const PixelAt& pixels) {
    std::string text;
    for (int i = 0; i < 7; ++i) {
        const Rgb c = Bar(pixels, i);
        text.append("(").append(std::to_string(c.r)).append(",").append(std::to_string(c.g));
        text.append(",").append(std::to_string(c.b)).append(") ");
    }
    return text;
}

}  // namespace capture_test
