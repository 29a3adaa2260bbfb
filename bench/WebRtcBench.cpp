// The WebRTC video encoders at 1920 x 1080 with 30 pictures a second asked, paced in real
// time: bytes a second for one viewer (what each viewer receives: the encoder is shared) on a
// static desktop, one line of text typed per picture and a full-screen change every picture,
// and the process's CPU per picture against a bare libjpeg-turbo encode of the same planes,
// measured in the same run.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "BareJpeg.h"
#include "platform/gst/Pipeline.h"
#include "webrtc/VideoEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080, kRate = 30, kSeconds = 4;

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A desktop-like picture: flat bands with a little detail.
void Paint(PlanarPicture& p, int shift) {
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = p.luma(y);
        for (int x = 0; x < kWidth; ++x)
            row[x] = uint8_t(((x + shift) / 64 % 4) * 50 + (y % 32 == 0) * 40);
    }
    for (int y = 0; y < (kHeight + 1) / 2; ++y) {
        std::memset(p.cb(y), 110 + (y / 90) * 3, size_t(kWidth / 2));
        std::memset(p.cr(y), 140, size_t(kWidth / 2));
    }
}

// One picture of typing: a short run of "glyphs" in the next place of a text line.
void Type(PlanarPicture& p, int n) {
    const int x0 = 40 + (n % 150) * 12, y0 = 200 + (n / 150 % 40) * 20;
    for (int y = y0; y < y0 + 14; ++y)
        for (int x = x0; x < x0 + 10; ++x) p.luma(y)[x] = uint8_t(((x * 7 + y * 3 + n) % 5) * 60);
}

struct Scene {
    const char* name;
    void (*step)(PlanarPicture&, int n, bool* changed);
};

const Scene kScenes[] = {
    {"static", [](PlanarPicture&, int, bool* changed) { *changed = false; }},
    {"typing", [](PlanarPicture& p, int n, bool* changed) { Type(p, n), *changed = true; }},
    {"full motion",
     [](PlanarPicture& p, int n, bool* changed) { Paint(p, n * 8), *changed = true; }},
};

}  // namespace

int main() {
    if (!media::InitializeGst()) return 1;
    std::printf("WebRTC encoders, %d x %d, %d pictures a second asked, %d s a scene\n", kWidth,
                kHeight, kRate, kSeconds);
    std::printf("%-6s %-12s %14s %16s %18s\n", "codec", "scene", "bytes/s/viewer", "CPU ms/picture",
                "x bare JPEG encode");
    for (WebRtcCodec codec : {WebRtcCodec::H264, WebRtcCodec::VP8}) {
        for (const Scene& scene : kScenes) {
            PlanarPicture picture(kWidth, kHeight);
            Paint(picture, 0);
            std::atomic<uint64_t> bytes{0};
            auto encoder = VideoEncoder::Open(
                {codec, kWidth, kHeight, kRate, 2000}, [&bytes](GstSample* sample) {
                    bytes += gst_buffer_get_size(gst_sample_get_buffer(sample));
                    gst_sample_unref(sample);
                });
            if (!encoder) {
                std::printf("%s: %s\n", CodecName(codec), encoder.error().reason.c_str());
                return 1;
            }
            (*encoder)->Push(picture, true);  // the first keyframe is not the scene's
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const uint64_t startBytes = bytes;
            const double startCpu = ProcessSeconds();
            double jpegCpu = 0;
            const auto start = Clock::now();
            for (int n = 0; n < kRate * kSeconds; ++n) {
                bool changed = false;
                scene.step(picture, n, &changed);
                (*encoder)->Push(picture, changed);
                std::this_thread::sleep_until(start +
                                              std::chrono::microseconds(1000000 / kRate) * (n + 1));
            }
            const double cpu = ProcessSeconds() - startCpu;
            const double perSecond = double(bytes - startBytes) / kSeconds;
            for (int n = 0; n < 10; ++n) {
                const double before = ProcessSeconds();
                BareRawEncode(picture);
                jpegCpu += ProcessSeconds() - before;
            }
            const double perPicture = cpu * 1000 / (kRate * kSeconds);
            std::printf("%-6s %-12s %14.0f %16.2f %18.2f\n", CodecName(codec), scene.name,
                        perSecond, perPicture, perPicture / (jpegCpu * 1000 / 10));
            encoder->reset();
        }
    }
    return 0;
}
