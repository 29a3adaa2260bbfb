// Work in proportion to what changes, at 1920 x 1080, quality 75, 30 pictures a second asked,
// on a real X server with one reading client: the capture engine's CPU per picture against a
// bare libjpeg-turbo encode of the same picture, measured in the same run, for a static
// desktop, one line of text typed per picture, a full-screen change every picture and no
// client at all; at zoom 100 % and 25 %. Then the whole-picture encode on one and two threads
// (wall time) and the achieved rate against the asked one.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BareJpeg.h"
#include "Ports.h"
#include "StreamReader.h"
#include "XPainter.h"
#include "XvfbServer.h"
#include "engine/CaptureLoop.h"
#include "engine/JpegRows.h"
#include "engine/Listener.h"
#include "server/Server.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ThreadSeconds(std::thread& thread) {
    clockid_t clock;
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0;
    return Seconds(clock);
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// One call of a step: its wall time and this thread's CPU time, in milliseconds.
template <typename Step>
std::pair<double, double> Time(Step step) {
    const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = Clock::now();
    step();
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
            1000 * (Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu)};
}

// A thread that does one thing over and over until told to stop.
class Loop {
  public:
    explicit Loop(std::function<void()> body)
        : thread_([this, body] {
              while (run_) body();
          }) {}
    ~Loop() { Stop(); }
    void Stop() {
        run_ = false;
        if (thread_.joinable()) thread_.join();
    }
    double CpuSeconds() { return thread_.joinable() ? ThreadSeconds(thread_) : 0; }

  private:
    std::atomic<bool> run_{true};
    std::thread thread_;
};

// CPU seconds of this process's threads by name, from /proc (nanoseconds on the processor).
std::map<std::string, double> ThreadSecondsByName() {
    std::map<std::string, double> byName;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        double ns = 0;
        std::ifstream(task.path() / "comm") >> name;
        std::ifstream(task.path() / "schedstat") >> ns;
        byName[name] += ns * 1e-9;
    }
    return byName;
}

// The engine's CPU (its thread, the encode helper, the accept thread) over a stretch: the
// process's CPU less the bench's own threads'. Of it, the capture and encode threads' part
// (the work that follows the screen's changes) and the client loop's (sending).
struct Measure {
    double cpuSeconds = 0;
    double engineSeconds = 0;
    double sendingSeconds = 0;
    int64_t pictures = 0;
    double seconds = 0;
};

Measure Watch(CaptureLoop& engine, double seconds, std::vector<Loop*> ours) {
    auto others = [&] {
        double s = Seconds(CLOCK_THREAD_CPUTIME_ID);
        for (Loop* loop : ours) s += loop->CpuSeconds();
        return s;
    };
    const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID) - others();
    auto threads0 = ThreadSecondsByName();
    const int64_t pictures0 = engine.work().pictures;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Measure m;
    m.cpuSeconds = Seconds(CLOCK_PROCESS_CPUTIME_ID) - others() - cpu0;
    auto threads = ThreadSecondsByName();
    m.engineSeconds = threads["dc-capture"] - threads0["dc-capture"] + threads["dc-encode"] -
                      threads0["dc-encode"];
    m.sendingSeconds = threads["dc-clients"] - threads0["dc-clients"];
    m.pictures = engine.work().pictures - pictures0;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return m;
}

void WaitForViewers(CServer& server, int count) {
    for (int i = 0; i < 200 && server.PictureViewers() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

struct Run {
    LiveControls live;
    Listener server;
    std::unique_ptr<CaptureLoop> engine;
    explicit Run(const RunConfig& settings)
        : live(settings),
          server(OpenListener(settings.port, settings.listen)),
          engine(std::make_unique<CaptureLoop>(settings, live, *server)) {
        engine->Start(THREAD_PRIORITY_NORMAL);
    }
    ~Run() {
        engine->RequestStop();
        engine->WaitForExit(30000);
        server.reset();
    }
};

Measure& operator+=(Measure& sum, const Measure& m) {
    sum.cpuSeconds += m.cpuSeconds;
    sum.engineSeconds += m.engineSeconds;
    sum.sendingSeconds += m.sendingSeconds;
    sum.pictures += m.pictures;
    sum.seconds += m.seconds;
    return sum;
}

// What this machine allows, measured here: how much slower each of two bare encodes runs when
// both run at once (2.0: no gain from a second thread; 1.0: two whole cores); the CPU time of
// reading a 1920 x 1080 screen copy once (what any scale from it costs at least); and the CPU
// time that every picture costs whatever changed: waking from a sleep of one interval, and one
// round trip to the X server (the cursor's position).
struct MachineLimits {
    double parallelSlowdown = 0;
    double readScreenMs = 0;
    double wakeMs = 0;
    double roundTripMs = 0;
};

MachineLimits MeasureLimits(const uint8_t* picture, int w, int h, fixtures::XPainter& x) {
    MachineLimits limits;
    std::vector<double> wakes, trips;
    for (int round = 0; round < 30; ++round) {
        wakes.push_back(
            Time([] { std::this_thread::sleep_for(std::chrono::milliseconds(33)); }).second);
        trips.push_back(Time([&] { x.Sync(); }).second);
    }
    limits.wakeMs = Median(wakes);
    limits.roundTripMs = Median(trips);
    std::vector<double> alone, together;
    for (int round = 0; round < 10; ++round) {
        alone.push_back(Time([&] { BareJpegEncode(picture, w, h); }).first);
        together.push_back(Time([&] {
                               std::thread t([&] { BareJpegEncode(picture, w, h); });
                               BareJpegEncode(picture, w, h);
                               t.join();
                           }).first);
    }
    limits.parallelSlowdown = Median(together) / Median(alone);
    std::vector<uint64_t> screen(1920 * 1080 / 2, 1);
    std::vector<double> reads;
    for (int round = 0; round < 10; ++round) {
        screen[size_t(round)] += 1;  // a new sum each round
        volatile uint64_t sink = 0;
        reads.push_back(Time([&] {
                            uint64_t sum = 0;
                            for (uint64_t v : screen) sum += v;
                            sink = sum;
                        }).second);
        (void)sink;
    }
    limits.readScreenMs = Median(reads);
    return limits;
}

void Scenarios(const fixtures::XvfbServer& x, int zoom) {
    fixtures::XPainter painter(x.display());
    painter.Desktop(1920, 1080);
    painter.MovePointer(960, 540);
    painter.Sync();
    RunConfig settings = DefaultRunConfig();
    settings.port = fixtures::FreePort();
    settings.rate = 30;
    settings.quality = 75;
    settings.zoom = zoom;
    Run run(settings);
    CaptureLoop& engine = *run.engine;
    const int w = engine.pipeline()->pictureWidth(), h = engine.pipeline()->pictureHeight();

    auto reader = std::make_unique<fixtures::StreamReader>();
    reader->Connect(settings.port);
    Loop reading([&] { reader->Read(1 << 20, 50); });
    WaitForViewers(*run.server, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The desktop's picture, for the bare encodes (nothing changes now: the engine leaves it
    // be): its planes, and the same picture as B,G,R rows.
    const PlanarPicture planes = engine.pipeline()->picture();
    const std::vector<uint8_t> desktop = BgrOfPlanes(planes);

    // A second viewer joins the static desktop at 1 picture a second: from admission (its
    // response header) to its first picture.
    double joinMs = -1;
    run.live.rate = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        fixtures::StreamReader newcomer;
        if (newcomer.Connect(settings.port) && newcomer.ReadResponseHeader(3000).size() == 83) {
            const auto admitted = Clock::now();
            if (newcomer.ReadPart(3000))
                joinMs = std::chrono::duration<double, std::milli>(Clock::now() - admitted).count();
        }
    }
    run.live.rate = 30;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Rounds of the three desktops, each followed by a few bare encodes, so that the machine's
    // load (it changes during a run) weighs on all alike. The ratios of CPU per picture use the
    // bare encode's CPU time.
    fixtures::XPainter typist(x.display());
    Measure still, typed, full;
    std::vector<double> bareWall, bareCpu, rawCpu;
    auto bareEncodes = [&] {
        for (int i = 0; i < 6; ++i) {
            const auto [wall, cpu] = Time([&] { BareJpegEncode(desktop.data(), w, h); });
            bareWall.push_back(wall);
            bareCpu.push_back(cpu);
            rawCpu.push_back(Time([&] { BareRawEncode(planes); }).second);
        }
    };
    const double seconds = 1.5;
    int line = 0, variant = 0;
    for (int round = 0; round < 3; ++round) {
        typist.Desktop(1920, 1080);
        typist.Sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        still += Watch(engine, seconds, {&reading});
        bareEncodes();
        Loop typing([&] {  // a line of text a picture, down the screen and over again
            const int y = 100 + 16 * (line++ % 50);
            typist.Fill(40, y - 12, 900, 16, 0xF4F4F4);
            typist.Text(40, y,
                        "The quick brown fox jumps over the lazy dog " + std::to_string(line),
                        0x202020);
            typist.Sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        });
        typed += Watch(engine, seconds, {&reading, &typing});
        typing.Stop();
        bareEncodes();
        Loop changing([&] {  // the whole screen anew, about once a picture
            typist.Desktop(1920, 1080, 1 + variant++ % 2);
            typist.Sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        });
        full += Watch(engine, seconds, {&reading, &changing});
        changing.Stop();
        bareEncodes();
    }

    reading.Stop();
    reader.reset();
    WaitForViewers(*run.server, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Measure idle = Watch(engine, 3, {});
    engine.RequestStop();
    engine.WaitForExit(30000);

    // The whole-picture encode on one and two threads, timed in turns with the bare encode.
    JpegRows one(1), two(2);
    const JpegRows::Settings q75{75, 0, 0};
    std::vector<double> turnBare, oneWall, twoWall;
    for (int round = 0; round < 30; ++round) {
        turnBare.push_back(Time([&] { BareJpegEncode(desktop.data(), w, h); }).first);
        oneWall.push_back(Time([&] { one.Encode(planes, q75, nullptr); }).first);
        twoWall.push_back(Time([&] { two.Encode(planes, q75, nullptr); }).first);
    }
    const double bare = Median(bareCpu), bareWallMs = Median(bareWall), raw = Median(rawCpu);
    const double turnBareMs = Median(turnBare);
    const double oneThread = Median(oneWall), twoThreads = Median(twoWall);
    const MachineLimits limits = MeasureLimits(desktop.data(), w, h, typist);

    auto perPicture = [](const Measure& m, double seconds) {
        return m.pictures ? 1000 * seconds / double(m.pictures) : 0.0;
    };
    std::printf(
        "\n%dx%d from 1920x1080 (zoom index %d), quality 75, 30 asked; bare encode %.3f ms "
        "CPU, %.3f ms wall\n",
        w, h, zoom, bare, bareWallMs);
    std::printf("  %-34s %8s %10s %9s %10s %9s %10s\n", "", "pictures", "CPU ms/pic", "/ bare",
                "capture+", "/ bare", "sending");
    std::printf("  %-34s %8s %10s %9s %10s %9s %10s\n", "", "", "(process)", "", "encode ms", "",
                "ms/pic");
    // The goals at 100 %; at 50 and 25 % the full change's is against reading the screen once
    // plus the bare encode (below).
    const struct {
        const char* name;
        const Measure& m;
        const char* goal;
    } rows[] = {{"(a) static desktop", still, zoom == 0 ? "goal < 0.02" : ""},
                {"(b) one line of text a picture", typed, zoom == 0 ? "goal < 0.10" : ""},
                {"(c) full-screen change a picture", full, zoom == 0 ? "goal <= 1.1" : ""}};
    for (const auto& r : rows)
        std::printf("  %-34s %8lld %10.3f %9.3f %10.3f %9.3f %10.3f  %s\n", r.name,
                    (long long)r.m.pictures, perPicture(r.m, r.m.cpuSeconds),
                    perPicture(r.m, r.m.cpuSeconds) / bare, perPicture(r.m, r.m.engineSeconds),
                    perPicture(r.m, r.m.engineSeconds) / bare, perPicture(r.m, r.m.sendingSeconds),
                    r.goal);
    const double fullCpu = perPicture(full, full.cpuSeconds);
    std::printf(
        "  bare raw-data encode of the same planes %.3f ms CPU (%.2f x bare); full change "
        "%.2f x it\n",
        raw, raw / bare, fullCpu / raw);
    // Small pictures also pay, every one, what any picture costs whatever its size: waking and
    // at least one X round trip, of the order of the small encode itself at 25 %.
    if (zoom != 0)
        std::printf(
            "  full change / (reading the screen once + bare encode) = %.2f (goal <= 1.3); "
            "with waking and one X round trip besides %.2f\n",
            fullCpu / (limits.readScreenMs + bare),
            fullCpu / (limits.readScreenMs + bare + limits.wakeMs + limits.roundTripMs));
    std::printf(
        "  (d) no client: %lld pictures, %.3f ms CPU a second (%.4f of one bare encode a "
        "second)\n",
        (long long)idle.pictures, 1000 * idle.cpuSeconds / idle.seconds,
        1000 * idle.cpuSeconds / idle.seconds / bare);
    std::printf(
        "  a newcomer's first picture on the static desktop: %.1f ms after admission "
        "(goal about 50 ms; rate 1, interval 1000 ms)\n",
        joinMs);
    std::printf(
        "  whole-picture encode, wall: one thread %.3f ms (%.2f x bare), two threads "
        "%.3f ms (%.2f x bare%s)\n",
        oneThread, oneThread / turnBareMs, twoThreads, twoThreads / turnBareMs,
        zoom == 0 ? ", goal < 0.6" : "");
    // Below a few milliseconds, starting the second thread weighs more than the encodes.
    if (zoom == 0)
        std::printf(
            "  this machine: two bare encodes at once take %.2f x one alone (so two threads "
            "give %.2f x at best)\n",
            limits.parallelSlowdown, limits.parallelSlowdown / 2);
    std::printf("  reading a 1920x1080 screen copy once costs %.3f ms CPU (%.2f x bare)\n",
                limits.readScreenMs, limits.readScreenMs / bare);
    std::printf(
        "  every picture: waking from a sleep of one interval costs %.3f ms CPU, an X round trip "
        "%.3f ms (together %.3f x bare)\n",
        limits.wakeMs, limits.roundTripMs, (limits.wakeMs + limits.roundTripMs) / bare);
}

void Rates(const fixtures::XvfbServer& x) {
    std::printf("\nachieved rate, full-screen change every picture, 1920x1024, one client:\n");
    for (int rate : {5, 10, 15, 30}) {
        RunConfig settings = DefaultRunConfig();
        settings.port = fixtures::FreePort();
        settings.rate = rate;
        settings.quality = 75;
        Run run(settings);
        fixtures::StreamReader reader;
        reader.Connect(settings.port);
        Loop reading([&] { reader.Read(1 << 20, 50); });
        fixtures::XPainter painter(x.display());
        int variant = 0;
        Loop changing([&] {
            painter.Desktop(1920, 1080, 1 + variant++ % 2);
            painter.Sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        WaitForViewers(*run.server, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Measure m = Watch(*run.engine, 6, {&reading, &changing});
        const double achieved = double(m.pictures) / m.seconds;
        std::printf("  asked %2d: %6.2f a second, achieved / asked = %.3f\n", rate, achieved,
                    achieved / rate);
    }
}

}  // namespace

int main() {
    fixtures::XvfbServer x(1920, 1080);
    if (!x.ok()) return std::puts("no Xvfb"), 1;
    x.Export();
    Scenarios(x, 0);
    Scenarios(x, 2);
    Scenarios(x, 3);
    Rates(x);
    return 0;
}
