// What HTTPS costs the program: its CPU per viewer while 10 readers take /video on loopback
// (curl, decrypting), plain HTTP against TLS, measured in one run on the same desktop picture.
// The desktop is still, so the program re-sends its last picture every slot: what is measured
// is the sending (and the encryption), not the JPEG encoder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProgramProcess.h"
#include "Subprocess.h"
#include "TestAuthority.h"
#include "XvfbServer.h"

namespace {

constexpr int kViewers = 10;
constexpr int kWarmUpSeconds = 2;
constexpr int kMeasureSeconds = 8;

struct Figures {
    double cpuPerViewer = 0;        // CPU seconds per second, per viewer
    double megabytesPerSecond = 0;  // what all viewers received
};

// The program streaming to kViewers curl readers of /video for the measured time.
Figures Measure(const fixtures::XvfbServer& xvfb, const fixtures::TestAuthority* authority,
                const fixtures::TempDir& folder) {
    std::vector<std::string> argv = {
        DESKCAST_PROGRAM,    "--headless", "--port", "0",  "--bind", "127.0.0.1",
        "--accept-interval", "0",          "--rate", "30", "--quiet"};
    if (authority != nullptr) {
        argv.insert(argv.end(), {"--tls-cert", authority->certificateFile(), "--tls-key",
                                 authority->keyFile()});
    }
    fixtures::Subprocess program(
        argv, {"DISPLAY=" + xvfb.display(), "XDG_RUNTIME_DIR=" + folder.path()}, true, true);
    const int port = bench::ListeningPort(program, 30000);
    if (port == 0) return {};
    const std::string url = std::string(authority ? "https" : "http") +
                            "://127.0.0.1:" + std::to_string(port) + "/video";
    const int seconds = kWarmUpSeconds + kMeasureSeconds;
    std::vector<std::unique_ptr<fixtures::Subprocess>> viewers;
    for (int i = 0; i < kViewers; ++i) {
        std::vector<std::string> curl = {"curl", "-sN",       "--max-time", std::to_string(seconds),
                                         "-o",   "/dev/null", "-w",         "%{size_download}\\n"};
        if (authority) curl.insert(curl.end(), {"--cacert", authority->authorityFile()});
        curl.push_back(url);
        viewers.push_back(
            std::make_unique<fixtures::Subprocess>(curl, std::vector<std::string>{}, true, true));
    }
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    const double before = bench::CpuSeconds(program.pid());
    std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
    const double after = bench::CpuSeconds(program.pid());
    double bytes = 0;
    for (auto& viewer : viewers) {
        viewer->Wait(10000);
        const std::string out = viewer->ReadStdout(1000);
        if (!out.empty()) bytes += std::stod(out);
    }
    program.Terminate();
    Figures figures;
    figures.cpuPerViewer = (after - before) / kMeasureSeconds / kViewers;
    figures.megabytesPerSecond = bytes / seconds / 1e6;
    return figures;
}

}  // namespace

int main() {
    fixtures::XvfbServer xvfb(1920, 1080);
    fixtures::TempDir folder;
    fixtures::TestAuthority authority;
    if (!xvfb.ok() || !authority.ok()) {
        std::fprintf(stderr, "bench_https: no X server or no test authority: %s\n",
                     authority.error().c_str());
        return 1;
    }
    // A busy picture: a large JPEG, as a real desktop with photos and text gives.
    const std::string picture = folder / "desktop.png";
    fixtures::RunProgram({"convert", "-size", "1920x1080", "plasma:", "-blur", "0x1", picture});
    xvfb.PaintRoot(picture);

    const Figures plain = Measure(xvfb, nullptr, folder);
    const Figures tls = Measure(xvfb, &authority, folder);
    std::printf("%d viewers of /video, 1920x1080 at 30 pictures a second (still desktop):\n",
                kViewers);
    std::printf("  plain HTTP:  %6.2f %% of a CPU per viewer, %7.1f MB/s to all viewers\n",
                plain.cpuPerViewer * 100, plain.megabytesPerSecond);
    std::printf("  HTTPS:       %6.2f %% of a CPU per viewer, %7.1f MB/s to all viewers\n",
                tls.cpuPerViewer * 100, tls.megabytesPerSecond);
    const double perMegabytePlain = plain.cpuPerViewer / std::max(plain.megabytesPerSecond, 1e-9);
    const double perMegabyteTls = tls.cpuPerViewer / std::max(tls.megabytesPerSecond, 1e-9);
    std::printf("  HTTPS / plain: CPU per viewer %.2f x, CPU per byte sent %.2f x\n",
                tls.cpuPerViewer / std::max(plain.cpuPerViewer, 1e-9),
                perMegabyteTls / std::max(perMegabytePlain, 1e-12));
    return plain.cpuPerViewer > 0 && tls.cpuPerViewer > 0 ? 0 : 1;
}
