/*
 * Encodes pictures with libjpeg-turbo into a buffer it allocates, as the benchmarks' baseline.
 * Compress serves both B,G,R entry points, which differ only in copying the bytes out before
 * freeing them. BgrOfPlanes turns YCbCr 4:2:0 planes into the B,G,R picture those take, so the raw
 * and B,G,R baselines encode one picture.
 */
#include "BareJpeg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

// Compresses into a buffer of libjpeg's (freed by the caller) and returns its size.
size_t Compress(const uint8_t* bgrBottomUp, int width, int height, int quality,
                unsigned char** out) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned long size = 0;
    // jpeg_mem_dest fills out and size only when jpeg_finish_compress flushes, so size is valid
    // only after that call.
    jpeg_mem_dest(&info, out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Rows are stored bottom-up, so walking y downward hands the picture's top row first and the
    // JPEG comes out upright.
    for (int y = height - 1; y >= 0; --y) {
        JSAMPROW row = const_cast<JSAMPROW>(bgrBottomUp + size_t(y) * width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return size;
}

}  // namespace

size_t BareJpegEncode(const uint8_t* bgrBottomUp, int width, int height, int quality) {
    unsigned char* out = nullptr;
    const size_t size = Compress(bgrBottomUp, width, height, quality, &out);
    std::free(out);
    return size;
}

std::vector<uint8_t> BareJpegBytes(const uint8_t* bgrBottomUp, int width, int height,
                                   int quality) {
    unsigned char* out = nullptr;
    const size_t size = Compress(bgrBottomUp, width, height, quality, &out);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

size_t BareRawEncode(const PlanarPicture& p, int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(p.width());
    info.image_height = JDIMENSION(p.height());
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // Set after jpeg_set_defaults, which resets it; the defaults' 2 x 2 luma and 1 x 1 chroma
    // sampling matches 4:2:0 planes.
    info.raw_data_in = TRUE;
    jpeg_start_compress(&info, TRUE);
    // Each call hands one MCU row: 16 luma rows and 8 rows of each chroma plane, what
    // jpeg_write_raw_data takes at this sampling.
    for (int top = 0; top < p.height(); top += 16) {
        JSAMPROW y[16], cb[8], cr[8];
        for (int i = 0; i < 16; ++i) y[i] = const_cast<JSAMPROW>(p.luma(top + i));
        for (int i = 0; i < 8; ++i) {
            cb[i] = const_cast<JSAMPROW>(p.cb(top / 2 + i));
            cr[i] = const_cast<JSAMPROW>(p.cr(top / 2 + i));
        }
        JSAMPARRAY planes[3] = {y, cb, cr};
        jpeg_write_raw_data(&info, planes, 16);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::free(out);
    return size;
}

std::vector<uint8_t> BgrOfPlanes(const PlanarPicture& p) {
    const int w = p.width(), h = p.height();
    std::vector<uint8_t> bgr(size_t(w) * h * 3);
    auto level = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double l = p.luma(y)[x], cb = p.cb(y / 2)[x / 2] - 128.0,
                         cr = p.cr(y / 2)[x / 2] - 128.0;
            uint8_t* out = &bgr[(size_t(h - 1 - y) * w + x) * 3];
            // Full-range YCbCr to B,G,R, clamped to 0..255 by level: luma 100, Cb 128, Cr 228
            // gives B 100, G 29, R 240.
            out[0] = level(l + 1.772 * cb);
            out[1] = level(l - 0.344136 * cb - 0.714136 * cr);
            out[2] = level(l + 1.402 * cr);
        }
    return bgr;
}
