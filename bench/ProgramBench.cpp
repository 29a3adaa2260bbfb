// The program as a user meets it: how long from Start until a client has its first picture and
// from Stop until the last connection is closed (the real window and engine, in-process), and
// the program's resident memory idle and while streaming 1920 x 1024 at 30 pictures a second to
// five clients (the real program, headless). Prints figures and ratios measured in this run.
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "StreamReader.h"
#include "Subprocess.h"
#include "UiFixture.h"
#include "engine/CaptureLoop.h"
#include "ui/ControlWindow.h"
#include "ui/UpDown.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 5;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Resident memory of a process in KiB, from /proc.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A client that reads parts as fast as they come until the connection closes, noting when its
// first picture arrived and when the stream ended.
struct Client {
    fixtures::StreamReader reader;
    std::thread thread;
    Clock::time_point firstPicture{}, closed{};
    std::atomic<long> pictures{0};

    void Run() {
        reader.ReadResponseHeader(10000);
        while (auto part = reader.ReadPart(10000)) {
            if (pictures++ == 0) firstPicture = Clock::now();
        }
        closed = Clock::now();
    }
};

struct Timings {
    double startCall, firstPicture, stopToLastClose, pictureInterval;
};

// One run through the window: Start, five clients, Stop.
Timings StartAndStop() {
    ControlWindow form;
    form.findChild<UpDown*>("Rate")->setPosition(30);
    form.findChild<UpDown*>("Port")->setPosition(uitest::FreePortInRange());
    const auto start = Clock::now();
    form.findChild<QPushButton*>("StartButton")->click();
    const auto started = Clock::now();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<Client>();
        if (!client->reader.Connect(form.settings().port, 5000)) break;
        Client* raw = client.get();
        client->thread = std::thread([raw] { raw->Run(); });
        clients.push_back(std::move(client));
    }
    // Wait (bounded) until every client has pictures: the listener admits one a second.
    for (int i = 0; i < 200; ++i) {
        if (std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->pictures > 10; }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto stop = Clock::now();
    form.findChild<QPushButton*>("StartButton")->click();
    Clock::time_point lastClose = stop;
    for (auto& client : clients) {
        client->thread.join();
        lastClose = std::max(lastClose, client->closed);
    }
    return {Ms(started - start), Ms(clients.at(0)->firstPicture - start), Ms(lastClose - stop),
            1000.0 / 30};
}

// Resident memory of the real program: idle with its window, and streaming headless.
std::pair<long, long> ProgramMemory() {
    const std::vector<std::string> env = {"DISPLAY=" + uitest::Display(),
                                          "DESKCAST_TEST_DEVICES=", "QT_QPA_PLATFORM=xcb"};
    long idle = -1, streaming = -1;
    {
        fixtures::Subprocess window({DESKCAST_PROGRAM}, env, false, true);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        idle = ResidentKiB(window.pid());
        window.Terminate();
    }
    const int port = uitest::FreePortInRange();
    fixtures::Subprocess run(
        {DESKCAST_PROGRAM, "--headless", "--rate", "30", "--port", std::to_string(port)}, env, true,
        true);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<Client>();
        bool connected = false;
        for (int attempt = 0; attempt < 50 && !connected; ++attempt) {
            connected = client->reader.Connect(port, 200);
            if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!connected) break;
        Client* raw = client.get();
        client->thread = std::thread([raw] { raw->Run(); });
        clients.push_back(std::move(client));
    }
    std::this_thread::sleep_for(std::chrono::seconds(kClients + 3));  // all admitted, steady
    long peak = 0;
    for (int i = 0; i < 10; ++i) {
        peak = std::max(peak, ResidentKiB(run.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    streaming = peak;
    run.Signal(SIGTERM);
    run.Wait(30000);
    for (auto& client : clients) client->thread.join();
    return {idle, streaming};
}

}  // namespace

int main() {
    uitest::Application(1920, 1080);
    std::vector<Timings> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(StartAndStop());
    std::sort(runs.begin(), runs.end(),
              [](const Timings& a, const Timings& b) { return a.firstPicture < b.firstPicture; });
    const Timings& t = runs[1];  // the median run by first-picture time
    std::printf("Start (engine built, listener up), median of 3:  %8.1f ms\n", t.startCall);
    std::printf(
        "Start to the first picture on a client:           %8.1f ms"
        "  = %.1f picture intervals at 30/s\n",
        t.firstPicture, t.firstPicture / t.pictureInterval);
    std::printf(
        "Stop to the last of %d connections closed:         %8.1f ms"
        "  = %.1f picture intervals at 30/s\n",
        kClients, t.stopToLastClose, t.stopToLastClose / t.pictureInterval);

    const auto [idle, streaming] = ProgramMemory();
    std::printf("Resident memory, window idle:                     %8.1f MiB\n", idle / 1024.0);
    std::printf("Resident memory, 1920x1024 at 30/s to %d clients:  %8.1f MiB  = %.2f x idle\n",
                kClients, streaming / 1024.0, double(streaming) / idle);
    return idle > 0 && streaming > 0 ? 0 : 1;
}
