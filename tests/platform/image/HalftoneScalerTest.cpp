#include "platform/image/HalftoneScaler.h"

#include "ExactAverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Path = HalftoneScaler::Path;

std::vector<uint8_t> Scale(Picture& src, int dw, int dh, Path path) {
    HalftoneScaler scaler(src.width, src.height, dw, dh);
    EXPECT_TRUE(scaler.SetPath(path));
    std::vector<uint8_t> out(size_t(dw) * dh * 3 + 16, 0xEE);  // a guard after the picture
    scaler.Scale(src.bytes.data(), src.stride, out.data());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[size_t(dw) * dh * 3 + i], 0xEE) << "overrun";
    out.resize(size_t(dw) * dh * 3);
    return out;
}

// The largest difference between a bottom-up scaled picture and top-down exact values.
double MaxError(const std::vector<uint8_t>& got, const std::vector<double>& exact, int dw, int dh) {
    double worst = 0;
    for (int y = 0; y < dh; ++y)
        for (int i = 0; i < dw * 3; ++i)
            worst = std::max(worst, std::abs(got[size_t(dh - 1 - y) * dw * 3 + i] -
                                             exact[size_t(y) * dw * 3 + i]));
    return worst;
}

std::vector<Path> Paths() {
    std::vector<Path> paths;
    for (Path p : {Path::Plain, Path::Ssse3, Path::Avx2})
        if (HalftoneScaler::Supported(p)) paths.push_back(p);
    return paths;
}

const char* Name(Path p) {
    return p == Path::Plain ? "plain" : p == Path::Ssse3 ? "ssse3" : "avx2";
}

struct Size {
    int sw, sh, dw, dh;
};

// The five zoom sizes of the two common screens, then odd sizes: a copy, an enlargement, one
// pixel, a single output pixel and shapes that leave remainders on both axes.
const Size kSizes[] = {
    {1920, 1080, 1920, 1024},
    {1920, 1080, 1408, 768},
    {1920, 1080, 960, 512},
    {1920, 1080, 448, 256},
    {1920, 1080, 192, 64},
    {1366, 768, 1344, 768},
    {1366, 768, 1024, 576},
    {1366, 768, 640, 384},
    {1366, 768, 320, 192},
    {1366, 768, 128, 64},
    {37, 23, 11, 7},
    {101, 99, 33, 17},
    {7, 5, 7, 5},
    {13, 40, 13, 31},
    {5, 3, 9, 7},
    {1, 1, 1, 1},
    {1000, 3, 1, 1},
    {641, 479, 64, 64},
    {3, 1000, 2, 3},
    {3, 250, 2, 3},  // Heights whose rows' weights are whole numbers over a unit of 257 (the
                     // largest), 129, and
    // 128 with one source row's whole weight of 128 (too large for the byte kernels).
    {9, 257, 5, 3},
    {9, 129, 5, 64},
    {9, 128, 5, 129},
};

TEST(HalftoneScaler, EveryPathStaysWithinOneLevelOfTheExactAverage) {
    for (const Size& s : kSizes) {
        Picture src = Noise(s.sw, s.sh, unsigned(s.sw * 7 + s.dw));
        const std::vector<double> exact = ExactBox(src, s.dw, s.dh);
        std::vector<uint8_t> plain;
        for (Path path : Paths()) {
            SCOPED_TRACE(std::to_string(s.sw) + "x" + std::to_string(s.sh) + " -> " +
                         std::to_string(s.dw) + "x" + std::to_string(s.dh) + " " + Name(path));
            const std::vector<uint8_t> got = Scale(src, s.dw, s.dh, path);
            EXPECT_LE(MaxError(got, exact, s.dw, s.dh), 1.0);
            if (path == Path::Plain)
                plain = got;
            else
                EXPECT_TRUE(got == plain) << "differs from the plain path";
        }
    }
}

TEST(HalftoneScaler, WeightsOfEveryAxisSumToOne) {
    for (auto [src, dst] : {std::pair{1920, 1408}, {1080, 64}, {1366, 1344}, {5, 9}, {768, 576}}) {
        SCOPED_TRACE(std::to_string(src) + " -> " + std::to_string(dst));
        const HalftoneScaler::Axis axis = HalftoneScaler::MakeAxis(src, dst);
        for (int d = 0; d < dst; ++d) {
            int sum = 0;
            for (int k = 0; k < axis.taps; ++k) sum += axis.weight[size_t(d) * axis.taps + k];
            ASSERT_EQ(sum, 32768) << "pixel " << d;
            ASSERT_LE(axis.first[d] + axis.count[d], src);
        }
    }
}

// White stays white and black stays black however far the picture shrinks: no sum may round
// past 255 or overflow its lane.
TEST(HalftoneScaler, ExtremeShrinkingKeepsWhiteAndBlack) {
    for (const Size& s :
         {Size{3, 20000, 2, 2}, {20000, 3, 1, 1}, {4000, 4000, 7, 5}, {5, 257, 3, 3}}) {
        for (uint8_t level : {uint8_t(255), uint8_t(0)}) {
            Picture src(s.sw, s.sh);
            std::fill(src.bytes.begin(), src.bytes.end(), level);
            for (Path path : Paths()) {
                SCOPED_TRACE(std::to_string(s.sw) + "x" + std::to_string(s.sh) + " level " +
                             std::to_string(level) + " " + Name(path));
                for (uint8_t v : Scale(src, s.dw, s.dh, path)) ASSERT_EQ(v, level);
            }
        }
    }
}

// Known colours keep their channels and their places: the top-left block is pure red and must
// come out in the last row in memory (bottom-up), blue-green-red ordered.
TEST(HalftoneScaler, KeepsColourOrderAndWritesRowsBottomUp) {
    Picture src(640, 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            uint8_t* p = src.at(x, y);
            const bool top = y < 240, left = x < 320;
            p[2] = top && left ? 255 : 0;    // red: top-left
            p[1] = top && !left ? 255 : 0;   // green: top-right
            p[0] = !top && !left ? 255 : 0;  // blue: bottom-right
        }
    for (Path path : Paths()) {
        SCOPED_TRACE(Name(path));
        const std::vector<uint8_t> out = Scale(src, 64, 64, path);
        auto pixel = [&](int x, int y) {  // y counted from the top
            const uint8_t* p = &out[(size_t(63 - y) * 64 + x) * 3];
            return std::vector<int>{p[0], p[1], p[2]};
        };
        EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 255}));
        EXPECT_EQ(pixel(63, 0), (std::vector<int>{0, 255, 0}));
        EXPECT_EQ(pixel(63, 63), (std::vector<int>{255, 0, 0}));
        EXPECT_EQ(pixel(0, 63), (std::vector<int>{0, 0, 0}));
    }
}

// One-pixel stripes must average to grey at 25 % and 10 %, never alias into black or white.
// A picture pixel spanning `ratio` stripes can lean by at most one stripe's share.
TEST(HalftoneScaler, OnePixelStripesAverageToTheirMeanGrey) {
    struct Case {
        const char* pattern;
        int dw, dh;
    };
    const Case cases[] = {{"columns", 448, 256}, {"columns", 192, 64}, {"rows", 448, 256},
                          {"rows", 192, 64},     {"checks", 448, 256}, {"checks", 192, 64}};
    for (const Case& c : cases) {
        Picture src(1920, 1080);
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x) {
                const std::string p = c.pattern;
                const int on = p == "columns" ? x & 1 : p == "rows" ? y & 1 : (x + y) & 1;
                std::fill_n(src.at(x, y), 3, on ? 255 : 0);
            }
        const double lean = 255.0 / 2 / std::min(1920.0 / c.dw, 1080.0 / c.dh) + 1;
        for (Path path : Paths()) {
            SCOPED_TRACE(std::string(c.pattern) + " at " + std::to_string(c.dw) + "x" +
                         std::to_string(c.dh) + " " + Name(path));
            const std::vector<uint8_t> out = Scale(src, c.dw, c.dh, path);
            double sum = 0, worst = 0;
            for (uint8_t v : out) {
                sum += v;
                worst = std::max(worst, std::abs(v - 127.5));
            }
            EXPECT_NEAR(sum / out.size(), 127.5, 0.6);
            EXPECT_LE(worst, lean);
        }
    }
    // 1920 / 192 is exactly ten columns per picture pixel: five white, five black.
    Picture src(1920, 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; x += 2) std::fill_n(src.at(x, y), 3, 255);
    for (Path path : Paths()) {
        SCOPED_TRACE(Name(path));
        for (uint8_t v : Scale(src, 192, 64, path)) ASSERT_TRUE(v == 127 || v == 128) << int(v);
    }
}

}  // namespace

namespace {

// A band of rows scaled alone equals those rows of a whole scale, reads only the source rows
// SourceRows names (the rest of the source is garbage here) and leaves the other rows alone.
TEST(HalftoneScaler, ABandOfRowsEqualsThoseRowsOfTheWholePicture) {
    const Size sizes[] = {{1920, 1080, 1920, 1024}, {1920, 1080, 448, 256}, {101, 99, 33, 17}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.sw) + "x" + std::to_string(s.sh));
        Picture src = Noise(s.sw, s.sh, 9);
        const std::vector<uint8_t> whole = Scale(src, s.dw, s.dh, Path::Plain);
        HalftoneScaler scaler(s.sw, s.sh, s.dw, s.dh);
        const int top = s.dh / 3, bottom = s.dh / 3 + std::max(1, s.dh / 5);
        int first, count, last;
        scaler.SourceRows(top, &first, &count);
        scaler.SourceRows(bottom - 1, &last, &count);
        last += count;
        Picture garbled = src;
        for (int y = 0; y < s.sh; ++y)
            if (y < first || y >= last) std::fill_n(garbled.at(0, y), s.sw * 4, 0x5A);
        const size_t rowBytes = size_t(s.dw) * 3;
        std::vector<uint8_t> band(rowBytes * s.dh, 0xEE);
        scaler.ScaleRows(garbled.bytes.data(), garbled.stride, band.data(), top, bottom);
        for (int y = 0; y < s.dh; ++y) {
            const size_t at = size_t(s.dh - 1 - y) * rowBytes;  // bottom-up
            const bool inBand = y >= top && y < bottom;
            for (size_t i = 0; i < rowBytes; ++i)
                ASSERT_EQ(band[at + i], inBand ? whole[at + i] : 0xEE) << "row " << y;
        }
    }
}

// Two threads scaling halves of one picture at once, each after a wider scaler has used its
// scratch row (whose padding must read as zeros again), give the whole picture.
TEST(HalftoneScaler, ThreadsScalingRowsApartAtOnceGiveTheWholePicture) {
    for (Path path : Paths()) {
        SCOPED_TRACE(Name(path));
        Picture wide = Noise(1920, 64, 3), src = Noise(101, 99, 4);
        const std::vector<uint8_t> whole = Scale(src, 33, 17, path);
        HalftoneScaler widest(1920, 64, 448, 16), scaler(101, 99, 33, 17);
        ASSERT_TRUE(widest.SetPath(path));
        ASSERT_TRUE(scaler.SetPath(path));
        std::vector<uint8_t> halves(whole.size(), 0xEE);
        auto half = [&](int top, int bottom) {
            std::vector<uint8_t> other(448 * 16 * 3);
            widest.Scale(wide.bytes.data(), wide.stride, other.data());
            scaler.ScaleRows(src.bytes.data(), src.stride, halves.data(), top, bottom);
        };
        std::thread other(half, 0, 8);
        half(8, 17);
        other.join();
        EXPECT_EQ(halves, whole);
    }
}

}  // namespace
