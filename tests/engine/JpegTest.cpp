#include "engine/Jpeg.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/image/PlanarScaler.h"

namespace {

// A picture as the frame surfaces deliver it: B,G,R bytes, rows bottom-up, no padding.
struct Picture {
    int width, height;
    std::vector<uint8_t> bytes;
    Picture(int w, int h) : width(w), height(h), bytes(size_t(w) * h * 3, 0) {}
    // (x, y) counted from the top-left corner.
    uint8_t* at(int x, int y) { return &bytes[(size_t(height - 1 - y) * width + x) * 3]; }
    void Fill(int x0, int y0, int w, int h, uint8_t b, uint8_t g, uint8_t r) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                uint8_t* p = at(x, y);
                p[0] = b, p[1] = g, p[2] = r;
            }
    }
};

// Smooth colour ramps with a few solid blocks: content JPEG keeps well.
Picture Desktop(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p.at(x, y);
            px[0] = uint8_t(255 * x / std::max(1, w - 1));
            px[1] = uint8_t(255 * y / std::max(1, h - 1));
            px[2] = uint8_t(128 + 100 * std::sin(x * 0.05 + y * 0.03));
        }
    if (w >= 48 && h >= 48) p.Fill(w / 2, h / 2, 24, 24, 255, 255, 255);
    return p;
}

// A decoded image, top-down, B,G,R for colour and one byte for grey.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    int quant0 = 0, quantLast = 0;  // first and last entries of the luminance table
    std::vector<uint8_t> bytes;
};

struct DecodeError {
    jpeg_error_mgr pub;
    std::jmp_buf back;
};

Decoded Decode(const uint8_t* data, uint32_t length) {
    Decoded out;
    jpeg_decompress_struct cinfo{};
    DecodeError error;
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<DecodeError*>(c->err)->back, 1);
    };
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&cinfo);
        return Decoded{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, length);
    jpeg_read_header(&cinfo, TRUE);
    out.components = cinfo.num_components;
    out.quant0 = cinfo.quant_tbl_ptrs[0]->quantval[0];
    out.quantLast = cinfo.quant_tbl_ptrs[0]->quantval[63];
    if (cinfo.num_components == 3) cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    const int rowBytes = out.width * cinfo.output_components;
    out.bytes.resize(size_t(rowBytes) * out.height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &out.bytes[size_t(cinfo.output_scanline) * rowBytes];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out.ok = true;
    return out;
}

struct Settings {
    int quality = 75, gray = 0, smoothing = 0;
};

std::vector<uint8_t> Encode(Picture& p, Settings s = {}) {
    CJpeg jpeg;
    jpeg.quality = s.quality;
    jpeg.gray = s.gray;
    jpeg.smoothing = s.smoothing;
    jpeg.Encode(p.bytes.data(), p.width, p.height);
    if (!jpeg.data) return {};
    return std::vector<uint8_t>(jpeg.data, jpeg.data + jpeg.length);
}

// The same picture through the library's own memory destination, written independently.
std::vector<uint8_t> LibraryEncode(Picture& p, Settings s) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = p.width;
    cinfo.image_height = p.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    cinfo.smoothing_factor = s.smoothing;
    if (s.gray == 1) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < p.height; ++y) {
        JSAMPROW row = p.at(0, y);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    free(buffer);
    return out;
}

void ExpectWholeImage(const std::vector<uint8_t>& jpeg) {
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);  // start of image
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);  // end of image, and nothing after it
}

// The first luminance entry at a quality: the base table's 16 scaled as the library scales it.
int LibraryQuant0(int quality) {
    quality = std::clamp(quality, 1, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    return std::clamp((16 * scale + 50) / 100, 1, 255);
}

double Psnr(Picture& in, const Decoded& out) {
    double sum = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width * 3; ++x) {
            const double d = double(in.at(0, y)[x]) - out.bytes[size_t(y) * in.width * 3 + x];
            sum += d * d;
        }
    const double mse = sum / (double(in.width) * in.height * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(Jpeg, DecodedPictureMatchesItsInput) {
    struct Case {
        int width, height;
    };
    for (Case c : {Case{1920, 1024}, {64, 64}, {37, 23}, {1, 1}, {640, 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Picture in = Desktop(c.width, c.height);
        const std::vector<uint8_t> jpeg = Encode(in);
        ExpectWholeImage(jpeg);
        const Decoded out = Decode(jpeg.data(), uint32_t(jpeg.size()));
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.components, 3);
        EXPECT_GT(Psnr(in, out), 30.0);
    }
}

// The top-left block is pure red, the bottom-left pure blue: a red-blue exchange or a flip
// of the rows would show at once.
TEST(Jpeg, ColoursAndRowOrderSurviveInColourAndGrey) {
    Picture in(128, 64);
    in.Fill(0, 0, 128, 64, 255, 255, 255);
    in.Fill(0, 0, 32, 32, 0, 0, 255);   // red, top-left
    in.Fill(0, 32, 32, 32, 255, 0, 0);  // blue, bottom-left
    const std::vector<uint8_t> jpeg = Encode(in, {90, 0, 0});
    const Decoded colour = Decode(jpeg.data(), uint32_t(jpeg.size()));
    ASSERT_TRUE(colour.ok);
    auto at = [&](int x, int y) { return &colour.bytes[(size_t(y) * 128 + x) * 3]; };
    EXPECT_NEAR(at(8, 8)[2], 255, 6);  // red
    EXPECT_NEAR(at(8, 8)[1], 0, 6);
    EXPECT_NEAR(at(8, 8)[0], 0, 6);
    EXPECT_NEAR(at(8, 48)[0], 255, 6);  // blue
    EXPECT_NEAR(at(8, 48)[2], 0, 6);

    // Grey from the library's luminance: red weighs 0.299, blue 0.114.
    const std::vector<uint8_t> grey = Encode(in, {90, 1, 0});
    const Decoded g = Decode(grey.data(), uint32_t(grey.size()));
    ASSERT_TRUE(g.ok);
    ASSERT_EQ(g.components, 1);
    EXPECT_NEAR(g.bytes[8 * 128 + 8], 76, 4);
    EXPECT_NEAR(g.bytes[48 * 128 + 8], 29, 4);
}

TEST(Jpeg, SettingsReachTheLibrary) {
    Picture in = Desktop(320, 192);
    std::mt19937 random(7);
    for (auto& b : in.bytes) b = uint8_t(b + random() % 32);  // noise for smoothing to act on
    struct Case {
        const char* what;
        Settings settings;
        int components, quant0, quantLast;
    };
    // Quality 50 is the library's base luminance table (16 ... 99); 100 makes every entry 1.
    const Case cases[] = {
        {"defaults", {75, 0, 0}, 3, 8, 50},    {"quality 50", {50, 0, 0}, 3, 16, 99},
        {"quality 100", {100, 0, 0}, 3, 1, 1}, {"quality 0 as 1", {0, 0, 0}, 3, 255, 255},
        {"gray 1", {75, 1, 0}, 1, 8, 50},      {"gray 2 is colour", {75, 2, 0}, 3, 8, 50},
        {"smoothing 1", {75, 0, 1}, 3, 8, 50}, {"grey and smoothing", {75, 1, 1}, 1, 8, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> jpeg = Encode(in, c.settings);
        ExpectWholeImage(jpeg);
        const Decoded out = Decode(jpeg.data(), uint32_t(jpeg.size()));
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.components, c.components);
        EXPECT_EQ(out.quant0, c.quant0);
        EXPECT_EQ(out.quantLast, c.quantLast);
        EXPECT_TRUE(jpeg == LibraryEncode(in, c.settings)) << "differs from the library's own";
    }
    EXPECT_TRUE(Encode(in, {0, 0, 0}) == Encode(in, {1, 0, 0}));
    EXPECT_FALSE(Encode(in, {75, 0, 1}) == Encode(in, {75, 0, 0}));
}

// Pictures of many sizes give images whose length is exactly SOI..EOI, across several
// 65535-byte chunks too, and byte for byte what the library's own memory destination writes.
TEST(Jpeg, LengthIsTheExactImageAcrossChunks) {
    std::mt19937 random(3);
    for (auto [w, h, q] : {std::tuple{1920, 1024, 100}, {640, 480, 95}, {512, 256, 50}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Picture in(w, h);
        for (auto& b : in.bytes) b = uint8_t(random());
        const std::vector<uint8_t> jpeg = Encode(in, {q, 0, 0});
        ExpectWholeImage(jpeg);
        EXPECT_TRUE(jpeg == LibraryEncode(in, {q, 0, 0}));
    }
}

// Grows noise over a flat picture until the image is exactly one chunk long: the chunk then
// fills with the end-of-image marker, a second chunk is added and stays empty.
TEST(Jpeg, ImageEndingExactlyOnAChunkHasItsExactLength) {
    const uint32_t kChunk = 65535;
    Picture in(512, 256);  // all noise, this is about twice one chunk
    auto encodeWithNoise = [&](unsigned seed, int noisyBytes, CJpeg& jpeg) {
        std::fill(in.bytes.begin(), in.bytes.end(), 128);
        std::mt19937 random(seed);
        for (int i = 0; i < noisyBytes; ++i) in.bytes[in.bytes.size() - 1 - i] = uint8_t(random());
        jpeg.quality = 90;
        jpeg.Encode(in.bytes.data(), in.width, in.height);
        return jpeg.length;
    };
    bool found = false;
    for (unsigned seed = 1; seed < 300 && !found; ++seed) {
        int lo = 0, hi = int(in.bytes.size());  // smallest noise reaching one chunk, by bisection
        while (lo < hi) {
            CJpeg jpeg;
            const int mid = (lo + hi) / 2;
            if (encodeWithNoise(seed, mid, jpeg) >= kChunk)
                hi = mid;
            else
                lo = mid + 1;
        }
        const int most = std::min(lo + 8, int(in.bytes.size()));
        for (int n = std::max(0, lo - 8); n <= most && !found; ++n) {
            CJpeg jpeg;
            if (encodeWithNoise(seed, n, jpeg) != kChunk) continue;
            found = true;
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) +
                         " noisy bytes");
            const std::vector<uint8_t> bytes(jpeg.data, jpeg.data + jpeg.length);
            ExpectWholeImage(bytes);
            EXPECT_GE(malloc_usable_size(jpeg.data), 2 * size_t(kChunk));
            EXPECT_TRUE(bytes == LibraryEncode(in, {90, 0, 0}));
            EXPECT_TRUE(Decode(jpeg.data, jpeg.length).ok);
        }
    }
    EXPECT_TRUE(found) << "no picture gave an image of exactly 65535 bytes";
}

TEST(Jpeg, RefusedPictureLeavesNoImageAndTheProcessGoesOn) {
    Picture in = Desktop(64, 64);
    struct Case {
        const char* what;
        const uint8_t* pixels;
        int width, height;
    };
    const Case cases[] = {
        {"width 0", in.bytes.data(), 0, 64},
        {"height 0", in.bytes.data(), 64, 0},
        {"negative width", in.bytes.data(), -64, 64},
        {"wider than the library allows", in.bytes.data(), 65501, 1},
        {"no pixels", nullptr, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CJpeg jpeg;
        jpeg.Encode(in.bytes.data(), 64, 64);  // a picture first: the failure must drop it
        ASSERT_NE(jpeg.data, nullptr);
        jpeg.Encode(c.pixels, c.width, c.height);
        EXPECT_EQ(jpeg.data, nullptr);
        EXPECT_EQ(jpeg.length, 0u);
        jpeg.Encode(in.bytes.data(), 64, 64);  // and the encoder still works afterwards
        EXPECT_TRUE(Decode(jpeg.data, jpeg.length).ok);
    }
}

// ---- From YCbCr 4:2:0 planes.

// The picture's planes, made by the scaler at the same size.
PlanarPicture Planes(Picture& p) {
    std::vector<uint8_t> screen(size_t(p.width) * p.height * 4, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            std::copy_n(p.at(x, y), 3, &screen[(size_t(y) * p.width + x) * 4]);
    PlanarPicture planes(p.width, p.height);
    PlanarScaler(p.width, p.height, p.width, p.height).Scale(screen.data(), p.width * 4, planes);
    return planes;
}

std::vector<uint8_t> EncodePlanes(const PlanarPicture& planes, Settings s = {}) {
    CJpeg jpeg;
    jpeg.quality = s.quality;
    jpeg.gray = s.gray;
    jpeg.smoothing = s.smoothing;
    jpeg.EncodePlanes(planes.Band(0, planes.height()));
    if (!jpeg.data) return {};
    return std::vector<uint8_t>(jpeg.data, jpeg.data + jpeg.length);
}

double MeanDifference(const Decoded& a, const Decoded& b) {
    double sum = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i) sum += std::abs(a.bytes[i] - b.bytes[i]);
    return sum / double(a.bytes.size());
}

// Planes of odd sizes decode to the picture they were made from, in colour and in grey (the Y
// plane alone), with the settings in the file; colours and row order hold.
TEST(Jpeg, PlanesDecodeToTheirPictureInColourAndGrey) {
    struct Case {
        int width, height;
        Settings settings;
        int components;
    };
    const Case cases[] = {{1920, 1024, {75, 0, 0}, 3}, {37, 23, {75, 0, 0}, 3},
                          {1, 1, {75, 0, 0}, 3},       {640, 1, {50, 0, 0}, 3},
                          {33, 17, {100, 0, 0}, 3},    {37, 23, {75, 1, 0}, 1},
                          {1920, 1024, {75, 1, 0}, 1}, {101, 45, {75, 0, 40}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " grey " +
                     std::to_string(c.settings.gray) + " quality " +
                     std::to_string(c.settings.quality));
        Picture in = Desktop(c.width, c.height);
        const PlanarPicture planes = Planes(in);
        const std::vector<uint8_t> jpeg = EncodePlanes(planes, c.settings);
        ExpectWholeImage(jpeg);
        const Decoded out = Decode(jpeg.data(), uint32_t(jpeg.size()));
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        ASSERT_EQ(out.components, c.components);
        EXPECT_EQ(out.quant0, LibraryQuant0(c.settings.quality));
        if (c.components == 3) {
            EXPECT_GT(Psnr(in, out), 30.0);
            continue;
        }
        double worst = 0;  // grey: the Y plane back
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                worst = std::max(worst, std::abs(out.bytes[size_t(y) * c.width + x] -
                                                 double(planes.luma(y)[x])));
        EXPECT_LE(worst, 12);
    }
    Picture in(128, 64);
    in.Fill(0, 0, 128, 64, 255, 255, 255);
    in.Fill(0, 0, 32, 32, 0, 0, 255);   // red, top-left
    in.Fill(0, 32, 32, 32, 255, 0, 0);  // blue, bottom-left
    const std::vector<uint8_t> jpeg = EncodePlanes(Planes(in), {90, 0, 0});
    const Decoded colour = Decode(jpeg.data(), uint32_t(jpeg.size()));
    ASSERT_TRUE(colour.ok);
    auto at = [&](int x, int y) { return &colour.bytes[(size_t(y) * 128 + x) * 3]; };
    EXPECT_NEAR(at(8, 8)[2], 255, 6);
    EXPECT_NEAR(at(8, 8)[0], 0, 6);
    EXPECT_NEAR(at(8, 48)[0], 255, 6);
    EXPECT_NEAR(at(8, 48)[2], 0, 6);
}

// The library smooths only while it converts colours, which planes skip: the encoder smooths
// the planes itself. Its pictures must stay close to the library's smoothing of the same
// picture, far closer than unsmoothed ones; grey pictures (one full-size plane, the library's own
// filter) match it but for the rounding of the colour conversion.
TEST(Jpeg, SmoothingOfPlanesActsAsTheLibrarys) {
    Picture in = Desktop(320, 192);
    std::mt19937 random(7);
    for (auto& b : in.bytes) b = uint8_t(std::clamp(int(b) + int(random() % 64) - 32, 0, 255));
    const PlanarPicture planes = Planes(in);
    for (int gray : {0, 1}) {
        for (int factor : {30, 100}) {
            SCOPED_TRACE("grey " + std::to_string(gray) + ", smoothing " + std::to_string(factor));
            const std::vector<uint8_t> library = Encode(in, {75, gray, factor});
            const std::vector<uint8_t> smoothed = EncodePlanes(planes, {75, gray, factor});
            const std::vector<uint8_t> plain = EncodePlanes(planes, {75, gray, 0});
            const Decoded want = Decode(library.data(), uint32_t(library.size()));
            const Decoded got = Decode(smoothed.data(), uint32_t(smoothed.size()));
            const Decoded unsmoothed = Decode(plain.data(), uint32_t(plain.size()));
            ASSERT_TRUE(want.ok && got.ok && unsmoothed.ok);
            const double off = MeanDifference(got, want),
                         without = MeanDifference(unsmoothed, want);
            std::printf("grey %d smoothing %3d: %.2f levels from the library's (%.2f unsmoothed)\n",
                        gray, factor, off, without);
            EXPECT_LT(off, without / 4);
            if (gray) {
                EXPECT_LT(off, 0.1);
            }
        }
    }
}

TEST(Jpeg, RefusedPlanesLeaveNoImage) {
    PlanarPicture wide(65501, 1), small(64, 64);
    CJpeg jpeg;
    jpeg.EncodePlanes(small.Band(0, 64));
    ASSERT_NE(jpeg.data, nullptr);
    jpeg.EncodePlanes(wide.Band(0, 1));  // wider than the library allows
    EXPECT_EQ(jpeg.data, nullptr);
    EXPECT_EQ(jpeg.length, 0u);
    PlanarPicture::Rows none = small.Band(0, 64);
    none.luma = nullptr;
    jpeg.EncodePlanes(small.Band(0, 64));
    ASSERT_NE(jpeg.data, nullptr);
    jpeg.EncodePlanes(none);
    EXPECT_EQ(jpeg.data, nullptr);
    jpeg.EncodePlanes(small.Band(0, 64));
    EXPECT_TRUE(Decode(jpeg.data, jpeg.length).ok);
}

TEST(Jpeg, NewEncoderIsEmptyWithTheDefaults) {
    CJpeg jpeg;
    EXPECT_EQ(jpeg.quality, 75);
    EXPECT_EQ(jpeg.smoothing, 0);
    EXPECT_EQ(jpeg.gray, 0);
    EXPECT_EQ(jpeg.data, nullptr);
    EXPECT_EQ(jpeg.length, 0u);
}

}  // namespace
