// WebRTC viewers against the HTTP stream, measured in one run on a real Xvfb desktop of
// 1920 x 1080 with 30 pictures a second asked of this build's program (headless, bound to
// 127.0.0.1):
// 1. The program's CPU (utime + stime from /proc, over a fixed window once every viewer plays)
//    with 1 and then 10 WebRTC viewers: player pages (/player, in frames of one headless
//    Chromium tab, at the lowest priority so that the program is not starved by the decoders
//    beside it) that play over WHEP with the codec the browser's default offer gets; on a still
//    desktop, while a line is typed and while the whole desktop scrolls; each viewer's pictures a
//    second (and how many stopped playing), and the ratio 10 / 1 beside the same figures for 1
//    and 10 curl readers of /video. The encoder is shared, so the WebRTC ratio should stay near 1.
// 2. The time from a change on the screen to its display in Chromium, over WebRTC (the player's
//    <video>, per presented frame; with the arrival of the frame's data as the browser reports
//    it) against the player over HTTP (its canvas, at the animation frame after each drawing),
//    at 30 and 5 pictures a second asked: median and p90 of each.
// Browsers on this machine reach the program's loopback candidate only inside a network
// namespace: the bench runs itself again in one of its own (as root: unshare -n, then
// ip link set lo up), so it is started as it is: `build/bench/bench_webrtc_viewers`.
// It exits with 1 only when it could not measure.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Browser.h"
#include "ProgramProcess.h"
#include "ScreenChangeTimer.h"
#include "Subprocess.h"
#include "XPainter.h"
#include "XvfbServer.h"

namespace {

using fixtures::Browser;
using namespace std::chrono_literals;

constexpr int kWidth = 1920, kHeight = 1080, kRate = 30;
constexpr int kSettleSeconds = 3, kMeasureSeconds = 10;
constexpr int kViewerCounts[] = {1, 10};
constexpr int kChangeRounds = 20;
constexpr int kOpenAttempts = 3;
constexpr bench::ScreenChangeTimer::Square kSquare{1500, 780, 160, 120};
constexpr const char* kNamespaceVariable = "DESKCAST_BENCH_NETNS";

// Runs this bench again inside a network namespace of its own, loopback up; returns only when
// that could not be done (or when this already is that run).
void EnterNetworkNamespace(int argc, char** argv) {
    if (std::getenv(kNamespaceVariable) != nullptr) return;
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    self[length] = '\0';
    setenv(kNamespaceVariable, "1", 1);
    std::vector<std::string> words = {
        "unshare", "-n", "--", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"", self};
    words.insert(words.end(), argv + 1, argv + argc);
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::perror("bench_webrtc_viewers: unshare -n");
}

enum class Scene { Still, Typing, Motion };
constexpr Scene kScenes[] = {Scene::Still, Scene::Typing, Scene::Motion};

const char* NameOf(Scene scene) {
    switch (scene) {
        case Scene::Still:
            return "still";
        case Scene::Typing:
            return "typing";
        case Scene::Motion:
            return "full motion";
    }
    return "";
}

// Paints a scene onto the desktop from a thread of its own (with a connection of its own) while
// it lives: nothing, ten characters a second along a line of text, or the whole desktop
// scrolling by a line of text for every picture asked. The desktop is still again after it.
class ScenePainter {
  public:
    ScenePainter(const std::string& display, Scene scene)
        : painter_(display), thread_([this, scene] { Paint(scene); }) {}
    ~ScenePainter() {
        stop_ = true;
        thread_.join();
    }
    ScenePainter(const ScenePainter&) = delete;
    ScenePainter& operator=(const ScenePainter&) = delete;

  private:
    void Paint(Scene scene) {
        const auto every = scene == Scene::Typing ? 100ms : std::chrono::milliseconds(1000 / kRate);
        for (int step = 0; !stop_ && scene != Scene::Still; ++step) {
            if (scene == Scene::Typing) {
                const int column = step % 200, x = 100 + column * 8;
                if (column == 0) painter_.Fill(100, 580, 200 * 8, 16, 0xF0F0F0);
                painter_.Text(x, 592, std::string(1, char('a' + step % 26)), 0x101010);
            } else {
                ScrollStep(step);
            }
            painter_.Sync();
            std::this_thread::sleep_for(every);
        }
        painter_.Desktop(kWidth, kHeight);
        painter_.Sync();
    }

    // The whole desktop scrolls up by a line of text, and a new line comes in at the bottom.
    void ScrollStep(int step) {
        constexpr int kLine = 16;
        painter_.Scroll(kWidth, kHeight, kLine);
        painter_.Fill(0, kHeight - kLine, kWidth, kLine, 0xF0F0F0 - uint32_t(step % 8) * 0x080808);
        for (int word = 0; word < 40; ++word) {
            painter_.Text(
                20 + word * 47, kHeight - 4,
                std::string(size_t(2 + (step + word) % 5), char('a' + (step * 7 + word) % 26)),
                0x202020 + uint32_t(word % 3) * 0x600000);
        }
    }

    fixtures::XPainter painter_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What a fixed window showed: the program's CPU in cores, the slowest and the fastest viewer's
// pictures (WebRTC) or bytes (HTTP) a second, and the browser's CPU (WebRTC).
struct Window {
    double cores = -1;
    double slowestViewer = 0, fastestViewer = 0;
    int stopped = 0;  // WebRTC viewers that stopped playing over it during the window
    double browserCores = 0;
};

class Bench {
  public:
    bool Start() {
        if (!xvfb.ok()) return false;
        painter = std::make_unique<fixtures::XPainter>(xvfb.display());
        painter->Desktop(kWidth, kHeight);
        painter->MovePointer(kWidth - 1, kHeight - 1);
        painter->Sync();
        return true;
    }

    // The program at `rate`, with or without WebRTC, admitting connections at once or one a
    // second (its default); its port (0 when it did not start) in `port`.
    std::unique_ptr<fixtures::Subprocess> StartProgram(int rate, bool webrtc, bool admitAtOnce,
                                                       int* port) {
        std::vector<std::string> argv = {
            DESKCAST_PROGRAM, "--headless",         "--port", "0", "--bind", "127.0.0.1",
            "--rate",         std::to_string(rate), "--quiet"};
        if (!webrtc) argv.push_back("--no-webrtc");
        if (admitAtOnce) argv.insert(argv.end(), {"--accept-interval", "0"});
        auto program = std::make_unique<fixtures::Subprocess>(
            argv,
            std::vector<std::string>{"DISPLAY=" + xvfb.display(),
                                     "XDG_RUNTIME_DIR=" + runtime.path()},
            true, true);
        *port = bench::ListeningPort(*program);
        return program;
    }

    // Chromium, allowed the program's loopback candidate.
    static std::unique_ptr<Browser> StartBrowser() {
        Browser::Options options;
        options.arguments = {"--allow-loopback-in-peer-connection",
                             "--disable-features=WebRtcHideLocalIpsWithMdns"};
        return Browser::Start(Browser::Kind::Chromium, options);
    }

    fixtures::XvfbServer xvfb{kWidth, kHeight};
    fixtures::TempDir runtime;
    std::unique_ptr<fixtures::XPainter> painter;
};

std::string Base(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

// An expression of every player frame's stats, as an array.
std::string EveryPlayer(int viewers, const std::string& expression) {
    return "[...Array(" + std::to_string(viewers) +
           ").keys()].map(i => { const s ="
           " frames[i]?.deskcastPlayer?.stats; return s ? " +
           expression + " : null; })";
}

// Opens `viewers` player pages (frames of one page of the program's origin) and waits until each
// plays over WebRTC; the codec they play, or empty. A frame whose request went on a connection
// Chromium opened ahead and left idle past the program's wait for a request (which then gets
// the original stream) plays over HTTP or not at all: such frames are loaded again.
std::string OpenPlayers(Browser& browser, int port, int viewers) {
    if (!browser.ok() || !browser.Navigate(Base(port) + "/player.css") ||
        !browser.WaitFor("location.pathname === '/player.css' && document.readyState ==="
                         " 'complete'",
                         20000))
        return "";
    browser.Evaluate("(() => { document.body.innerHTML = Array(" + std::to_string(viewers) +
                     ").fill('<iframe src=\"/player\" width=\"240\" height=\"135\"></iframe>')"
                     ".join(''); return true; })()");
    const std::string playing =
        EveryPlayer(viewers, "s.path === 'webrtc' && s.pictures > 0 && s.webrtc !== null");
    bool all = false;
    for (int attempt = 0; attempt < kOpenAttempts && !all; ++attempt) {
        if (attempt > 0) {
            browser.Evaluate(playing + ".forEach((ok, i) => ok || frames[i].location.reload())");
        }
        all = browser.WaitFor(playing + ".every(Boolean)", 40000);
    }
    if (!all) {
        std::printf("WebRTC, %d viewers: not all play over WebRTC: %s\n", viewers,
                    browser.Evaluate(EveryPlayer(viewers, "[s.path, s.pictures, s.pathNote]"))
                        .value_or("no answer")
                        .dump()
                        .c_str());
        return "";
    }
    return browser.Evaluate("frames[0].deskcastPlayer.stats.webrtc.codec")
        .value_or("?")
        .get<std::string>();
}

// The program's CPU over the window while `viewers` players play, their picture rates and how
// many stopped playing over WebRTC meanwhile (a starved page may lose its session and choose
// again); cores -1 when the page did not answer.
Window MeasureWebRtc(Browser& browser, pid_t program, int viewers) {
    const std::string pictures = EveryPlayer(viewers, "s.path === 'webrtc' ? s.pictures : -1");
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    const nlohmann::json before = browser.Evaluate(pictures).value_or(nlohmann::json());
    const double cpu = bench::CpuSeconds(program);
    const double browserCpu = bench::GroupCpuSeconds(browser.processGroup());
    std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
    Window window;
    window.cores = (bench::CpuSeconds(program) - cpu) / kMeasureSeconds;
    window.browserCores =
        (bench::GroupCpuSeconds(browser.processGroup()) - browserCpu) / kMeasureSeconds;
    // The players count pictures once a second: a second more for the window's last ones.
    std::this_thread::sleep_for(1s);
    const nlohmann::json after = browser.Evaluate(pictures).value_or(nlohmann::json());
    if (!before.is_array() || !after.is_array()) return {};
    window.slowestViewer = 1e9;
    for (int i = 0; i < viewers; ++i) {
        const bool playing = before[i].is_number() && after[i].is_number() &&
                             before[i].get<int>() >= 0 &&
                             after[i].get<int>() >= before[i].get<int>();
        const double rate =
            playing ? (after[i].get<double>() - before[i].get<double>()) / kMeasureSeconds : 0;
        window.stopped += playing ? 0 : 1;
        window.slowestViewer = std::min(window.slowestViewer, rate);
        window.fastestViewer = std::max(window.fastestViewer, rate);
    }
    return window;
}

// The program's CPU over the window while `viewers` curl readers take /video, and the slowest
// reader's bytes a second; cores -1 when a reader received nothing.
Window MeasureHttp(pid_t program, int port, int viewers) {
    const int seconds = kSettleSeconds + kMeasureSeconds;
    std::vector<std::unique_ptr<fixtures::Subprocess>> readers;
    for (int i = 0; i < viewers; ++i) {
        readers.push_back(std::make_unique<fixtures::Subprocess>(
            std::vector<std::string>{"curl", "-sN", "--max-time", std::to_string(seconds), "-o",
                                     "/dev/null", "-w", "%{size_download}\\n",
                                     Base(port) + "/video"},
            std::vector<std::string>{}, true, true));
    }
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    const double cpu = bench::CpuSeconds(program);
    std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
    Window window;
    window.cores = (bench::CpuSeconds(program) - cpu) / kMeasureSeconds;
    window.slowestViewer = 1e18;
    for (auto& reader : readers) {
        reader->Wait(10000);
        const std::string out = reader->ReadStdout(1000);
        const double bytes = out.empty() ? 0 : std::stod(out);
        if (bytes <= 0) return {};
        window.slowestViewer = std::min(window.slowestViewer, bytes / seconds);
        window.fastestViewer = std::max(window.fastestViewer, bytes / seconds);
    }
    return window;
}

}  // namespace

namespace {

constexpr int kCounts = sizeof kViewerCounts / sizeof kViewerCounts[0];
constexpr int kSceneCount = sizeof kScenes / sizeof kScenes[0];
using Figures = Window[kSceneCount][kCounts];

void Print(const std::string& path, int viewers, Scene scene, const Window& window, bool webrtc) {
    if (window.cores < 0) {
        std::printf(
            "%-12s %2d viewer(s), %-11s: not measured (no answer, or a reader received"
            " nothing)\n",
            path.c_str(), viewers, NameOf(scene));
        return;
    }
    std::printf("%-12s %2d viewer(s), %-11s: program %.3f cores; viewers ", path.c_str(), viewers,
                NameOf(scene), window.cores);
    if (webrtc)
        std::printf("%.1f to %.1f pictures/s, %d stopped; Chromium %.2f cores\n",
                    window.slowestViewer, window.fastestViewer, window.stopped,
                    window.browserCores);
    else
        std::printf("%.2f to %.2f MB/s\n", window.slowestViewer / 1e6, window.fastestViewer / 1e6);
}

// Part 1: WebRTC players, then curl readers of /video, 1 and then 10 of each, on every scene.
bool MeasureCpu(Bench& bench, Figures& rtc, Figures& http, std::string* codec) {
    int port = 0;
    const auto program = bench.StartProgram(kRate, true, true, &port);
    if (port == 0) {
        std::fprintf(stderr, "bench_webrtc_viewers: the program did not start\n");
        return false;
    }
    for (int c = 0; c < kCounts; ++c) {
        auto browser = Bench::StartBrowser();
        // The viewers yield the processors to the program: what is measured is its work, not
        // what is left to it beside ten decoders on the same machine.
        setpriority(PRIO_PGRP, static_cast<id_t>(browser->processGroup()), 19);
        *codec = OpenPlayers(*browser, port, kViewerCounts[c]);
        if (codec->empty()) return false;
        for (int s = 0; s < kSceneCount; ++s) {
            const ScenePainter scene(bench.xvfb.display(), kScenes[s]);
            rtc[s][c] = MeasureWebRtc(*browser, program->pid(), kViewerCounts[c]);
            Print("WebRTC " + *codec, kViewerCounts[c], kScenes[s], rtc[s][c], true);
        }
        // The pages end their sessions as they go; the encoder stops with its last viewer.
        browser->Navigate("about:blank");
        std::this_thread::sleep_for(2s);
    }
    for (int c = 0; c < kCounts; ++c) {
        for (int s = 0; s < kSceneCount; ++s) {
            const ScenePainter scene(bench.xvfb.display(), kScenes[s]);
            http[s][c] = MeasureHttp(program->pid(), port, kViewerCounts[c]);
            Print("HTTP /video", kViewerCounts[c], kScenes[s], http[s][c], false);
        }
    }
    return true;
}

void PrintRatios(const Figures& rtc, const Figures& http, const std::string& codec) {
    std::printf("program CPU, %d viewers / %d viewer:", kViewerCounts[kCounts - 1],
                kViewerCounts[0]);
    for (Scene scene : kScenes) std::printf("  %-11s", NameOf(scene));
    const auto row = [](const char* label, const Figures& figures) {
        std::printf("\n  %-32s", label);
        for (int s = 0; s < kSceneCount; ++s) {
            const double one = figures[s][0].cores, ten = figures[s][kCounts - 1].cores;
            if (one > 0 && ten >= 0)
                std::printf("  %-11.2f", ten / one);
            else
                std::printf("  %-11s", "-");
        }
    };
    row(("WebRTC " + codec).c_str(), rtc);
    row("HTTP /video", http);
    std::printf("\n");
}

// Part 2: a change's way to the display over WebRTC and over HTTP, at each rate asked; true when
// both paths were measured at every rate. The program admits a connection a second, as by
// default: admitted at once, the connection Chromium opens ahead of a top-level page gets the
// original stream before the player asks OPTIONS /whep on it, and the player plays over HTTP.
bool MeasureChanges(Bench& bench) {
    bench::ScreenChangeTimer timer(*bench.painter, kSquare, kWidth, kHeight, kChangeRounds);
    bool measured = true;
    for (int rate : {30, 5}) {
        bench::Spread spreads[2];
        for (const bool webrtc : {true, false}) {
            int port = 0;
            const auto program = bench.StartProgram(rate, webrtc, false, &port);
            auto browser = Bench::StartBrowser();
            const char* path = webrtc ? "webrtc" : "http";
            if (port == 0 || !browser->ok() || !browser->Navigate(Base(port) + "/player") ||
                !browser->WaitFor(std::string("window.deskcastPlayer?.stats.path === '") + path +
                                      "' && deskcastPlayer.stats.pictures > 0",
                                  30000) ||
                !browser->Evaluate(webrtc ? timer.VideoWatcher("#webrtc")
                                          : timer.CanvasWatcher("#screen"))) {
                std::printf("change to display, %2d/s, %-6s: the player did not play: %s\n", rate,
                            path,
                            browser
                                ->Evaluate("[deskcastPlayer.stats.path, deskcastPlayer.stats"
                                           ".pathNote, deskcastPlayer.stats.pictures]")
                                .value_or("no answer")
                                .dump()
                                .c_str());
                measured = false;
                continue;
            }
            std::vector<double> arrivals;
            const bench::Spread spread = bench::SpreadOf(timer.Delays(*browser, &arrivals));
            std::printf(
                "change to display, %2d pictures/s asked, %-6s: median %4.0f ms, p90 %4.0f ms"
                " (min %4.0f, max %4.0f; %zu of %d changes shown)\n",
                rate, path, spread.median, spread.p90, spread.min, spread.max, spread.count,
                timer.rounds());
            const bench::Spread arrival = bench::SpreadOf(arrivals);
            if (arrival.count > 0) {
                std::printf(
                    "  of which the picture's arrival in the browser: median %4.0f ms,"
                    " p90 %4.0f ms (min %4.0f, max %4.0f)\n",
                    arrival.median, arrival.p90, arrival.min, arrival.max);
            }
            spreads[webrtc ? 0 : 1] = spread;
        }
        if (spreads[0].count > 0 && spreads[1].count > 0) {
            std::printf(
                "change to display, %2d pictures/s asked, WebRTC / HTTP: median %.2f,"
                " p90 %.2f\n",
                rate, spreads[0].median / spreads[1].median, spreads[0].p90 / spreads[1].p90);
        } else {
            measured = false;
        }
    }
    return measured;
}

}  // namespace

int main(int argc, char** argv) {
    EnterNetworkNamespace(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (std::getenv(kNamespaceVariable) == nullptr) return 1;
    Bench bench;
    if (!bench.Start()) {
        std::fprintf(stderr, "bench_webrtc_viewers: no X server\n");
        return 1;
    }
    std::printf(
        "%d x %d desktop, %d pictures a second asked; CPU over %d s after %d s of"
        " playing\n",
        kWidth, kHeight, kRate, kMeasureSeconds, kSettleSeconds);
    Figures rtc, http;
    std::string codec;
    const bool cpu = MeasureCpu(bench, rtc, http, &codec);
    if (cpu) PrintRatios(rtc, http, codec);
    const bool changes = MeasureChanges(bench);
    return cpu && changes ? 0 : 1;
}
