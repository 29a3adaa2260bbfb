// The fan-out at 1920 x 1024, 30 pictures a second, real JPEG bytes of a desktop-like picture:
// 1, 10, 50 and 100 local clients reading at full speed, alone and with one trickler (4 KB every
// half second) among them. Per scenario: the client set's CPU per client per picture against
// one libjpeg-turbo encode of that picture (measured in this run), the picture rate and p99 gap
// each client sees, and resident memory per client. Then how long the 50th of 50 viewers that
// connect at once waits for its first picture, at admission intervals of 1000 and 0 ms.
//
// The readers run in a child process, so the server process's CPU time is the fan-out's own:
// the producer's Broadcast calls and the loop thread's sends (system time included).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BareJpeg.h"
#include "Ports.h"
#include "StreamReader.h"
#include "server/FanOut.h"
#include "server/Server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1024, kRate = 30;
constexpr std::chrono::seconds kRun{5};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// A desktop-like screen: a soft gradient, flat windows with title bars, and rows of "text"
// (high-contrast noise), so that the JPEG has a realistic size.
std::vector<uint8_t> DesktopPicture() {
    std::vector<uint8_t> bgr(static_cast<size_t>(kWidth) * kHeight * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &bgr[(static_cast<size_t>(y) * kWidth + x) * 3];
            p[0] = static_cast<uint8_t>(120 + y / 16);
            p[1] = static_cast<uint8_t>(60 + x / 16);
            p[2] = 40;
            const bool window = (x / 480) % 2 == (y / 340) % 2;
            if (window) p[0] = p[1] = p[2] = (y % 340) < 24 ? 70 : 235;
            if (window && (y % 340) > 40 && (y % 20) < 12 && (x % 480) > 16 && (x % 480) < 440) {
                seed = seed * 1103515245u + 12345u;
                if ((seed >> 16) % 3 == 0) p[0] = p[1] = p[2] = 20;
            }
        }
    }
    return bgr;
}

// Follows the parts of the original stream in the bytes a client receives and notes when each
// picture was complete.
class PartCounter {
  public:
    std::vector<Clock::time_point> pictures;

    void Feed(const char* data, size_t size) {
        while (size > 0) {
            if (skip_ > 0) {
                const size_t n = std::min(skip_, size);
                skip_ -= n, data += n, size -= n;
                if (skip_ == 0 && picture_) pictures.push_back(Clock::now());
                continue;
            }
            header_ += *data++;
            --size;
            if (header_.size() >= 4 && header_.compare(header_.size() - 4, 4, "\r\n\r\n") == 0) {
                const size_t at = header_.find("Content-Length: ");
                skip_ = std::strtoul(header_.c_str() + at + 16, nullptr, 10) + 2;
                picture_ = header_.find("image/jpeg") != std::string::npos;
                header_.clear();
            }
        }
    }

  private:
    std::string header_;
    size_t skip_ = 0;
    bool picture_ = false;
};

struct ClientResult {
    double rate = 0;    // pictures a second
    double p99Gap = 0;  // ms
};

// The child process: `fast` clients reading at full speed and, if asked, one trickler; each
// fast client's result is written to `out` as a line once the server closes the connections.
[[noreturn]] void RunReaders(int port, int fast, bool trickler, int out) {
    std::vector<std::unique_ptr<fixtures::StreamReader>> readers;
    for (int i = 0; i < fast + (trickler ? 1 : 0); ++i) {
        readers.push_back(std::make_unique<fixtures::StreamReader>());
        if (i == fast) readers.back()->SetReceiveBuffer(4096);
        if (!readers.back()->Connect(port, 10000)) _exit(1);
        // Admitted in connection order: wait for the header before the next one connects.
        readers.back()->ReadResponseHeader(10000);
    }
    std::vector<ClientResult> results(fast);
    std::vector<std::thread> threads;
    for (int i = 0; i < fast; ++i) {
        threads.emplace_back([&, i] {
            PartCounter counter;
            std::vector<char> buffer(1 << 18);
            const int fd = readers[i]->fd();
            for (;;) {
                pollfd ready{fd, POLLIN, 0};
                if (poll(&ready, 1, 30000) != 1) break;
                const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
                if (got < 0 && errno == EAGAIN) continue;
                if (got <= 0) break;
                counter.Feed(buffer.data(), static_cast<size_t>(got));
            }
            std::vector<double> gaps;
            for (size_t k = 1; k < counter.pictures.size(); ++k) {
                gaps.push_back(Ms(counter.pictures[k] - counter.pictures[k - 1]));
            }
            results[i].rate = counter.pictures.size() / std::chrono::duration<double>(kRun).count();
            results[i].p99Gap = Percentile(gaps, 0.99);
        });
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (trickler && !stop) {
            char buffer[4096];
            recv(readers[fast]->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    for (auto& t : threads) t.join();
    stop = true;
    trickle.join();
    std::string text;
    for (const ClientResult& r : results) {
        text += std::to_string(r.rate) + " " + std::to_string(r.p99Gap) + "\n";
    }
    if (write(out, text.data(), text.size()) < 0) _exit(1);
    _exit(0);
}

struct Scenario {
    int clients = 0;
    bool trickler = false;
    double cpuPerClientPictureMs = 0, meanRate = 0, worstP99Gap = 0, medianP99Gap = 0;
    double kibPerClient = 0;
    long kibDelta = 0;
};

void RunScenario(Scenario* s, const std::vector<uint8_t>& jpeg) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 256);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    int results[2];
    if (pipe(results) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        RunReaders(ntohs(address.sin_port), s->clients, s->trickler, results[1]);
    }
    close(results[1]);

    auto clients = std::make_unique<FanOut>();
    const long residentBefore = ResidentKiB();
    for (int i = 0; i < s->clients + (s->trickler ? 1 : 0); ++i) {
        const int socket = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (i == s->clients) {
            const int bytes = 4096;  // a slow link: what it cannot take waits in its queue
            setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        }
        clients->AddClient(socket);
    }
    const double cpuBefore = CpuMs();
    long residentPeak = ResidentKiB();
    int pictures = 0;
    const Clock::time_point start = Clock::now();
    for (auto next = start; next - start < kRun;
         next += std::chrono::microseconds(1000000 / kRate)) {
        std::this_thread::sleep_until(next);
        clients->Broadcast(Image, jpeg.data(), static_cast<int32_t>(jpeg.size()));
        ++pictures;
        if (pictures % 15 == 0) residentPeak = std::max(residentPeak, ResidentKiB());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last sends finish
    const double cpu = CpuMs() - cpuBefore;
    clients.reset();
    close(listener);

    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(results[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, got);
    close(results[0]);
    waitpid(child, nullptr, 0);

    std::istringstream lines(text);
    std::vector<double> rates, gaps;
    for (ClientResult r; lines >> r.rate >> r.p99Gap;) {
        rates.push_back(r.rate);
        gaps.push_back(r.p99Gap);
    }
    s->cpuPerClientPictureMs = cpu / (static_cast<double>(s->clients) * pictures);
    double sum = 0;
    for (double r : rates) sum += r;
    s->meanRate = rates.empty() ? 0 : sum / rates.size();
    s->worstP99Gap = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    s->medianP99Gap = Percentile(gaps, 0.5);
    s->kibDelta = residentPeak - residentBefore;
    s->kibPerClient = static_cast<double>(s->kibDelta) / s->clients;
}

// 50 viewers connect at once to a real listener that streams 30 pictures a second; how long
// each waits from its connect to its first whole picture.
std::vector<double> FirstPictureWaits(int acceptInterval, const std::vector<uint8_t>& jpeg) {
    const int port = fixtures::FreePort();
    ListenOptions options;
    options.acceptInterval = acceptInterval;
    CServer server(port, options);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (auto next = Clock::now(); !stop; next += std::chrono::microseconds(1000000 / kRate)) {
            std::this_thread::sleep_until(next);
            server.Broadcast(Image, jpeg.data(), static_cast<int32_t>(jpeg.size()));
        }
    });
    std::vector<double> waits(50, -1);
    std::vector<std::thread> viewers;
    for (int i = 0; i < 50; ++i) {
        viewers.emplace_back([&, i] {
            fixtures::StreamReader reader;
            const Clock::time_point start = Clock::now();
            if (!reader.Connect(port, 5000)) return;
            const std::string request = "GET / HTTP/1.1\r\nHost: bench\r\n\r\n";
            send(reader.fd(), request.data(), request.size(), MSG_NOSIGNAL);
            if (reader.ReadResponseHeader(120000).size() != 83) return;
            while (auto part = reader.ReadPart(10000)) {
                if (part->type == "image/jpeg") {
                    waits[i] = Ms(Clock::now() - start);
                    return;
                }
            }
        });
    }
    for (auto& v : viewers) v.join();
    stop = true;
    producer.join();
    server.RequestStop();
    server.Close();
    server.WaitForExit(30000);
    std::sort(waits.begin(), waits.end());
    return waits;
}

// The bare libjpeg-turbo encode of the picture in CPU time of this thread, the median of a few,
// in milliseconds: CPU time as the fan-out's figure is, so that other work on a shared machine
// changes neither. Taken again before each scenario.
double EncodeMs(const std::vector<uint8_t>& picture, int times) {
    std::vector<double> encodes;
    for (int i = 0; i < times; ++i) {
        timespec before{}, after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        BareJpegEncode(picture.data(), kWidth, kHeight);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        encodes.push_back((after.tv_sec - before.tv_sec) * 1000.0 +
                          (after.tv_nsec - before.tv_nsec) / 1e6);
    }
    return Percentile(encodes, 0.5);
}

}  // namespace

int main() {
    const std::vector<uint8_t> picture = DesktopPicture();
    const std::vector<uint8_t> jpeg = BareJpegBytes(picture.data(), kWidth, kHeight);
    std::printf("picture %d x %d, JPEG quality 75: %zu bytes; bare encode %.2f ms (median of 15)\n",
                kWidth, kHeight, jpeg.size(), EncodeMs(picture, 15));
    std::printf("asked: %d pictures a second for %lld s; interval %.1f ms\n\n", kRate,
                static_cast<long long>(kRun.count()), 1000.0 / kRate);
    std::printf("%-8s %-9s %12s %10s %12s %10s %12s %12s %12s %10s %8s\n", "clients", "trickler",
                "cpu/cl/pic", "encode", "of encode", "pics/s", "of asked", "p99 gap", "worst p99",
                "RSS +KiB", "KiB/cl");
    for (bool trickler : {false, true}) {
        for (int clients : {1, 10, 50, 100}) {
            Scenario s;
            s.clients = clients;
            s.trickler = trickler;
            const double encodeMs = EncodeMs(picture, 5);
            RunScenario(&s, jpeg);
            std::printf(
                "%-8d %-9s %10.4f ms %7.2f ms %11.2f%% %10.1f %11.0f%% %9.1f ms %9.1f ms %10ld "
                "%8.1f\n",
                clients, trickler ? "+1" : "-", s.cpuPerClientPictureMs, encodeMs,
                100 * s.cpuPerClientPictureMs / encodeMs, s.meanRate, 100 * s.meanRate / kRate,
                s.medianP99Gap, s.worstP99Gap, s.kibDelta, s.kibPerClient);
            std::fflush(stdout);
        }
    }
    std::printf(
        "\n(cpu: the server process's user + system time per client per picture; encode: the\n"
        " bare encode's CPU time; p99 gap: median over the clients of each client's p99, worst:\n"
        " the worst client's; RSS: the server's growth while streaming, shared pictures "
        "included)\n");
    std::printf("\n50 viewers connecting at once, 30 pictures a second:\n");
    double last[2] = {0, 0};
    for (int interval : {1000, 0}) {
        const std::vector<double> waits = FirstPictureWaits(interval, jpeg);
        last[interval == 0] = waits.back();
        int missing = static_cast<int>(std::count(waits.begin(), waits.end(), -1.0));
        std::printf(
            "  admission interval %4d ms: first picture of the 50th after %8.0f ms, "
            "median %6.0f ms (%.1f picture intervals)%s\n",
            interval, waits.back(), waits[25], waits.back() * kRate / 1000.0,
            missing ? " (some got none)" : "");
        std::fflush(stdout);
    }
    std::printf("  the 50th viewer waits %.0f times longer at 1000 ms than at 0 ms\n",
                last[1] > 0 ? last[0] / last[1] : 0.0);
    return 0;
}
