// The player page as a viewer meets it, in headless browsers against the real program (headless,
// a PulseAudio pipe microphone, an Xvfb desktop): the time from navigation to the first picture
// and to the first sound; the delay of sound from the microphone's pipe to the browser's output
// (recorded from the sound server's speaker) on a secure page (AudioWorklet) against an insecure
// one (scheduled buffers); the CPU of a player tab against the same pictures in an <img> of
// /video; and the time from a change on a still screen to the page's drawing of it, at 5 and at
// 30 pictures a second asked. Every ratio is of figures from the same run.
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "Browser.h"
#include "PulseAudioServer.h"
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
constexpr int kBlockX = 540, kBlockY = 300, kBlockWidth = 200, kBlockHeight = 150;
constexpr uint32_t kBlockColours[] = {0xE03030, 0x30E060};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Milliseconds since the epoch, as a page's performance.timeOrigin + performance.now() gives them.
double WallMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Spread {
    double median = -1, min = -1, max = -1;
    size_t count = 0;
};

Spread SpreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back(), values.size()};
}

// Makes the page note, at every picture it draws, when and the colour at the block's centre.
std::string DrawWatcher() {
    return "(() => { const c = document.querySelector('canvas'); const g = c.getContext('2d');"
           " const draw = g.drawImage; window.benchDraws = [];"
           " g.drawImage = function (...args) { draw.apply(this, args);"
           " const x = Math.floor(" +
           std::to_string(kBlockX + kBlockWidth / 2) + " * c.width / " + std::to_string(kWidth) +
           "), y = Math.floor(" + std::to_string(kBlockY + kBlockHeight / 2) + " * c.height / " +
           std::to_string(kHeight) +
           "); const d = g.getImageData(x, y, 1, 1).data;"
           " benchDraws.push([performance.timeOrigin + performance.now(), d[0], d[1], d[2]]); };"
           " return true; })()";
}

// The first drawing after `since` (ms since the epoch) whose colour is near `rgb`, as a script.
std::string DrawnSince(double since, uint32_t rgb) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "(benchDraws.find(([t, r, g, b]) => t >= %.3f && Math.abs(r - %u) < 40 &&"
                  " Math.abs(g - %u) < 40 && Math.abs(b - %u) < 40) || [null])[0]",
                  since, rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF);
    return text;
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

// CPU seconds (user and system) of every process in a process group, from /proc.
double GroupCpuSeconds(pid_t group) {
    double ticks = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "stat");
        std::string text;
        if (!std::getline(file, text)) continue;
        // Fields after the command's closing parenthesis: state ppid pgrp ... utime(14) stime(15).
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
        if (fields.size() > 13 && std::stoi(fields[2]) == group)
            ticks += std::stod(fields[11]) + std::stod(fields[12]);
    }
    return ticks / sysconf(_SC_CLK_TCK);
}

double CpuOverMeasure(Browser& browser) {
    std::this_thread::sleep_for(std::chrono::seconds(3));  // settled
    const double before = GroupCpuSeconds(browser.processGroup());
    std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
    return (GroupCpuSeconds(browser.processGroup()) - before) / kMeasureSeconds;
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
        std::string text;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (text.find('\n') == std::string::npos && Clock::now() < deadline)
            text = program->ReadStdout(100);
        std::smatch match;
        const std::string line = text.substr(0, text.find('\n'));
        if (!std::regex_match(line, match, std::regex("http://[^:]+:(\\d+)"))) return 0;
        programs.push_back(std::move(program));
        return std::stoi(match[1].str());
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
        const Spread spread = SpreadOf(delays);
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
    // page's drawing of a picture that shows it, with the program asked for each rate.
    void ChangeToDisplay(Browser::Kind kind, const std::vector<int>& ratePorts,
                         const std::vector<int>& rates) {
        auto browser = StartBrowser(kind);
        std::vector<double> medians;
        for (size_t r = 0; r < rates.size(); ++r) {
            if (!browser->ok() ||
                !OpenPlayer(*browser, Base("127.0.0.1", ratePorts[r]) + "/player") ||
                !browser->WaitFor("window.deskcastPlayer?.stats.pictures > 0", 30000) ||
                !browser->Evaluate(DrawWatcher())) {
                std::printf("%-9s change to display: the page did not start\n", browser->name());
                return;
            }
            const Spread spread = SpreadOf(ChangeDelays(*browser));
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

    // Changes at pauses of 300 to 900 ms (a fixed sequence), so they fall anywhere between the
    // capture's slots.
    std::vector<double> ChangeDelays(Browser& browser) {
        std::vector<double> delays;
        for (int round = 0; round < kChangeRounds; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + (round * 137) % 600));
            const uint32_t colour = kBlockColours[round % 2];
            painter->Fill(kBlockX, kBlockY, kBlockWidth, kBlockHeight, colour);
            painter->Sync();
            const double changed = WallMs();
            const auto deadline = Clock::now() + std::chrono::seconds(3);
            while (Clock::now() < deadline) {
                const std::optional<nlohmann::json> drawn =
                    browser.Evaluate(DrawnSince(changed, colour));
                if (drawn && drawn->is_number()) {
                    delays.push_back(drawn->get<double>() - changed);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return delays;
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
