#include "platform/image/PlanarScaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ExactAverage.h"

namespace {

using Path = PlanarScaler::Path;

std::vector<Path> Paths() {
    std::vector<Path> paths;
    for (Path p : {Path::Plain, Path::Ssse3, Path::Avx2})
        if (HalftoneScaler::Supported(p)) paths.push_back(p);
    return paths;
}

const char* Name(Path p) {
    return p == Path::Plain ? "plain" : p == Path::Ssse3 ? "ssse3" : "avx2";
}

// The exact planes: the area average, then full-range BT.601, then the chroma of each 2 x 2
// block averaged (a last odd column or row counts twice, as an encoder pads by copying it).
struct ExactPlanes {
    int width, height;
    std::vector<double> y, cb, cr;
};

ExactPlanes Exact(Picture& src, int dw, int dh) {
    const std::vector<double> bgr = ExactBox(src, dw, dh);
    ExactPlanes e{dw, dh, {}, {}, {}};
    auto at = [&](int x, int y, int c) {
        return bgr[(size_t(std::min(y, dh - 1)) * dw + std::min(x, dw - 1)) * 3 + c];
    };
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            e.y.push_back(0.299 * at(x, y, 2) + 0.587 * at(x, y, 1) + 0.114 * at(x, y, 0));
    for (int y = 0; y < dh; y += 2)
        for (int x = 0; x < dw; x += 2) {
            double cb = 0, cr = 0;
            for (int k = 0; k < 4; ++k) {
                const double b = at(x + k % 2, y + k / 2, 0), g = at(x + k % 2, y + k / 2, 1),
                             r = at(x + k % 2, y + k / 2, 2);
                cb += 128 - 0.168736 * r - 0.331264 * g + 0.5 * b;
                cr += 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
            }
            e.cb.push_back(std::min(255.0, cb / 4));
            e.cr.push_back(std::min(255.0, cr / 4));
        }
    return e;
}

PlanarPicture Scale(Picture& src, int dw, int dh, Path path) {
    PlanarScaler scaler(src.width, src.height, dw, dh);
    EXPECT_TRUE(scaler.SetPath(path));
    PlanarPicture out(dw, dh);
    scaler.Scale(src.bytes.data(), src.stride, out);
    return out;
}

double MaxError(const PlanarPicture& got, const ExactPlanes& e) {
    double worst = 0;
    const int cw = got.chromaWidth();
    for (int y = 0; y < e.height; ++y)
        for (int x = 0; x < e.width; ++x) {
            worst = std::max(worst, std::abs(got.luma(y)[x] - e.y[size_t(y) * e.width + x]));
            if (y % 2 || x % 2) continue;
            const size_t c = size_t(y / 2) * cw + x / 2;
            worst = std::max(worst, std::abs(got.cb(y / 2)[x / 2] - e.cb[c]));
            worst = std::max(worst, std::abs(got.cr(y / 2)[x / 2] - e.cr[c]));
        }
    return worst;
}

// Every byte of the three planes, padding included.
std::vector<uint8_t> Bytes(const PlanarPicture& p) {
    std::vector<uint8_t> all;
    for (int y = 0; y < p.paddedHeight(); ++y)
        all.insert(all.end(), p.luma(y), p.luma(y) + p.lumaStride());
    for (int y = 0; y < p.paddedHeight() / 2; ++y) {
        all.insert(all.end(), p.cb(y), p.cb(y) + p.chromaStride());
        all.insert(all.end(), p.cr(y), p.cr(y) + p.chromaStride());
    }
    return all;
}

struct Size {
    int sw, sh, dw, dh;
};

// Every zoom of a 1920 x 1080 screen (100, 75, 50, 25, 10), then odd sizes: odd widths and
// heights (a lone chroma column and row), a copy, an enlargement, one pixel, tall and wide.
const Size kSizes[] = {
    {1920, 1080, 1920, 1024},
    {1920, 1080, 1408, 768},
    {1920, 1080, 960, 512},
    {1920, 1080, 448, 256},
    {1920, 1080, 192, 64},
    {37, 23, 11, 7},
    {101, 99, 33, 17},
    {7, 5, 7, 5},
    {13, 40, 13, 31},
    {5, 3, 9, 7},
    {1, 1, 1, 1},
    {641, 479, 64, 64},
    {3, 250, 2, 3},
    {1000, 3, 1, 1},  // Heights whose rows' weights are whole numbers over a unit of 257 (the
                      // largest), 129, and
    // 128 with one source row's whole weight of 128 (too large for the byte kernels).
    {74, 31, 37, 9},  // half as wide, an odd width
    {9, 257, 5, 3},
    {9, 129, 5, 64},
    {9, 128, 5, 129},
};

std::string Describe(const Size& s, Path path) {
    return std::to_string(s.sw) + "x" + std::to_string(s.sh) + " -> " + std::to_string(s.dw) + "x" +
           std::to_string(s.dh) + " " + Name(path);
}

TEST(PlanarScaler, EveryPathStaysWithinOneLevelOfTheExactPlanes) {
    for (const Size& s : kSizes) {
        Picture src = Noise(s.sw, s.sh, unsigned(s.sw * 5 + s.dh));
        const ExactPlanes exact = Exact(src, s.dw, s.dh);
        std::vector<uint8_t> plain;
        for (Path path : Paths()) {
            SCOPED_TRACE(Describe(s, path));
            const PlanarPicture got = Scale(src, s.dw, s.dh, path);
            EXPECT_LE(MaxError(got, exact), 1.0);
            if (path == Path::Plain)
                plain = Bytes(got);
            else
                EXPECT_TRUE(Bytes(got) == plain) << "differs from the plain path";
        }
    }
}

// Pure colours reach the ends of the range (Cb 255 for blue, Cr 255 for red) without wrapping,
// white and black stay white and black, also where a picture pixel averages thousands of
// screen pixels (the sums that take 32 bits).
TEST(PlanarScaler, PureColoursKeepTheEndsOfTheRange) {
    struct Case {
        uint8_t b, g, r;
        int y, cb, cr;
    };
    const Case cases[] = {{255, 255, 255, 255, 128, 128},
                          {0, 0, 0, 0, 128, 128},
                          {255, 0, 0, 29, 255, 107},
                          {0, 0, 255, 76, 85, 255},
                          {0, 255, 0, 150, 44, 21}};
    const Size sizes[] = {{300, 200, 75, 50}, {3, 20000, 2, 2}, {20000, 3, 1, 1}, {5, 257, 3, 3}};
    for (const Size& size : sizes)
        for (const Case& c : cases)
            for (Path path : Paths()) {
                SCOPED_TRACE(std::to_string(c.b) + "," + std::to_string(c.g) + "," +
                             std::to_string(c.r) + " " + Describe(size, path));
                Picture src(size.sw, size.sh);
                for (int y = 0; y < size.sh; ++y)
                    for (int x = 0; x < size.sw; ++x) {
                        src.at(x, y)[0] = c.b, src.at(x, y)[1] = c.g, src.at(x, y)[2] = c.r;
                    }
                const PlanarPicture p = Scale(src, size.dw, size.dh, path);
                for (int y = 0; y < size.dh; ++y)
                    for (int x = 0; x < size.dw; ++x) ASSERT_EQ(p.luma(y)[x], c.y);
                for (int y = 0; y < p.chromaHeight(); ++y)
                    for (int x = 0; x < p.chromaWidth(); ++x) {
                        ASSERT_EQ(p.cb(y)[x], c.cb);
                        ASSERT_EQ(p.cr(y)[x], c.cr);
                    }
            }
}

// The padding repeats the last column and row, so that an encoder's edge blocks see no seam.
TEST(PlanarScaler, PaddingRepeatsTheLastColumnAndRow) {
    Picture src = Noise(101, 99, 2);
    const PlanarPicture p = Scale(src, 33, 17, Path::Plain);
    ASSERT_EQ(p.lumaStride(), 48);
    ASSERT_EQ(p.paddedHeight(), 32);
    for (int y = 0; y < p.paddedHeight(); ++y) {
        const uint8_t* row = p.luma(std::min(y, 16));
        for (int x = 33; x < 48; ++x) ASSERT_EQ(p.luma(y)[x], row[32]) << y << "," << x;
        if (y >= 17) {
            ASSERT_TRUE(std::equal(row, row + 48, p.luma(y))) << "row " << y;
        }
    }
    for (int y = 0; y < p.paddedHeight() / 2; ++y)
        for (int x = 17; x < 24; ++x) {
            ASSERT_EQ(p.cb(y)[x], p.cb(std::min(y, 8))[16]) << y << "," << x;
            ASSERT_EQ(p.cr(y)[x], p.cr(std::min(y, 8))[16]) << y << "," << x;
        }
}

// A band of rows equals those rows of a whole scale, and two threads making halves at once
// (after a wider scaler used their scratch rows) give the whole picture; an odd band edge takes
// its pair's other row.
TEST(PlanarScaler, BandsAndThreadsGiveTheWholePicture) {
    for (Path path : Paths()) {
        SCOPED_TRACE(Name(path));
        Picture wide = Noise(1920, 64, 3), src = Noise(101, 99, 4);
        const std::vector<uint8_t> whole = Bytes(Scale(src, 33, 17, path));
        PlanarScaler widest(1920, 64, 448, 16), scaler(101, 99, 33, 17);
        ASSERT_TRUE(widest.SetPath(path));
        ASSERT_TRUE(scaler.SetPath(path));
        PlanarPicture halves(33, 17);
        auto half = [&](int top, int bottom) {
            PlanarPicture other(448, 16);
            widest.Scale(wide.bytes.data(), wide.stride, other);
            scaler.ScaleRows(src.bytes.data(), src.stride, halves, top, bottom);
        };
        // Threads take pairs apart; a band edge inside a pair is made by one thread at a time.
        std::thread other(half, 0, 8);
        half(8, 17);
        other.join();
        EXPECT_EQ(Bytes(halves), whole);
        PlanarPicture odd(33, 17);
        scaler.ScaleRows(src.bytes.data(), src.stride, odd, 7, 17);
        scaler.ScaleRows(src.bytes.data(), src.stride, odd, 0, 7);
        EXPECT_EQ(Bytes(odd), whole);
    }
}

}  // namespace
