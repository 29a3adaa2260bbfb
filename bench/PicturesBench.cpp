// The picture path below the engine, on a desktop-like 1920 x 1080 screen in Xvfb: the shared
// memory copy, the cursor, and the area-average scale to the five zoom sizes (each path), with
// each scale's cost as a ratio of a bare libjpeg-turbo encode of the 1920 x 1024 picture
// measured in the same run, and its PSNR and worst error against the exact (double) average.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>


#include "BareJpeg.h"
#include "XPainter.h"
#include "XvfbServer.h"
#include "platform/image/HalftoneScaler.h"
#include "platform/image/PlanarScaler.h"
#include "platform/x11/ScreenCapture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Path = HalftoneScaler::Path;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kZoom[5][2] = {{1920, 1024}, {1408, 768}, {960, 512}, {448, 256}, {192, 64}};

struct Screen {
    fixtures::XvfbServer xvfb{kWidth, kHeight};
    std::unique_ptr<ScreenCapture> capture;
    std::vector<uint8_t> picture;  // the desktop, B,G,R,X top-down
    int stride = 0;

    Screen() {
        InitX11Threads();
        if (!xvfb.ok()) return;
        fixtures::XPainter painter(xvfb.display());
        painter.Desktop(kWidth, kHeight);
        painter.MovePointer(900, 500);
        painter.Sync();
        capture = ScreenCapture::Open(xvfb.display().c_str());
        if (!capture || !capture->Grab()) return;
        stride = capture->stride();
        picture.assign(capture->pixels(), capture->pixels() + size_t(stride) * kHeight);
    }
};

Screen& TheScreen() {
    static Screen screen;
    return screen;
}

// The 100 % picture, scaled once: what the bare encode compresses.
const std::vector<uint8_t>& EncoderInput() {
    static std::vector<uint8_t> bgr = [] {
        Screen& s = TheScreen();
        std::vector<uint8_t> out(1920 * 1024 * 3);
        HalftoneScaler(kWidth, kHeight, 1920, 1024).Scale(s.picture.data(), s.stride, out.data());
        return out;
    }();
    return bgr;
}

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Runs `work` once per iteration, each followed by a bare encode of the 1920 x 1024 picture
// outside the timed part, so that every ratio compares measurements taken side by side (the
// machine's load changes during a run). Wall-clock and this thread's processor time both.
template <typename Work>
void AgainstEncode(benchmark::State& state, Work work) {
    const std::vector<uint8_t>& bgr = EncoderInput();
    double wall = 0, cpu = 0, encodeWall = 0, encodeCpu = 0;
    for (auto _ : state) {
        double w = WallSeconds(), c = ThreadSeconds();
        work();
        wall += WallSeconds() - w;
        cpu += ThreadSeconds() - c;
        state.PauseTiming();
        w = WallSeconds(), c = ThreadSeconds();
        BareJpegEncode(bgr.data(), 1920, 1024);
        encodeWall += WallSeconds() - w;
        encodeCpu += ThreadSeconds() - c;
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["ms"] = wall / n * 1e3;
    state.counters["cpu_ms"] = cpu / n * 1e3;
    state.counters["encode_ms"] = encodeWall / n * 1e3;
    state.counters["vs_encode"] = wall / encodeWall;
    state.counters["vs_encode_cpu"] = cpu / encodeCpu;
}

// One axis of the exact average: picture pixel d covers [d * S / D, (d + 1) * S / D).
std::vector<std::pair<int, std::vector<double>>> Exact(int src, int dst) {
    std::vector<std::pair<int, std::vector<double>>> taps(dst);
    const double span = double(src) / dst;
    for (int d = 0; d < dst; ++d) {
        const double lo = d * span, hi = lo + span;
        taps[d].first = int(lo);
        for (int i = int(lo); i < std::min(src, int(std::ceil(hi))); ++i)
            taps[d].second.push_back((std::min(hi, i + 1.0) - std::max(lo, double(i))) / span);
    }
    return taps;
}

// PSNR (dB) and worst error (levels) of a bottom-up scaled picture against the exact average.
std::pair<double, double> Accuracy(const std::vector<uint8_t>& got, int dw, int dh) {
    const Screen& s = TheScreen();
    const auto wx = Exact(kWidth, dw), wy = Exact(kHeight, dh);
    std::vector<double> row(size_t(kWidth) * 3);
    double squares = 0, worst = 0;
    for (int y = 0; y < dh; ++y) {
        std::fill(row.begin(), row.end(), 0.0);
        for (size_t k = 0; k < wy[y].second.size(); ++k) {
            const uint8_t* src = &s.picture[size_t(wy[y].first + k) * s.stride];
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) row[x * 3 + c] += wy[y].second[k] * src[x * 4 + c];
        }
        const uint8_t* out = &got[size_t(dh - 1 - y) * dw * 3];
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 3; ++c) {
                double exact = 0;
                for (size_t k = 0; k < wx[x].second.size(); ++k)
                    exact += wx[x].second[k] * row[(wx[x].first + k) * 3 + c];
                const double e = out[x * 3 + c] - exact;
                squares += e * e;
                worst = std::max(worst, std::abs(e));
            }
    }
    const double mse = squares / (double(dw) * dh * 3);
    return {mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse), worst};
}

void BM_Scale(benchmark::State& state) {
    Screen& s = TheScreen();
    const int zoom = int(state.range(0));
    const auto path = Path(state.range(1));
    const int dw = kZoom[zoom][0], dh = kZoom[zoom][1];
    HalftoneScaler scaler(kWidth, kHeight, dw, dh);
    if (s.picture.empty() || !scaler.SetPath(path))
        return state.SkipWithError("no Xvfb picture, or the processor lacks this path");
    std::vector<uint8_t> out(size_t(dw) * dh * 3);
    AgainstEncode(state, [&] {
        scaler.Scale(s.picture.data(), s.stride, out.data());
        benchmark::DoNotOptimize(out.data());
    });
    const auto [psnr, worst] = Accuracy(out, dw, dh);
    state.counters["psnr_db"] = psnr;
    state.counters["max_err"] = worst;
    state.SetLabel(std::to_string(dw) + "x" + std::to_string(dh) +
                   (path == Path::Avx2    ? " avx2"
                    : path == Path::Ssse3 ? " ssse3"
                                          : " plain"));
}
BENCHMARK(BM_Scale)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {int(Path::Avx2), int(Path::Ssse3), int(Path::Plain)}})
    ->Unit(benchmark::kMillisecond);

// The same zooms straight into YCbCr 4:2:0 planes (what the engine now does): against BM_Scale,
// the scaler before and after; the colour conversion and chroma halving that libjpeg did on
// the B,G,R rows are in this figure, not in the encode any more.
void BM_ScalePlanes(benchmark::State& state) {
    Screen& s = TheScreen();
    const int zoom = int(state.range(0));
    const auto path = Path(state.range(1));
    const int dw = kZoom[zoom][0], dh = kZoom[zoom][1];
    PlanarScaler scaler(kWidth, kHeight, dw, dh);
    if (s.picture.empty() || !scaler.SetPath(path))
        return state.SkipWithError("no Xvfb picture, or the processor lacks this path");
    PlanarPicture out(dw, dh);
    AgainstEncode(state, [&] {
        scaler.Scale(s.picture.data(), s.stride, out);
        benchmark::DoNotOptimize(out.luma(0));
    });
    state.SetLabel(std::to_string(dw) + "x" + std::to_string(dh) +
                   (path == Path::Avx2    ? " avx2"
                    : path == Path::Ssse3 ? " ssse3"
                                          : " plain"));
}
BENCHMARK(BM_ScalePlanes)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {int(Path::Avx2), int(Path::Ssse3), int(Path::Plain)}})
    ->Unit(benchmark::kMillisecond);

// A bare raw-data encode of the 1920 x 1024 planes against the bare B,G,R encode: what libjpeg
// saves when it neither converts nor halves.
void BM_RawEncode(benchmark::State& state) {
    Screen& s = TheScreen();
    if (s.picture.empty()) return state.SkipWithError("no Xvfb picture");
    PlanarPicture planes(1920, 1024);
    PlanarScaler(kWidth, kHeight, 1920, 1024).Scale(s.picture.data(), s.stride, planes);
    AgainstEncode(state, [&] { benchmark::DoNotOptimize(BareRawEncode(planes)); });
}
BENCHMARK(BM_RawEncode)->Unit(benchmark::kMillisecond);

// The copy's work is mostly the X server's: compare wall-clock times.
void BM_ShmCopy(benchmark::State& state) {
    Screen& s = TheScreen();
    if (!s.capture) return state.SkipWithError("no Xvfb");
    bool ok = true;
    AgainstEncode(state, [&] { ok = s.capture->Grab() && ok; });
    if (!ok) state.SkipWithError("copy failed");
}
BENCHMARK(BM_ShmCopy)->Unit(benchmark::kMillisecond);

void BM_DrawCursor(benchmark::State& state) {
    Screen& s = TheScreen();
    if (!s.capture) return state.SkipWithError("no Xvfb");
    AgainstEncode(state, [&] { s.capture->DrawCursor(); });
}
BENCHMARK(BM_DrawCursor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
