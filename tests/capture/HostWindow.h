#pragma once
// The camera's host window for tests: a black 352 x 288 window on the test's X desktop, as the
// control window makes one, with checks for the test pattern the test camera draws into it.
#include <functional>
#include <string>

#include "platform/WindowHandle.h"

struct _XDisplay;

namespace capture_test {

constexpr int kLeft = 100, kTop = 80, kWidth = 352, kHeight = 288;

struct Rgb {
    int r, g, b;
};

// The colour at a position inside the host window's rectangle.
using PixelAt = std::function<Rgb(int x, int y)>;

class HostWindow {
  public:
    explicit HostWindow(const std::string& display);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    WindowHandle window() const { return window_; }
    // The pixel at a position of the window, read from the root (what a screen copy sees).
    Rgb At(int x, int y);
    PixelAt Pixels() {
        return [this](int x, int y) { return At(x, y); };
    }
    // Reads the window until check holds, for at most about five seconds.
    bool Shows(const std::function<bool()>& check);

  private:
    ::_XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
};

// The seven bars across the top of the test pattern (white, yellow, cyan, green, magenta, red,
// blue), each channel within tolerance.
bool ShowsColourBars(const PixelAt& pixels, int tolerance = 24);
bool AllBlack(const PixelAt& pixels);
// The bars' colours as seen, for failure messages.
std::string Describe(const PixelAt& pixels);

}  // namespace capture_test
