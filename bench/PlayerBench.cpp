// The player page as a viewer meets it, in headless Chromium and Firefox against the real
// program (headless, a PulseAudio pipe microphone, a moving Xvfb desktop): the time from
// navigation to the first picture and to the first sound, the delay of sound from the
// microphone's pipe to the browser's output (recorded from the sound server's speaker), and the
// CPU of a player tab against the same pictures in an <img> of /video, in the same run.
#include <signal.h>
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

class Bench {
  public:
    bool Start() {
        if (!xvfb.ok() || !pulse.ok() || !pulse.AddSpeaker()) return false;
        painter = std::make_unique<fixtures::XPainter>(xvfb.display());
        painter->Desktop(kWidth, kHeight);
        painter->Sync();
        mover = std::thread([this] { Move(); });
        pulse.Play(Bursts(600));
        program = std::make_unique<fixtures::Subprocess>(
            std::vector<std::string>{DESKCAST_PROGRAM, "--headless", "--port", "0", "--rate", "15",
                                     "--microphone", "Test Microphone", "--unmute", "--no-aec"},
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
        if (!std::regex_match(line, match, std::regex("http://[^:]+:(\\d+)"))) return false;
        base = "http://127.0.0.1:" + match[1].str();
        return true;
    }
    ~Bench() {
        stop = true;
        if (mover.joinable()) mover.join();
        pulse.StopPlaying();
    }

    void FirstPictureAndSound(Browser::Kind kind) {
        auto browser = Browser::Start(kind, {pulse.ClientEnvironment()});
        if (!browser->ok() || !browser->Navigate(base + "/player") ||
            !browser->WaitFor("deskcastPlayer.stats.firstSoundMs !== null &&"
                              " deskcastPlayer.stats.firstPictureMs !== null",
                              30000)) {
            std::printf("%-9s player: no picture or no sound within 30 s\n", browser->name());
            return;
        }
        const nlohmann::json stats = *browser->Evaluate("deskcastPlayer.stats");
        std::printf("%-9s navigation to first picture %5.0f ms, to first sound %5.0f ms\n",
                    browser->name(), stats["firstPictureMs"].get<double>(),
                    stats["firstSoundMs"].get<double>());
        SoundDelay(*browser);
    }

    // Matches each tone burst written into the pipe with its start on the speaker.
    void SoundDelay(Browser& browser) {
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
            return;
        }
        std::sort(delays.begin(), delays.end());
        const nlohmann::json audio =
            browser
                .Evaluate(
                    "(({marginMs, ratio, droppedMs, underruns, sampleRate}) => ({marginMs,"
                    " ratio, droppedMs, underruns, sampleRate}))(deskcastPlayer.stats.audio)")
                .value_or(nlohmann::json::object());
        std::printf(
            "%-9s sound delay pipe to output: median %4.0f ms (min %4.0f, max %4.0f, %zu "
            "bursts); page: %s\n",
            browser.name(), delays[delays.size() / 2], delays.front(), delays.back(), delays.size(),
            audio.dump().c_str());
    }

    // One browser with the player, then one with only an <img> of /video: CPU each, same run.
    void Cpu(Browser::Kind kind) {
        double player = 0, image = 0, idle = 0;
        const char* name = "";
        {
            auto browser = Browser::Start(kind, {pulse.ClientEnvironment()});
            name = browser->name();
            idle = CpuOverMeasure(*browser);
        }
        {
            auto browser = Browser::Start(kind, {pulse.ClientEnvironment()});
            browser->Navigate(base + "/player");
            browser->WaitFor("deskcastPlayer.stats.pictures > 0", 20000);
            player = CpuOverMeasure(*browser);
        }
        {
            auto browser = Browser::Start(kind, {pulse.ClientEnvironment()});
            browser->Navigate(base + "/player.css");  // a page of the same origin
            browser->WaitFor("document.readyState === 'complete'", 20000);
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

    fixtures::XvfbServer xvfb{kWidth, kHeight};
    fixtures::PulseAudioServer pulse;
    fixtures::TempDir runtime;
    std::unique_ptr<fixtures::XPainter> painter;
    std::unique_ptr<fixtures::Subprocess> program;
    std::string base;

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
    }
    std::atomic<bool> stop{false};
    std::thread mover;
};

}  // namespace

int main() {
    Bench bench;
    if (!bench.Start()) {
        std::fprintf(stderr, "bench_player: the program did not start\n");
        return 1;
    }
    std::printf(
        "player on %s (1280 x 704 pictures, 15 a second; server admits a connection a"
        " second)\n",
        bench.base.c_str());
    for (Browser::Kind kind : {Browser::Kind::Chromium, Browser::Kind::Firefox}) {
        bench.FirstPictureAndSound(kind);
        bench.Cpu(kind);
    }
    return 0;
}
