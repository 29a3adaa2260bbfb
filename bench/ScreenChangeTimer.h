#pragma once
// The time from a change on the screen to its display in a page: a square of a still X desktop
// turns another colour at pauses of 300 to 900 ms (a fixed sequence, so the changes fall anywhere
// between the capture's slots), and the page notes every picture it shows, with the colour at
// the square's centre, in window.benchDraws ([[ms since the epoch, r, g, b], ...]), as one of
// the watcher scripts below sets up. Both sides read the wall clock: a page's
// performance.timeOrigin drifts from it by up to 200 ms here.
// Not thread-safe: one thread changes the square and asks the page; nothing else paints the
// square meanwhile.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Browser.h"
#include "XPainter.h"

namespace bench {

struct Spread {
    double median = -1, p90 = -1, min = -1, max = -1;
    size_t count = 0;
};
Spread SpreadOf(std::vector<double> values);

// Milliseconds since the epoch, as a page's Date.now() gives them.
double WallMs();

class ScreenChangeTimer {
  public:
    struct Square {
        int x, y, width, height;
    };
    // The square on a screen of screenWidth x screenHeight; `rounds` changes a measure.
    ScreenChangeTimer(fixtures::XPainter& painter, Square square, int screenWidth, int screenHeight,
                      int rounds);

    // A script that makes the canvas `selector` note, at the animation frame after each drawing
    // on it, the colour the drawing left at the square.
    std::string CanvasWatcher(const std::string& selector) const;
    // A script that notes each frame the <video> `selector` presents (requestVideoFrameCallback)
    // with the frame's colour at the square, and when its data arrived where the browser says.
    std::string VideoWatcher(const std::string& selector) const;

    // Changes the square `rounds` times; for each change the page showed within 3 seconds, the
    // milliseconds from the change (drawn and synced on the X server) to its first showing; in
    // `arrivals`, when given, those to the arrival of that picture's data, where the page noted it.
    std::vector<double> Delays(fixtures::Browser& browser, std::vector<double>* arrivals = nullptr);
    int rounds() const { return rounds_; }

  private:
    std::string CentreX(const std::string& width) const;
    std::string CentreY(const std::string& height) const;

    fixtures::XPainter& painter_;
    Square square_;
    int screenWidth_, screenHeight_, rounds_;
    unsigned changes_ = 0;
};

}  // namespace bench
