// The cost of one picture on its whole road, at 1920 x 1080 to 1920 x 1024, quality 75, on a
// desktop-like screen of a real X server that changes everywhere before each picture (the
// engine's worst case: everything is copied, scaled and encoded): copy, cursor, scale to
// YCbCr 4:2:0 planes, encode, broadcast to 1 and 10 local clients; the whole cycle against a
// bare libjpeg-turbo encode of the same picture (B,G,R) and a bare raw-data encode of the same
// planes, measured in the same run; and the resident memory
// after 1,000 and 10,000 pictures. bench_changes measures the cases where less changes.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BareJpeg.h"
#include "Ports.h"
#include "StreamReader.h"
#include "XPainter.h"
#include "XvfbServer.h"
#include "engine/Jpeg.h"
#include "engine/Listener.h"
#include "engine/PicturePipeline.h"
#include "engine/X11ScreenSource.h"
#include "server/Server.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The time one call of a step takes, in milliseconds.
template <typename Step>
double Time(Step step) {
    auto start = Clock::now();
    step();
    return Milliseconds(Clock::now() - start);
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Clients that read everything they get, on their own threads.
class Readers {
public:
    Readers(int port, int count) {
        for (int i = 0; i < count; ++i) {
            auto reader = std::make_unique<fixtures::StreamReader>();
            reader->Connect(port);
            readers_.push_back(std::move(reader));
        }
        for (auto& reader : readers_)
            threads_.emplace_back([this, r = reader.get()] {
                while (!stop_) r->Read(1 << 20, 100);
            });
    }
    ~Readers() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::unique_ptr<fixtures::StreamReader>> readers_;
    std::vector<std::thread> threads_;
};

int ClientCount(CServer& server) {
    return static_cast<int>(server.ClientSockets().size());
}

}  // namespace

int main(int argc, char** argv) {
    // The second memory reading comes after this many pictures (10,000 unless given).
    const int longRun = argc > 1 ? std::atoi(argv[1]) : 10000;
    fixtures::XvfbServer x(1920, 1080);
    if (!x.ok()) return std::puts("no Xvfb"), 1;
    x.Export();
    fixtures::XPainter painter(x.display());
    painter.Desktop(1920, 1080);
    painter.MovePointer(960, 540);
    painter.Sync();

    RunConfig settings = DefaultRunConfig();
    settings.port = fixtures::FreePort();
    settings.rate = 30;
    settings.quality = 75;
    const LiveControls live(settings);
    const Listener server = OpenListener(settings.port, settings.listen);
    if (!server->listening()) return std::puts("no listener"), 1;
    auto source = X11ScreenSource::Open();
    if (!source) return std::puts("no screen"), 1;
    auto made = PicturePipeline::Make(std::move(*source), settings.zoom, live,
                                      [&server](auto jpeg) { server->BroadcastPicture(jpeg); });
    if (!made) return std::puts("no picture buffer"), 1;
    PicturePipeline& engine = **made;
    const int w = engine.pictureWidth(), h = engine.pictureHeight(), repeat = 200;
    auto cycleOnce = [&] {
        engine.CopyScreen();
        engine.DrawCursor();
        engine.Scale();
        engine.EncodeAndSend();
    };

    // Each round times every step once, so that a change in the machine's load weighs on all
    // of them alike; the whole cycle is the engine's own, sending to one reading client.
    std::vector<double> copy, cursor, scale, encode, bare, bareRaw, cycle;
    int variant = 0;
    auto changeEverything = [&] {  // untimed: the X server paints, the engine has nothing to do
        painter.Desktop(1920, 1080, 1 + variant++ % 2);
        painter.Sync();
    };
    {
        Readers reader(settings.port, 1);
        for (int wait = 0; wait < 150 && ClientCount(*server) < 1; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int round = 0; round < repeat; ++round) {
            changeEverything();
            copy.push_back(Time([&] { engine.CopyScreen(); }));
            cursor.push_back(Time([&] { engine.DrawCursor(); }));
            scale.push_back(Time([&] { engine.Scale(); }));
            encode.push_back(Time([&] { CJpeg().EncodePlanes(engine.picture().Band(0, h)); }));
            const std::vector<uint8_t> bgr = BgrOfPlanes(engine.picture());  // the same picture
            bare.push_back(Time([&] { BareJpegEncode(bgr.data(), w, h); }));
            bareRaw.push_back(Time([&] { BareRawEncode(engine.picture()); }));
            changeEverything();
            cycle.push_back(Time(cycleOnce));
        }
        server->CloseAllClients();
    }
    CJpeg jpeg;
    jpeg.EncodePlanes(engine.picture().Band(0, h));
    std::printf("picture %dx%d from 1920x1080, quality 75, %u bytes\n", w, h, jpeg.length);

    double broadcast[2] = {0, 0};
    const int clientCounts[2] = {1, 10};
    for (int i = 0; i < 2; ++i) {
        Readers readers(settings.port, clientCounts[i]);
        for (int wait = 0; wait < 150 && ClientCount(*server) < clientCounts[i]; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<double> times;
        for (int round = 0; round < repeat; ++round)
            times.push_back(Time([&] { server->Broadcast(Image, jpeg.data, jpeg.length); }));
        broadcast[i] = Median(times);
        server->CloseAllClients();
    }
    std::printf("per picture (median of %d rounds), ms:\n", repeat);
    std::printf("  copy (XShmGetImage)     %7.3f\n", Median(copy));
    std::printf("  cursor                  %7.3f\n", Median(cursor));
    std::printf("  scale to planes         %7.3f\n", Median(scale));
    std::printf("  encode (CJpeg)          %7.3f\n", Median(encode));
    std::printf("  broadcast to 1 client   %7.3f\n", broadcast[0]);
    std::printf("  broadcast to 10 clients %7.3f\n", broadcast[1]);
    std::printf("  whole cycle, 1 client   %7.3f\n", Median(cycle));
    std::printf("  bare libjpeg-turbo      %7.3f\n", Median(bare));
    std::printf("  bare raw-data encode    %7.3f\n", Median(bareRaw));
    std::printf("whole cycle / bare encode = %.2f (goal <= 1.10); / bare raw-data encode = %.2f\n",
                Median(cycle) / Median(bare), Median(cycle) / Median(bareRaw));

    Readers reader(settings.port, 1);
    for (int i = 0; i < 1000; ++i) cycleOnce();
    long after1000 = ResidentKilobytes();
    for (int i = 1000; i < longRun; ++i) cycleOnce();
    long afterLongRun = ResidentKilobytes();
    std::printf("resident memory: %ld KiB after 1,000 pictures, %ld KiB after %d (ratio %.3f)\n",
                after1000, afterLongRun, longRun, double(afterLongRun) / after1000);
    server->CloseAllClients();
    return 0;
}
