/*
 * Times a screen change's way to a page: Delays fills the square in alternating colours, stamps
 * the wall clock, then polls the page's benchDraws array, filled by a CanvasWatcher or
 * VideoWatcher script, for the first entry at or after that stamp in that colour. CentreX and
 * CentreY map the square's centre into the picture size the page sees, and SpreadOf summarises the
 * delays.
 */
#include "ScreenChangeTimer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace bench {

namespace {

constexpr uint32_t kColours[] = {0xE03030, 0x30E060};  // far apart after JPEG or video

// The first showing after `since` (ms since the epoch) whose colour is near `rgb`, as a script:
// its entry, or null.
std::string ShownSince(double since, uint32_t rgb) {
    char text[400];
    // A drawn colour within 39 of the expected one in each channel matches, leaving room for JPEG
    // or video encoding to shift it.
    std::snprintf(text, sizeof text,
                  "benchDraws.find(([t, r, g, b]) => t >= %.3f && Math.abs(r - %u) < 40 &&"
                  " Math.abs(g - %u) < 40 && Math.abs(b - %u) < 40) || null",
                  since, rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF);
    return text;
}

}  // namespace

Spread SpreadOf(std::vector<double> values) {
    // Empty input gives every figure -1 and count 0.
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    // With 5 sorted values the median is index 2 and p90 index 4 (5 * 9 / 10); with 20, indices 10
    // and 18; an even count takes the upper middle.
    const size_t p90 = std::min(values.size() - 1, values.size() * 9 / 10);
    return {values[values.size() / 2], values[p90], values.front(), values.back(), values.size()};
}

double WallMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ScreenChangeTimer::ScreenChangeTimer(fixtures::XPainter& painter, Square square, int screenWidth,
                                     int screenHeight, int rounds)
    : painter_(painter),
      square_(square),
      screenWidth_(screenWidth),
      screenHeight_(screenHeight),
      rounds_(rounds) {}

// The square's centre in a picture `width` (a script expression) wide; the picture may be the
// screen squeezed or scaled.
std::string ScreenChangeTimer::CentreX(const std::string& width) const {
    // A square at x 1500, width 160, on a 1920-wide screen shown in a 960-wide canvas gives
    // Math.floor(1580 * 960 / 1920) = 790.
    return "Math.floor(" + std::to_string(square_.x + square_.width / 2) + " * " + width + " / " +
           std::to_string(screenWidth_) + ")";
}

std::string ScreenChangeTimer::CentreY(const std::string& height) const {
    return "Math.floor(" + std::to_string(square_.y + square_.height / 2) + " * " + height + " / " +
           std::to_string(screenHeight_) + ")";
}

// Wraps the canvas's drawImage so each drawing reads back the pixel at the square, stamping it
// with Date.now() at the next animation frame.
std::string ScreenChangeTimer::CanvasWatcher(const std::string& selector) const {
    return "(() => { const c = document.querySelector('" + selector +
           "'); const g = c.getContext('2d');"
           " const draw = g.drawImage; window.benchDraws = [];"
           " g.drawImage = function (...args) { draw.apply(this, args);"
           " const d = g.getImageData(" +
           CentreX("c.width") + ", " + CentreY("c.height") +
           ", 1, 1).data;"
           " requestAnimationFrame(() => benchDraws.push([Date.now(), d[0], d[1], d[2]])); };"
           " return true; })()";
}

// The fifth entry turns the frame's receiveTime into wall time by subtracting its age from
// Date.now(), or is null when the browser gives none.
std::string ScreenChangeTimer::VideoWatcher(const std::string& selector) const {
    return "(() => { const v = document.querySelector('" + selector +
           "'); const c = document.createElement('canvas'); c.width = 1; c.height = 1;"
           " const g = c.getContext('2d', {willReadFrequently: true}); window.benchDraws = [];"
           " const note = (now, frame) => { const t = Date.now();"
           " const arrived = frame.receiveTime ?"
           " t - (performance.now() - frame.receiveTime) : null;"
           " g.drawImage(v, " +
           CentreX("frame.width") + ", " + CentreY("frame.height") +
           ", 1, 1, 0, 0, 1, 1);"
           " const d = g.getImageData(0, 0, 1, 1).data;"
           " benchDraws.push([t, d[0], d[1], d[2], arrived]);"
           " v.requestVideoFrameCallback(note); };"
           " v.requestVideoFrameCallback(note); return true; })()";
}

std::vector<double> ScreenChangeTimer::Delays(fixtures::Browser& browser,
                                              std::vector<double>* arrivals) {
    std::vector<double> delays;
    for (int round = 0; round < rounds_; ++round) {
        // Pauses run 300, 437, 574, 711, 848, 385 ms and on, so changes land at varied points
        // between captures.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + (round * 137) % 600));
        // Numbered across measures, so every change differs from what the screen shows.
        const uint32_t colour = kColours[changes_++ % 2];
        painter_.Fill(square_.x, square_.y, square_.width, square_.height, colour);
        painter_.Sync();
        // Stamped after Sync, so the change has reached the X server; earlier entries in that
        // colour are ignored.
        const double changed = WallMs();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::optional<nlohmann::json> shown =
                browser.Evaluate(ShownSince(changed, colour));
            // Until a match appears the script yields null, so only an array counts; rounds
            // unmatched within 3 seconds add nothing.
            if (shown && shown->is_array()) {
                delays.push_back((*shown)[0].get<double>() - changed);
                if (arrivals && shown->size() > 4 && (*shown)[4].is_number())
                    arrivals->push_back((*shown)[4].get<double>() - changed);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return delays;
}

}  // namespace bench
