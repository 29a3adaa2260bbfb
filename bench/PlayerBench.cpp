// The player page as a viewer meets it, in headless browsers against the real program (headless,
// a PulseAudio pipe microphone, an Xvfb desktop): the time from navigation to the first picture
// and to the first sound; the delay of sound from the microphone's pipe to the browser's output
// (recorded from the sound server's speaker) on a secure page (AudioWorklet) against an insecure
// one (scheduled buffers); the CPU of a player tab against the same pictures in an <img> of
// /video; and the time from a change on a still screen to the page's showing of it, at 5 and at
// 30 pictures a second asked. Every ratio is of figures from the same run.
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "Browser.h"
#include "ProgramProcess.h"
#include "PulseAudioServer.h"
#include "ScreenChangeTimer.h"
#include "SpeakerRecording.h"
#include "Subprocess.h"
#include "XPainter.h"
#include "XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using fixtures::Browser;

constexpr int kWidth = 1280, kHeight = 720;
constexpr size_t kBlock = 1600;     // frames a pipe write, 200 ms
constexpr size_t kBurstEvery = 10;  // a 200 ms tone every 2 s, silence between
constexpr int kMeasureSeconds = 10;
constexpr const char* kName = "deskcast.test";  // the browsers resolve it to loopback
constexpr int kChangeRounds = 15;
constexpr bench::ScreenChangeTimer::Square kChangeSquare{540, 300, 200, 150};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Silence with a 200 ms burst of 440 Hz every kBurstEvery blocks (from the first block on).
std::vector<int16_t> Bursts(size_t blocks) {
    std::vector<int16_t> samples(blocks * kBlock * 2);
    for (size_t b = 0; b < blocks; b += kBurstEvery) {
        for (size_t i = 0; i < kBlock; ++i)
            samples[2 * (b * kBlock + i)] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
    }
    return samples;
}

double CpuOverMeasure(Browser& browser) {
    std::this_thread::sleep_for(std::chrono::seconds(3));  // settled
    const double before = bench::GroupCpuSeconds(browser.processGroup());
    std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
    return (bench::GroupCpuSeconds(browser.processGroup()) - before) / kMeasureSeconds;
}

// Opens the player and waits until the tab holds it (WebKit commits a navigation later, and
// answers from the page before meanwhile).
bool OpenPlayer(Browser& browser, const std::string& url) {
    return browser.Navigate(url) &&
           browser.WaitFor("location.href === '" + url + "' && !!window.deskcastPlayer", 30000);
}

class Bench {
  public:
    bool Start() {
        if (!xvfb.ok() || !pulse.ok() || !pulse.AddSpeaker()) return false;
        painter = std::make_unique<fixtures::XPainter>(xvfb.display());
        painter->Desktop(kWidth, kHeight);
        painter->Sync();
        changes = std::make_unique<bench::ScreenChangeTimer>(*painter, kChangeSquare, kWidth,
                                                             kHeight, kChangeRounds);
        mover = std::thread([this] { Move(); });
        pulse.Play(Bursts(3000));
        port = StartProgram(15);
        return port > 0;
    }
    ~Bench() {
        StopMoving();
        pulse.StopPlaying();
    }

    // Starts the program at `rate` pictures a second, WebRTC off (the page measured here is the
    // HTTP stream's); its port, or 0.
    int StartProgram(int rate) {
        auto program = std::make_unique<fixtures::Subprocess>(
            std::vector<std::string>{DESKCAST_PROGRAM, "--headless", "--port", "0", "--rate",
                                     std::to_string(rate), "--microphone", "Test Microphone",
                                     "--unmute", "--no-aec", "--no-webrtc"},
            std::vector<std::string>{"DISPLAY=" + xvfb.display(),
                                     "XDG_RUNTIME_DIR=" + runtime.path(),
                                     "GST_PLUGIN_FEATURE_RANK=v4l2deviceprovider:NONE,"
                                     "alsadeviceprovider:NONE",
                                     pulse.ClientEnvironment()},
            true);
        const int programPort = bench::ListeningPort(*program);
        if (programPort > 0) programs.push_back(std::move(program));
        return programPort;
    }

    std::string Base(const char* host, int programPort) const {
        return std::string("http://") + host + ":" + std::to_string(programPort);
    }

    std::unique_ptr<Browser> StartBrowser(Browser::Kind kind) {
        Browser::Options options;
        options.environment = {pulse.ClientEnvironment()};
        options.hostName = kName;
        return Browser::Start(kind, options);
    }

    // First picture and sound, and the sound's delay, on a secure page and then on an insecure one.
    void Sound(Browser::Kind kind) {
        auto browser = StartBrowser(kind);
        double delays[2] = {-1, -1};
        int i = 0;
        for (const char* host : {"127.0.0.1", kName}) {
            if (!browser->ok() || !OpenPlayer(*browser, Base(host, port) + "/player") ||
                !browser->WaitFor("deskcastPlayer.stats.firstSoundMs !== null &&"
                                  " deskcastPlayer.stats.firstPictureMs !== null",
                                  30000)) {
                std::printf("%-9s player on %s: no picture or no sound within 30 s\n",
                            browser->name(), host);
                return;
            }
            const nlohmann::json stats = *browser->Evaluate("deskcastPlayer.stats");
            std::printf(
                "%-9s player on %s (sound by %s): navigation to first picture %5.0f ms,"
                " to first sound %5.0f ms\n",
                browser->name(), host, stats["soundPath"].dump().c_str(),
                stats["firstPictureMs"].get<double>(), stats["firstSoundMs"].get<double>());
            delays[i++] = SoundDelay(*browser);
        }
        if (delays[0] > 0 && delays[1] > 0) {
            std::printf("%-9s sound delay, insecure page (buffers) / secure page (worklet): %.2f\n",
                        browser->name(), delays[1] / delays[0]);
        }
    }

    // Matches each tone burst written into the pipe with its start on the speaker; the median.
    double SoundDelay(Browser& browser) {
        fixtures::SpeakerRecording speaker(pulse);
        std::vector<int16_t> samples;
        const auto end = Clock::now() + std::chrono::seconds(12);
        while (Clock::now() < end) {
            samples = speaker.Samples();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::vector<Clock::time_point> writes = pulse.WriteTimes();
        std::vector<double> delays;
        size_t quiet = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const bool loud = std::abs(samples[i]) > 2000;
            if (loud && quiet >= 4000) {  // an onset after at least half a second of silence
                const Clock::time_point heard = speaker.SampleTime(i);
                // The burst's block was written whole a moment before: the latest burst write
                // before the onset.
                double best = -1;
                for (size_t b = 0; b < writes.size(); b += kBurstEvery) {
                    if (writes[b] < heard) best = Ms(heard - writes[b]);
                }
                if (best >= 0 && best < 1900) delays.push_back(best);
            }
            quiet = loud ? 0 : quiet + 1;
        }
        if (delays.empty()) {
            std::printf("%-9s sound delay pipe to output: no burst heard\n", browser.name());
            return -1;
        }
        const bench::Spread spread = bench::SpreadOf(delays);
        const nlohmann::json audio =
            browser
                .Evaluate(
                    "(({marginMs, ratio, droppedMs, underruns, sampleRate}) => ({marginMs,"
                    " ratio, droppedMs, underruns, sampleRate}))(deskcastPlayer.stats.audio)")
                .value_or(nlohmann::json::object());
        std::printf(
            "%-9s sound delay pipe to output: median %4.0f ms (min %4.0f, max %4.0f, %zu "
            "bursts); page: %s\n",
            browser.name(), spread.median, spread.min, spread.max, spread.count,
            audio.dump().c_str());
        return spread.median;
    }

    // One browser with the player, then one with only an <img> of /video: CPU each, same run.
    void Cpu(Browser::Kind kind) {
        double player = 0, image = 0, idle = 0;
        const char* name = "";
        const std::string base = Base("127.0.0.1", port);
        {
            auto browser = StartBrowser(kind);
            name = browser->name();
            idle = CpuOverMeasure(*browser);
        }
        {
            auto browser = StartBrowser(kind);
            browser->Navigate(base + "/player");
            browser->WaitFor("deskcastPlayer.stats.pictures > 0", 20000);
            player = CpuOverMeasure(*browser);
        }
        {
            auto browser = StartBrowser(kind);
            browser->Navigate(base + "/player.css");  // a page of the same origin
            browser->WaitFor(
                "location.pathname === '/player.css' && document.readyState === 'complete'", 20000);
            browser->Evaluate(
                "(() => { document.body.innerHTML = '<img src=\"/video\">'; return 1; })()");
            browser->WaitFor("document.images[0].naturalWidth > 0", 20000);
            image = CpuOverMeasure(*browser);
        }
        std::printf(
            "%-9s CPU: player tab %.3f, <img> of /video %.3f, idle browser %.3f cores;"
            " player / img %.2f, above idle %.2f\n",
            name, player, image, idle, player / image, (player - idle) / (image - idle));
    }

    // On a still desktop, a block changes colour now and then; the time from the change to the
    // page's showing of a picture that shows it (the animation frame after its drawing), with the
    // program asked for each rate.
    void ChangeToDisplay(Browser::Kind kind, const std::vector<int>& ratePorts,
                         const std::vector<int>& rates) {
        auto browser = StartBrowser(kind);
        std::vector<double> medians;
        for (size_t r = 0; r < rates.size(); ++r) {
            if (!browser->ok() ||
                !OpenPlayer(*browser, Base("127.0.0.1", ratePorts[r]) + "/player") ||
                !browser->WaitFor("window.deskcastPlayer?.stats.pictures > 0", 30000) ||
                !browser->Evaluate(changes->CanvasWatcher("canvas"))) {
                std::printf("%-9s change to display: the page did not start\n", browser->name());
                return;
            }
            const bench::Spread spread = bench::SpreadOf(changes->Delays(*browser));
            std::printf(
                "%-9s change to display, %2d pictures/s asked: median %4.0f ms (min %4.0f,"
                " max %4.0f, %zu of %d changes seen)\n",
                browser->name(), rates[r], spread.median, spread.min, spread.max, spread.count,
                kChangeRounds);
            medians.push_back(spread.median);
        }
        if (medians.size() == 2 && medians[0] > 0 && medians[1] > 0) {
            std::printf("%-9s change to display, %d/s / %d/s: %.2f\n", browser->name(), rates[0],
                        rates[1], medians[0] / medians[1]);
        }
    }

    void StopMoving() {
        stop = true;
        if (mover.joinable()) mover.join();
    }

    fixtures::XvfbServer xvfb{kWidth, kHeight};
    fixtures::PulseAudioServer pulse;
    fixtures::TempDir runtime;
    std::unique_ptr<fixtures::XPainter> painter;
    std::unique_ptr<bench::ScreenChangeTimer> changes;  // after the mover has stopped
    std::vector<std::unique_ptr<fixtures::Subprocess>> programs;
    int port = 0;

  private:
    // A window-sized square moves over the desktop, so every picture differs.
    void Move() {
        for (int step = 0; !stop; ++step) {
            const int x = (step * 16) % (kWidth - 200);
            painter->Fill(x, 300, 200, 150, 0x3070C0 + step % 64);
            painter->Sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(66));
            painter->Fill(x, 300, 200, 150, 0x202020);
        }
        painter->Fill(0, 300, kWidth, 150, 0x202020);
        painter->Sync();
    }

    std::atomic<bool> stop{false};
    std::thread mover;
};

}  // namespace

// Arguments name the engines to measure (chromium, firefox, webkit); none means all three.
int main(int argc, char** argv) {
    std::vector<Browser::Kind> kinds;
    for (int i = 1; i < argc; ++i) {
        for (Browser::Kind kind :
             {Browser::Kind::Chromium, Browser::Kind::Firefox, Browser::Kind::WebKit}) {
            if (strcasecmp(argv[i], Browser::Name(kind)) == 0) kinds.push_back(kind);
        }
    }
    if (kinds.size() != static_cast<size_t>(argc - 1)) {
        std::fprintf(stderr, "usage: bench_player [chromium] [firefox] [webkit]\n");
        return 2;
    }
    if (kinds.empty())
        kinds = {Browser::Kind::Chromium, Browser::Kind::Firefox, Browser::Kind::WebKit};
    Bench bench;
    if (!bench.Start()) {
        std::fprintf(stderr, "bench_player: the program did not start\n");
        return 1;
    }
    std::printf(
        "player on port %d (1280 x 704 pictures, 15 a second; server admits a connection a"
        " second)\n",
        bench.port);
    for (Browser::Kind kind : kinds) {
        bench.Sound(kind);
        bench.Cpu(kind);
    }
    bench.StopMoving();
    const std::vector<int> rates = {5, 30};
    std::vector<int> ports;
    for (int rate : rates) ports.push_back(bench.StartProgram(rate));
    if (std::find(ports.begin(), ports.end(), 0) != ports.end()) {
        std::fprintf(stderr, "bench_player: a program for the change measure did not start\n");
        return 1;
    }
    for (Browser::Kind kind : kinds) bench.ChangeToDisplay(kind, ports, rates);
    return 0;
}
