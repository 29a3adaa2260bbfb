// The time from a change on the screen to its display in an <img> of /video, in Chromium,
// Firefox and WebKit, at 5 and 30 pictures a second: a burst of changes to a square of a moving
// Xvfb desktop, then nothing; the page reads the square's pixel from the <img> through a canvas
// every animation frame, and the figure is the time from the burst's last change (drawn and
// synced on the X server) to the first frame that shows it, both read from the wall clock
// (a page's performance.timeOrigin drifts from it by up to 200 ms here). Goal: one interval plus
// 100 ms. Usage: bench_img_latency [PROGRAM...]: each program's /video in turn (default: this
// build's).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Browser.h"
#include "ProgramProcess.h"
#include "Subprocess.h"
#include "XPainter.h"
#include "XvfbServer.h"

namespace {

using fixtures::Browser;

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kSquareX = 128, kSquareY = 128, kSquareSize = 64;
constexpr int kBursts = 8, kChangesPerBurst = 5, kChangeEveryMs = 40;
// Colours far apart after JPEG; a burst's colours differ from each other and its last colour
// differs from the last of the burst before (a stride of 5 over 7 colours).
constexpr uint32_t kPalette[] = {0xE02020, 0x20C040, 0x2040E0, 0xE0E020,
                                 0xE020E0, 0x20E0E0, 0xF0F0F0};
constexpr int kColours = sizeof kPalette / sizeof kPalette[0];

double NowEpochMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The page: an <img> of /video and a watcher that notes when the square shows `seen.want`.
// It reads the pixel through createImageBitmap: Firefox's canvas drawImage of a multipart <img>
// keeps giving its first picture while the element shows newer ones.
std::string WatcherScript() {
    const int x = kSquareX + kSquareSize / 2, y = kSquareY + kSquareSize / 2;
    return "(() => { document.body.innerHTML = '<img id=\"video\" src=\"/video\">';"
           " const img = document.getElementById('video');"
           " const c = document.createElement('canvas'); c.width = 1; c.height = 1;"
           " const g = c.getContext('2d', {willReadFrequently: true});"
           " window.seen = {want: null, at: null, frames: 0, reading: false};"
           " const tick = () => { requestAnimationFrame(tick); ++seen.frames;"
           "   if (seen.reading || img.naturalWidth === 0) return;"
           "   const frame = Date.now(); seen.reading = true;"
           "   createImageBitmap(img, " +
           std::to_string(x) + ", " + std::to_string(y) +
           ", 1, 1).then(bitmap => { g.drawImage(bitmap, 0, 0);"
           "     const d = g.getImageData(0, 0, 1, 1).data; seen.last = Array.from(d.slice(0, 3));"
           "     if (seen.want && seen.at === null &&"
           "         seen.want.every((v, i) => Math.abs(v - d[i]) < 48)) seen.at = frame; })"
           "   .finally(() => { seen.reading = false; }); };"
           " requestAnimationFrame(tick); return true; })()";
}

std::string Rgb(uint32_t colour) {
    return "[" + std::to_string(colour >> 16) + "," + std::to_string(colour >> 8 & 0xFF) + "," +
           std::to_string(colour & 0xFF) + "]";
}

class ImgLatency {
  public:
    bool Start() {
        if (!xvfb.ok()) return false;
        painter = std::make_unique<fixtures::XPainter>(xvfb.display());
        painter->Desktop(kWidth, kHeight);
        painter->Fill(kSquareX, kSquareY, kSquareSize, kSquareSize, kPalette[kColours - 1]);
        painter->MovePointer(kWidth - 1, kHeight - 1);
        painter->Sync();
        return true;
    }

    // The program on this desktop at `rate`; its base address, or empty.
    std::string StartProgram(const std::string& path, int rate) {
        program = std::make_unique<fixtures::Subprocess>(
            std::vector<std::string>{path, "--headless", "--port", "0", "--rate",
                                     std::to_string(rate), "--accept-interval", "0"},
            std::vector<std::string>{"DISPLAY=" + xvfb.display(),
                                     "XDG_RUNTIME_DIR=" + runtime.path()},
            true, true);
        const int port = bench::ListeningPort(*program);
        return port > 0 ? "http://127.0.0.1:" + std::to_string(port) : "";
    }

    // Bursts of changes; the delay of each burst's last change to its display, in ms.
    std::vector<double> Measure(Browser& browser, int intervalMs) {
        std::vector<double> delays;
        for (int burst = 0; burst < kBursts; ++burst, ++bursts_) {
            // Numbered across runs: the screen still shows the last run's last colour.
            const int first = bursts_ * kChangesPerBurst;
            const uint32_t last = kPalette[(first + kChangesPerBurst - 1) % kColours];
            if (!browser.Evaluate("(seen.want = " + Rgb(last) + ", seen.at = null, true)")) break;
            double changed = 0;
            for (int i = 0; i < kChangesPerBurst; ++i) {
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kChangeEveryMs));
                painter->Fill(kSquareX, kSquareY, kSquareSize, kSquareSize,
                              kPalette[(first + i) % kColours]);
                painter->Sync();
                changed = NowEpochMs();
            }
            if (browser.WaitFor("seen.at !== null", 4 * intervalMs + 3000))
                delays.push_back(browser.Evaluate("seen.at")->get<double>() - changed);
            else
                std::fprintf(stderr, "%s: burst %d not shown: %s\n", browser.name(), burst,
                             browser.Evaluate("seen").value_or("no page").dump().c_str());
            // Quiet after the burst, as after a user's last keystroke.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * intervalMs + 700));
        }
        return delays;
    }

    fixtures::XvfbServer xvfb{kWidth, kHeight};
    fixtures::TempDir runtime;
    std::unique_ptr<fixtures::XPainter> painter;
    std::unique_ptr<fixtures::Subprocess> program;

  private:
    int bursts_ = 0;
};

void Report(const std::string& label, Browser& browser, int rate, std::vector<double> delays) {
    const double goal = 1000.0 / rate + 100;
    if (delays.empty()) {
        std::printf("%s %-8s %2d/s: no change shown (goal %.0f ms)\n", label.c_str(),
                    browser.name(), rate, goal);
        return;
    }
    std::sort(delays.begin(), delays.end());
    const double median = delays[delays.size() / 2];
    std::printf(
        "%s %-8s %2d/s: last change of a burst shown after median %4.0f ms, min %4.0f, max %4.0f"
        " (%zu of %d bursts); goal %4.0f ms, median / goal %.2f%s\n",
        label.c_str(), browser.name(), rate, median, delays.front(), delays.back(), delays.size(),
        kBursts, goal, median / goal, delays.back() <= goal ? "" : "  (max over goal)");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> programs(argv + 1, argv + argc);
    if (programs.empty()) programs.push_back(DESKCAST_PROGRAM);
    ImgLatency bench;
    if (!bench.Start()) {
        std::fprintf(stderr, "bench_img_latency: no X server\n");
        return 1;
    }
    std::printf("<img> of /video: %d bursts of %d changes %d ms apart, 1280 x 720 desktop\n",
                kBursts, kChangesPerBurst, kChangeEveryMs);
    int status = 0;
    for (size_t p = 0; p < programs.size(); ++p) {
        const std::string label = "program " + std::to_string(p + 1);
        std::printf("%s: %s\n", label.c_str(), programs[p].c_str());
        for (int rate : {5, 30}) {
            const std::string base = bench.StartProgram(programs[p], rate);
            if (base.empty()) {
                std::fprintf(stderr, "bench_img_latency: %s did not start\n", programs[p].c_str());
                status = 1;
                continue;
            }
            for (Browser::Kind kind :
                 {Browser::Kind::Chromium, Browser::Kind::Firefox, Browser::Kind::WebKit}) {
                auto browser = Browser::Start(kind);
                // A page of the program's own origin, so that the image's pixels may be read.
                if (!browser->ok() || !browser->Navigate(base + "/player.css") ||
                    !browser->WaitFor("document.readyState === 'complete' &&"
                                      " location.pathname === '/player.css'",
                                      20000) ||
                    !browser->Evaluate(WatcherScript()) ||
                    !browser->WaitFor("document.images[0].naturalWidth > 0 && seen.frames > 10",
                                      20000)) {
                    std::printf("%s %-8s %2d/s: the page did not show /video: %s\n", label.c_str(),
                                Browser::Name(kind), rate,
                                browser->ok() ? browser
                                                    ->Evaluate("[location.href,"
                                                               " document.images[0]?.naturalWidth,"
                                                               " window.seen?.frames]")
                                                    .value_or("no answer")
                                                    .dump()
                                                    .c_str()
                                              : "did not start");
                    status = 1;
                    continue;
                }
                Report(label, *browser, rate, bench.Measure(*browser, 1000 / rate));
            }
            bench.program.reset();
        }
    }
    return status;
}
