// The spliced JPEG against an independent whole-picture encode of the same planes: libjpeg
// driven directly here, with a restart marker after every row of MCUs.
#include "engine/JpegRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "JpegImage.h"
#include "engine/Jpeg.h"

namespace {

// Ramps, noise and hard-edged blocks in all three planes: busy enough that every row's coded
// bytes differ.
PlanarPicture Busy(int w, int h, uint32_t seed) {
    PlanarPicture p(w, h);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            p.luma(y)[x] = uint8_t(((x / 9 + y / 7) % 2) * 200 + random() % 40);
            if (x % 2 || y % 2) continue;
            p.cb(y / 2)[x / 2] = uint8_t(255 * x / w);
            p.cr(y / 2)[x / 2] = uint8_t(128 + 100 * std::sin(x * 0.05 + y * 0.07));
        }
    p.PadRows(0, h);
    return p;
}

// Text-like marks over rows top .. top + rows - 1: what typing one line does.
void Scribble(PlanarPicture& p, int top, int rows, std::mt19937& random,
              std::vector<uint8_t>& changed) {
    top = std::max(0, top);
    const int bottom = std::min(p.height(), top + rows);
    for (int y = top; y < bottom; ++y) {
        changed[size_t(y)] = 1;
        for (int x = int(random() % 7); x < p.width(); x += 3 + int(random() % 11)) {
            p.luma(y)[x] = uint8_t(random() % 2 ? 16 : 240);
            p.cb(y / 2)[x / 2] = uint8_t(random());
        }
    }
    p.PadRows(top & ~1, bottom);
}

// The library driven directly: the planes as raw data, a restart marker after every row of
// MCUs. Smoothing is the encoder's own (the library's does not run on raw data), so smoothed
// pictures are compared with CJpeg's whole encode.
std::string WholeEncode(const PlanarPicture& p, const JpegRows::Settings& s) {
    if (s.smoothing) {
        CJpeg jpeg;
        jpeg.quality = s.quality, jpeg.gray = s.gray, jpeg.smoothing = s.smoothing;
        jpeg.restartRows = 1;
        jpeg.EncodePlanes(p.Band(0, p.height()));
        return std::string(reinterpret_cast<const char*>(jpeg.data), jpeg.length);
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(p.width());
    info.image_height = JDIMENSION(p.height());
    info.input_components = s.gray == 1 ? 1 : 3;
    info.in_color_space = s.gray == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, s.quality, TRUE);
    info.restart_in_rows = 1;
    info.raw_data_in = TRUE;
    jpeg_start_compress(&info, TRUE);
    const int lines = s.gray == 1 ? 8 : 16;
    for (int top = 0; top < p.height(); top += lines) {
        JSAMPROW y[16], cb[8], cr[8];
        for (int i = 0; i < lines; ++i) y[i] = const_cast<JSAMPROW>(p.luma(top + i));
        for (int i = 0; i < 8; ++i) {
            cb[i] = const_cast<JSAMPROW>(p.cb(top / 2 + i));
            cr[i] = const_cast<JSAMPROW>(p.cr(top / 2 + i));
        }
        JSAMPARRAY planes[3] = {y, cb, cr};
        jpeg_write_raw_data(&info, planes, JDIMENSION(lines));
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    return bytes;
}

// Planes made only when the encoder asks for them: each call copies its rows (and their
// chroma rows, padding included) from the true picture. A row never asked for keeps what it
// had (garbage at first); two calls at once for the same row are counted.
struct JustInTime {
    const PlanarPicture& truth;
    PlanarPicture made;
    std::vector<std::atomic<int>> making;
    std::atomic<int> overlaps{0};

    explicit JustInTime(const PlanarPicture& truth)
        : truth(truth), made(truth.width(), truth.height()), making(size_t(truth.height())) {
        for (int y = 0; y < made.paddedHeight(); ++y) {
            std::fill_n(made.luma(y), made.lumaStride(), uint8_t(0x5A));
            if (y % 2 == 0) std::fill_n(made.cb(y / 2), made.chromaStride(), uint8_t(0x5A));
            if (y % 2 == 0) std::fill_n(made.cr(y / 2), made.chromaStride(), uint8_t(0x5A));
        }
    }
    void Make(int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            if (making[size_t(y)].fetch_add(1) != 0) ++overlaps;
        const int last = bottom == truth.height() ? truth.paddedHeight() : bottom;
        for (int y = top; y < last; ++y) {
            std::copy_n(truth.luma(y), truth.lumaStride(), made.luma(y));
            if (y % 2) continue;
            std::copy_n(truth.cb(y / 2), truth.chromaStride(), made.cb(y / 2));
            std::copy_n(truth.cr(y / 2), truth.chromaStride(), made.cr(y / 2));
        }
        for (int y = top; y < bottom; ++y) making[size_t(y)].fetch_sub(1);
    }
};

struct Step {
    const char* description;
    int top, rows;  // the band changed before this picture (rows 0: none)
    int scatter;    // more bands of 3 rows at random places
    JpegRows::Settings settings;
};

struct Case {
    const char* description;
    int width, height;  // the pictures of the zoom table's sizes
    int threads;
    bool justInTime = false;  // the pixels made through the hook as the encoder reaches them
};

TEST(JpegRows, SplicedPicturesEqualTheWholeEncodeByteForByte) {
    const JpegRows::Settings colour{75, 0, 0}, gray{75, 1, 0}, fine{95, 0, 0}, smooth{75, 0, 1},
        graySmooth{50, 1, 1};
    const Case cases[] = {
        {"1920x1024, one thread", 1920, 1024, 1},
        {"1920x1024, two threads", 1920, 1024, 2},
        {"960x512", 960, 512, 2},
        {"448x256", 448, 256, 2},
        {"192x64", 192, 64, 2},
        {"1344x768", 1344, 768, 1},
        {"101x45: odd sizes, padded planes", 101, 45, 2},
        {"1920x1024, two threads, pixels made just in time", 1920, 1024, 2, true},
        {"448x256, one thread, pixels made just in time", 448, 256, 1, true},
    };
    for (const Case& c : cases) {
        const Step steps[] = {
            {"first picture", 0, 0, 0, colour},
            {"nothing changed", 0, 0, 0, colour},
            {"first row", 0, 1, 0, colour},
            {"last row", c.height - 1, 1, 0, colour},
            {"one middle row", c.height / 2 + 3, 1, 0, colour},
            {"a line of text across two MCU rows", c.height / 3 + 10, 12, 0, colour},
            {"scattered rows", 0, 0, 6, colour},
            {"everywhere", 0, c.height, 0, colour},
            {"grey from now on", 0, 0, 0, gray},
            {"grey, a middle row", c.height / 2 + 5, 2, 0, gray},
            {"grey, scattered rows", 0, 0, 5, gray},
            {"quality 95, nothing changed", 0, 0, 0, fine},
            {"quality 95, last rows", c.height - 20, 20, 0, fine},
            {"smoothing", 0, 0, 0, smooth},
            {"smoothing, first row", 0, 1, 0, smooth},
            {"smoothing, a row on an MCU edge", 31, 2, 0, smooth},
            {"smoothing, scattered", 0, 0, 4, smooth},
            {"smoothing, last row", c.height - 1, 1, 0, smooth},
            {"grey smoothing, scattered", 0, 0, 4, graySmooth},
            {"back to colour, everywhere", 0, c.height, 3, colour},
        };
        SCOPED_TRACE(c.description);
        PlanarPicture picture = Busy(c.width, c.height, 7);
        std::mt19937 random(11);
        JpegRows rows(c.threads);
        JustInTime lazy(picture);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.description);
            std::vector<uint8_t> changed(size_t(c.height), 0);
            Scribble(picture, step.top, step.rows, random, changed);
            for (int i = 0; i < step.scatter; ++i)
                Scribble(picture, int(random() % unsigned(c.height)), 3, random, changed);
            if (c.justInTime) {
                ASSERT_TRUE(rows.Encode(lazy.made, step.settings, &changed,
                                        [&](int top, int bottom) { lazy.Make(top, bottom); }));
                ASSERT_EQ(lazy.overlaps, 0);
            } else {
                ASSERT_TRUE(rows.Encode(picture, step.settings, &changed));
            }
            const std::string spliced(reinterpret_cast<const char*>(rows.data()), rows.length());
            const std::string whole = WholeEncode(picture, step.settings);
            ASSERT_EQ(spliced.size(), whole.size());
            ASSERT_TRUE(spliced == whole)
                << "first difference at byte "
                << std::mismatch(spliced.begin(), spliced.end(), whole.begin()).first -
                       spliced.begin();
        }
    }
}

TEST(JpegRows, OnlyTheChangedRowsOfMcusAreEncoded) {
    struct Row {
        const char* description;
        JpegRows::Settings settings;
        int top, rows, expected;
    };
    const Row table[] = {
        {"nothing changed", {75, 0, 0}, 0, 0, 0},
        {"one row inside an MCU row", {75, 0, 0}, 40, 1, 1},
        {"a line across an MCU edge", {75, 0, 0}, 40, 12, 2},
        {"eight rows inside a colour MCU row", {75, 0, 0}, 36, 8, 1},
        {"the same eight rows span two grey MCU rows", {75, 1, 0}, 36, 8, 2},
        {"smoothing reaches into the next MCU row", {75, 0, 1}, 47, 1, 2},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.description);
        PlanarPicture picture = Busy(640, 256, 3);
        JpegRows rows(1);
        std::vector<uint8_t> changed(256, 0);
        ASSERT_TRUE(rows.Encode(picture, r.settings, nullptr));
        EXPECT_EQ(rows.encodedRows(), rows.mcuRows());
        std::mt19937 random(5);
        Scribble(picture, r.top, r.rows, random, changed);
        ASSERT_TRUE(rows.Encode(picture, r.settings, &changed));
        EXPECT_EQ(rows.encodedRows(), r.expected);
        fixtures::JpegImage image;
        EXPECT_TRUE(fixtures::DecodeJpeg(
            std::string(reinterpret_cast<const char*>(rows.data()), rows.length()), &image));
        EXPECT_EQ(image.height, 256);
    }
}

// The fan-out tells an unchanged picture by its buffer: the same bytes must come in the same
// buffer, whatever the encoder was asked to do, and other bytes never do.
TEST(JpegRows, TheSameBytesComeInTheSameBufferAndOtherBytesNever) {
    const JpegRows::Settings q75{75, 0, 0};
    struct Row {
        const char* description;
        bool markRows;   // rows 40 .. 59 are marked changed
        bool drawPixel;  // and one pixel of row 50 really changes
        bool whole;      // the picture is encoded whole (no change list)
        bool sameBuffer;
    };
    const Row table[] = {
        {"nothing marked", false, false, false, true},
        {"rows marked, drawn again with the same pixels", true, false, false, true},
        {"encoded whole, same pixels", false, false, true, true},
        {"one pixel changed", true, true, false, false},
        {"one pixel changed, encoded whole", false, true, true, false},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.description);
        PlanarPicture picture = Busy(640, 256, 9);
        JpegRows rows(1);
        std::vector<uint8_t> changed(256, 0);
        ASSERT_TRUE(rows.Encode(picture, q75, &changed));
        const auto first = rows.picture();
        const std::vector<uint8_t> firstBytes = *first;
        if (r.markRows) std::fill(changed.begin() + 40, changed.begin() + 60, 1);
        if (r.drawPixel) picture.luma(50)[300] ^= 0x80;
        ASSERT_TRUE(rows.Encode(picture, q75, r.whole ? nullptr : &changed));
        EXPECT_EQ(rows.picture() == first, r.sameBuffer);
        EXPECT_EQ(*rows.picture() == firstBytes, r.sameBuffer);
    }
}

// Two threads only where one is expected to take longer than the budget: the first large
// change runs on one thread and measures, the next ones follow the budget; one thread never
// splits, nor does a change too small to share.
TEST(JpegRows, SplitsOnlyWhatOneThreadWouldTakeLongerThanTheBudgetFor) {
    using std::chrono::nanoseconds;
    PlanarPicture picture = Busy(1920, 1024, 5);
    const JpegRows::Settings q75{75, 0, 0};
    std::vector<uint8_t> oneRow(1024, 0);
    oneRow[500] = 1;
    struct Step {
        const char* description;
        nanoseconds budget;
        const std::vector<uint8_t>* changed;
        bool split;
    };
    const Step steps[] = {
        {"first large change: nothing measured yet", nanoseconds(1), nullptr, false},
        {"then a budget one thread cannot keep", nanoseconds(1), nullptr, true},
        {"a budget one thread keeps", std::chrono::hours(1), nullptr, false},
        {"no budget: every large change", nanoseconds(0), nullptr, true},
        {"a change too small to share", nanoseconds(0), &oneRow, false},
    };
    JpegRows rows(2);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.description);
        rows.SplitAbove(step.budget);
        ASSERT_TRUE(rows.Encode(picture, q75, step.changed));
        EXPECT_EQ(rows.split(), step.split);
    }
    JpegRows single(1);
    ASSERT_TRUE(single.Encode(picture, q75, nullptr));
    EXPECT_FALSE(single.split());
}

}  // namespace
