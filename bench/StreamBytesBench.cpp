// Bytes per second per viewer on /video and /live against the original stream on / beside
// them, at 30 pictures a second asked, 1920 x 1080, quality 75, on a real X server with one
// reader of each stream: an unchanged desktop, one line of text typed a second, and the whole
// screen changing about every picture. /video and /live get a picture only when it changed
// (and one a second), / gets every picture. No microphone: every stream carries pictures only.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Ports.h"
#include "StreamReader.h"
#include "XPainter.h"
#include "XvfbServer.h"
#include "engine/StreamRun.h"
#include "server/Server.h"

namespace {

using Clock = std::chrono::steady_clock;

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

  private:
    std::atomic<bool> run_{true};
    std::thread thread_;
};

// One viewer of a stream, reading at full speed and counting what arrives.
class Viewer {
  public:
    Viewer(int port, std::string path) : path_(std::move(path)) {
        reader_.Connect(port);
        if (!path_.empty()) {
            const std::string request = "GET " + path_ + " HTTP/1.1\r\n\r\n";
            ::send(reader_.fd(), request.data(), request.size(), MSG_NOSIGNAL);
        }
        // The response header (and on /video and /live the first boundary line) to its end.
        const std::string end =
            path_.empty() ? "boundary=--myboundary\r\n\r\n" : "--deskcastframe\r\n";
        std::string header;
        while (header.size() < 400 && !header.ends_with(end)) {
            const std::string byte = reader_.Read(1, 3000);
            if (byte.empty()) break;
            header += byte;
        }
        loop_ = std::make_unique<Loop>([this] { ReadOne(); });
    }
    ~Viewer() { loop_.reset(); }
    const std::string& path() const { return path_; }
    uint64_t bytes() const { return bytes_; }
    uint64_t pictures() const { return pictures_; }

  private:
    void ReadOne() {
        auto part = path_.empty() ? reader_.ReadPart(500) : reader_.ReadFramedPart(500);
        if (!part) return;
        bytes_ += part->header.size() + part->body.size() + (path_.empty() ? 2 : 19);
        if (part->type == "image/jpeg") ++pictures_;
    }

    std::string path_;
    fixtures::StreamReader reader_;
    std::atomic<uint64_t> bytes_{0}, pictures_{0};
    std::unique_ptr<Loop> loop_;
};

struct Figures {
    double kilobytesPerSecond = 0, picturesPerSecond = 0;
};

// What each viewer received over `seconds`.
std::vector<Figures> Watch(const std::vector<std::unique_ptr<Viewer>>& viewers, double seconds) {
    std::vector<uint64_t> bytes, pictures;
    for (const auto& v : viewers) {
        bytes.push_back(v->bytes());
        pictures.push_back(v->pictures());
    }
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<Figures> figures;
    for (size_t i = 0; i < viewers.size(); ++i) {
        figures.push_back({double(viewers[i]->bytes() - bytes[i]) / 1000 / took,
                           double(viewers[i]->pictures() - pictures[i]) / took});
    }
    return figures;
}

void WaitForViewers(CServer& server, int count) {
    for (int i = 0; i < 200 && server.PictureViewers() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int main() {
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
    settings.zoom = 0;
    auto run = std::make_unique<StreamRun>(settings);
    run->Start();
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (const char* path : {"", "/video", "/live"})
        viewers.push_back(std::make_unique<Viewer>(settings.port, path));
    WaitForViewers(*run->server(), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    const double seconds = 6;
    fixtures::XPainter typist(x.display());
    const std::vector<Figures> still = Watch(viewers, seconds);
    int line = 0;
    Loop typing([&] {  // a line of text a second, down the screen
        const int y = 100 + 16 * (line++ % 50);
        typist.Fill(40, y - 12, 900, 16, 0xF4F4F4);
        typist.Text(40, y, "The quick brown fox jumps over the lazy dog " + std::to_string(line),
                    0x202020);
        typist.Sync();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    const std::vector<Figures> typed = Watch(viewers, seconds);
    typing.Stop();
    int variant = 0;
    Loop changing([&] {  // the whole screen anew, about once a picture
        typist.Desktop(1920, 1080, 1 + variant++ % 2);
        typist.Sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    const std::vector<Figures> full = Watch(viewers, seconds);
    changing.Stop();
    viewers.clear();
    run.reset();

    std::printf(
        "\nbytes per viewer, 1920x1080, quality 75, 30 pictures a second asked, %.0f s a scene\n",
        seconds);
    std::printf("  %-28s %-6s %10s %10s %10s %11s\n", "", "stream", "KB/s", "pictures/s",
                "KB/picture", "of / bytes");
    // An unchanged desktop costs /video and /live one picture a second: the goal holds for
    // pictures under 150 KB (a desktop that costs / 3.0 MB/s has 100 KB pictures).
    const struct {
        const char* name;
        const std::vector<Figures>& f;
        const char* goal;
    } rows[] = {{"(a) unchanged desktop", still, "goal /video and /live < 150 KB/s"},
                {"(b) one line typed a second", typed, ""},
                {"(c) full motion", full, ""}};
    const char* names[] = {"/", "/video", "/live"};
    for (const auto& r : rows) {
        for (size_t i = 0; i < 3; ++i) {
            const Figures& f = r.f[i];
            std::printf("  %-28s %-6s %10.1f %10.2f %10.1f %11.3f  %s\n", i == 0 ? r.name : "",
                        names[i], f.kilobytesPerSecond, f.picturesPerSecond,
                        f.picturesPerSecond > 0 ? f.kilobytesPerSecond / f.picturesPerSecond : 0.0,
                        r.f[0].kilobytesPerSecond > 0
                            ? f.kilobytesPerSecond / r.f[0].kilobytesPerSecond
                            : 0.0,
                        i == 1 ? r.goal : "");
        }
    }
    return 0;
}
