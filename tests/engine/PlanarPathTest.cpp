// The picture made straight into YCbCr 4:2:0 planes against the path it replaced (the halftone
// scale into B,G,R rows, which libjpeg converted and halved itself): the decoded pictures of
// the same screens must look the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "engine/Jpeg.h"
#include "platform/image/HalftoneScaler.h"
#include "platform/image/PlanarScaler.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A screen: B,G,R,X top-down.
struct Screen {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4, 0);
    uint8_t* at(int x, int y) { return &bytes[(size_t(y) * kWidth + x) * 4]; }
    void Set(int x, int y, int b, int g, int r) {
        uint8_t* p = at(x, y);
        p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
    }
};

// Dark marks of 1-2 pixel strokes on a light page, in lines: what text looks like.
Screen Text() {
    Screen s;
    std::mt19937 random(1);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool line = y % 18 < 11, mark = line && random() % 3 == 0 && x % 7 < 5;
            const int v = mark ? 30 : 244;
            s.Set(x, y, v, v, mark ? 30 : 240);
        }
    return s;
}

// Smooth colour fields with fine grain: a photograph.
Screen Photo() {
    Screen s;
    std::mt19937 random(2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int grain = int(random() % 17) - 8;
            s.Set(x, y, std::clamp(int(120 + 90 * std::sin(x * 0.004) + grain), 0, 255),
                  std::clamp(int(110 + 80 * std::cos(y * 0.006 + x * 0.002) + grain), 0, 255),
                  std::clamp(int(140 + 100 * std::sin((x + y) * 0.003) + grain), 0, 255));
        }
    return s;
}

// Large flat areas of saturated and pale colours with hard edges: windows and panels.
Screen Flat() {
    Screen s;
    const int colours[6][3] = {{255, 255, 255}, {40, 40, 40},  {230, 120, 30},
                               {30, 90, 200},   {200, 40, 40}, {250, 245, 235}};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int* c = colours[(x / 333 + 2 * (y / 250)) % 6];
            s.Set(x, y, c[0], c[1], c[2]);
        }
    return s;
}

// One-pixel stripes: columns, rows and checks in thirds, black and white and red and green.
Screen Stripes() {
    Screen s;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int third = x * 3 / kWidth;
            const bool on = third == 0 ? x & 1 : third == 1 ? y & 1 : (x + y) & 1;
            if (y < kHeight / 2)
                s.Set(x, y, on ? 255 : 0, on ? 255 : 0, on ? 255 : 0);
            else
                s.Set(x, y, 0, on ? 255 : 0, on ? 0 : 255);
        }
    return s;
}

// Decoded R,G,B top-down.
std::vector<uint8_t> Decode(const uint8_t* data, uint32_t length) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, length);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const size_t rowBytes = size_t(info.output_width) * 3;
    std::vector<uint8_t> out(rowBytes * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &out[info.output_scanline * rowBytes];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// The halftone scale into B,G,R rows, bottom-up.
std::vector<uint8_t> Rows(Screen& s, int w, int h) {
    std::vector<uint8_t> bgr(size_t(w) * h * 3);
    HalftoneScaler(kWidth, kHeight, w, h).Scale(s.bytes.data(), kWidth * 4, bgr.data());
    return bgr;
}

// PSNR (dB) of a decoded picture against the scaled rows.
double Psnr(const std::vector<uint8_t>& bgr, const std::vector<uint8_t>& rgb, int w, int h) {
    double squares = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = bgr[(size_t(h - 1 - y) * w + x) * 3 + 2 - c] -
                                 double(rgb[(size_t(y) * w + x) * 3 + c]);
                squares += d * d;
            }
    return 10 * std::log10(255.0 * 255.0 * 3 * w * h / std::max(squares, 1.0));
}

std::vector<uint8_t> ThroughRows(const std::vector<uint8_t>& bgr, int w, int h, int quality) {
    CJpeg jpeg;
    jpeg.quality = quality;
    jpeg.Encode(bgr.data(), w, h);
    return Decode(jpeg.data, jpeg.length);
}

PlanarPicture Planes(Screen& s, int w, int h) {
    PlanarPicture planes(w, h);
    PlanarScaler(kWidth, kHeight, w, h).Scale(s.bytes.data(), kWidth * 4, planes);
    return planes;
}

std::vector<uint8_t> ThroughPlanes(const PlanarPicture& planes, int quality) {
    CJpeg jpeg;
    jpeg.quality = quality;
    jpeg.EncodePlanes(planes.Band(0, planes.height()));
    return Decode(jpeg.data, jpeg.length);
}

// The largest difference between the planes and the B,G,R rows converted to YCbCr 4:2:0 in
// real numbers: what the encoder is given now against what it was given before.
double PlanesAgainstRows(const PlanarPicture& p, const std::vector<uint8_t>& bgr) {
    const int w = p.width(), h = p.height();
    auto at = [&](int x, int y, int c) { return double(bgr[(size_t(h - 1 - y) * w + x) * 3 + c]); };
    double worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double luma = 0.299 * at(x, y, 2) + 0.587 * at(x, y, 1) + 0.114 * at(x, y, 0);
            worst = std::max(worst, std::abs(p.luma(y)[x] - luma));
            if (x % 2 || y % 2) continue;
            double cb = 0, cr = 0;
            for (int k = 0; k < 4; ++k) {
                const int u = x + k % 2, v = y + k / 2;
                cb += 128 - 0.168736 * at(u, v, 2) - 0.331264 * at(u, v, 1) + 0.5 * at(u, v, 0);
                cr += 128 + 0.5 * at(u, v, 2) - 0.418688 * at(u, v, 1) - 0.081312 * at(u, v, 0);
            }
            worst = std::max(worst, std::abs(p.cb(y / 2)[x / 2] - std::min(255.0, cb / 4)));
            worst = std::max(worst, std::abs(p.cr(y / 2)[x / 2] - std::min(255.0, cr / 4)));
        }
    return worst;
}

// The planes are within 2 levels of the rows that libjpeg converted before. Decoded, single
// pixels may differ more (a level of input can tip a quantised coefficient, and the decoder's
// chroma-to-RGB step multiplies a level of Cb by 1.8), so the decoded pictures are held to the
// mean difference and to their fidelity to the scaled screen, which must not drop.
TEST(PlanarPath, PicturesMatchTheRowPathsOnTheTestScenes) {
    struct Scene {
        const char* name;
        Screen (*make)();
    };
    const Scene scenes[] = {
        {"text", Text}, {"photo", Photo}, {"flat areas", Flat}, {"stripes", Stripes}};
    const int sizes[][2] = {{1920, 1024}, {960, 512}, {448, 256}};
    for (const Scene& scene : scenes) {
        Screen screen = scene.make();
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            const std::vector<uint8_t> rows = Rows(screen, w, h);
            const PlanarPicture planes = Planes(screen, w, h);
            const std::string what =
                std::string(scene.name) + " " + std::to_string(w) + "x" + std::to_string(h);
            EXPECT_LE(PlanesAgainstRows(planes, rows), 2.0) << what;
            for (int quality : {75, 95, 100}) {
                SCOPED_TRACE(what + " q" + std::to_string(quality));
                const auto before = ThroughRows(rows, w, h, quality);
                const auto after = ThroughPlanes(planes, quality);
                ASSERT_EQ(before.size(), after.size());
                double sum = 0;
                for (size_t i = 0; i < before.size(); ++i) sum += std::abs(before[i] - after[i]);
                const double mean = sum / double(before.size());
                const double was = Psnr(rows, before, w, h), is = Psnr(rows, after, w, h);
                std::printf("%-24s q%-3d decoded: mean difference %.3f, PSNR %.2f -> %.2f dB\n",
                            what.c_str(), quality, mean, was, is);
                EXPECT_LE(mean, 1.5);
                EXPECT_GE(is, was - 0.75);
            }
        }
    }
}

}  // namespace
