#include "engine/Jpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

static_assert(JPEG_LIB_VERSION == 62, "the encoder is written for the 6b interface");

namespace {

// Rows handed to beforeRows at a time: one row of colour MCUs.
constexpr int32_t kBand = 16;

// The output grows by this much at a time; an image of up to one chunk costs one allocation.
constexpr uint32_t kChunk = 65535;

struct MemoryDestination {
    jpeg_destination_mgr pub;
    uint8_t** data;
    uint32_t* length;
};

// The library's standard error manager, whose error exit returns into Encode instead of ending
// the process.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf back;
};

[[noreturn]] void ReturnToEncode(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->back, 1);
}

void KeepQuiet(j_common_ptr) {}

MemoryDestination* Destination(j_compress_ptr cinfo) {
    return reinterpret_cast<MemoryDestination*>(cinfo->dest);
}

void InitDestination(j_compress_ptr cinfo) {
    MemoryDestination* dest = Destination(cinfo);
    auto* buffer = static_cast<uint8_t*>(std::malloc(kChunk));
    if (!buffer) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    *dest->data = buffer;
    *dest->length = 0;
    dest->pub.next_output_byte = buffer;
    dest->pub.free_in_buffer = kChunk;
}

// Called as soon as the current chunk is full, also when the image ends exactly on it.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    MemoryDestination* dest = Destination(cinfo);
    // `length` must still count the next chunk and the bytes that term_destination adds.
    if (*dest->length > UINT32_MAX - 2 * kChunk) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    const uint32_t full = *dest->length + kChunk;
    auto* buffer = static_cast<uint8_t*>(std::realloc(*dest->data, size_t(full) + kChunk));
    // On failure the old buffer stays in *data, and the caller's error path frees it.
    if (!buffer) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);
    *dest->data = buffer;
    *dest->length = full;
    dest->pub.next_output_byte = buffer + full;
    dest->pub.free_in_buffer = kChunk;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    MemoryDestination* dest = Destination(cinfo);
    *dest->length += kChunk - uint32_t(dest->pub.free_in_buffer);
}

// The library's smoothing of a full-size component (its 3 x 3 filter, edges repeated): the
// sample keeps 1 - factor / 128 of itself and takes factor / 1024 of each of its 8 neighbours.
void SmoothRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, int width,
               int factor, uint8_t* out) {
    const int32_t member = 65536 - factor * 512, neighbour = factor * 64;
    for (int x = 0; x < width; ++x) {
        const int l = x > 0 ? x - 1 : 0, r = x + 1 < width ? x + 1 : x;
        const int32_t around =
            above[l] + above[x] + above[r] + row[l] + row[r] + below[l] + below[x] + below[r];
        out[x] = uint8_t((row[x] * member + around * neighbour + 32768) >> 16);
    }
}

// One plane of a band as the library reads it: `lines` rows from `first`, smoothed into
// `scratch` when factor > 0. Rows below the plane's last are that row again (the padding
// repeats it; smoothed, it is repeated after smoothing, as the library pads).
void PlaneRows(const uint8_t* plane, int stride, int rows, int first, int lines, int factor,
               uint8_t* scratch, JSAMPROW* out) {
    auto row = [&](int r) { return plane + size_t(std::clamp(r, 0, rows - 1)) * stride; };
    for (int i = 0; i < lines; ++i) {
        const int r = std::min(first + i, rows - 1);
        if (factor <= 0) {
            out[i] = const_cast<JSAMPROW>(plane + size_t(first + i) * stride);
            continue;
        }
        out[i] = scratch + size_t(i) * stride;
        SmoothRow(row(r - 1), row(r), row(r + 1), stride, factor, out[i]);
    }
}

}  // namespace

CJpeg::~CJpeg() {
    std::free(data);
}

void CJpeg::UseMemoryDestination(jpeg_compress_struct* cinfo, uint8_t** data, uint32_t* length) {
    if (!cinfo->dest) {
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemoryDestination)));
    }
    MemoryDestination* dest = Destination(cinfo);
    dest->pub.init_destination = InitDestination;
    dest->pub.empty_output_buffer = EmptyOutputBuffer;
    dest->pub.term_destination = TermDestination;
    dest->data = data;
    dest->length = length;
}

// Only trivially destructible objects live in this frame: the error exit leaves it by longjmp.
void CJpeg::Encode(const uint8_t* pixels, int32_t width, int32_t height) {
    std::free(data);  // a second picture on the same encoder must not leak the first
    data = nullptr;
    length = 0;
    if (!pixels) return;

    jpeg_compress_struct cinfo{};
    ErrorManager error;
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = ReturnToEncode;
    error.pub.output_message = KeepQuiet;
    if (setjmp(error.back)) {
        jpeg_destroy_compress(&cinfo);
        std::free(data);
        data = nullptr;
        length = 0;
        return;
    }
    jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
    UseMemoryDestination(&cinfo, &data, &length);

    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;  // the frame's byte order, read without a copy
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.smoothing_factor = smoothing;
    cinfo.restart_in_rows = restartRows;
    if (gray == 1) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_start_compress(&cinfo, TRUE);

    // Top row first: it is the last one in memory.
    const size_t rowBytes = size_t(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        const auto y = int32_t(cinfo.next_scanline);
        if (beforeRows && y % kBand == 0) beforeRows(y, std::min(height, y + kBand));
        JSAMPROW row =
            const_cast<JSAMPROW>(pixels + (size_t(height) - cinfo.next_scanline - 1) * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

// Only trivially destructible objects live in this frame: the error exit leaves it by longjmp.
void CJpeg::EncodePlanes(const PlanarPicture::Rows& planes) {
    std::free(data);
    data = nullptr;
    length = 0;
    if (!planes.luma) return;

    jpeg_compress_struct cinfo{};
    ErrorManager error;
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = ReturnToEncode;
    error.pub.output_message = KeepQuiet;
    if (setjmp(error.back)) {
        jpeg_destroy_compress(&cinfo);
        std::free(data);
        data = nullptr;
        length = 0;
        return;
    }
    jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
    UseMemoryDestination(&cinfo, &data, &length);

    const bool grey = gray == 1;
    cinfo.image_width = JDIMENSION(planes.width);
    cinfo.image_height = JDIMENSION(planes.height);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_set_defaults(&cinfo);  // colour: Y sampled 2 x 2, Cb and Cr 1 x 1, as the planes are
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.restart_in_rows = restartRows;
    cinfo.raw_data_in = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    WritePlanes(&cinfo, planes);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

// Hands the planes to the library a row of MCUs at a time. Only trivially destructible objects
// live here too (the library's errors jump over this frame); scratch comes from its pool.
void CJpeg::WritePlanes(jpeg_compress_struct* cinfo, const PlanarPicture::Rows& p) {
    const bool grey = gray == 1;
    const int lines = grey ? 8 : 16, height = p.height, chromaRows = (height + 1) / 2;
    const int factor = std::clamp(smoothing, 0, 100);
    uint8_t* scratch = nullptr;
    if (factor > 0)
        scratch = static_cast<uint8_t*>(
            (*cinfo->mem->alloc_large)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                       size_t(p.lumaStride) * 16 + size_t(p.chromaStride) * 16));
    JSAMPROW y[16], cb[8], cr[8];
    JSAMPARRAY components[3] = {y, cb, cr};
    int32_t made = 0;  // rows handed to beforeRows so far
    for (int top = 0; top < height; top += lines) {
        // Smoothing reads the first row of the next band.
        const int32_t needed = std::min(height, top + lines + (factor > 0 ? 1 : 0));
        for (; made < needed && beforeRows; made += kBand)
            beforeRows(made, std::min(height, made + kBand));
        PlaneRows(p.luma, p.lumaStride, height, top, lines, factor, scratch, y);
        if (!grey) {
            uint8_t* chroma = scratch ? scratch + size_t(p.lumaStride) * 16 : nullptr;
            PlaneRows(p.cb, p.chromaStride, chromaRows, top / 2, 8, factor, chroma, cb);
            PlaneRows(p.cr, p.chromaStride, chromaRows, top / 2, 8, factor,
                      chroma ? chroma + size_t(p.chromaStride) * 8 : nullptr, cr);
        }
        jpeg_write_raw_data(cinfo, components, JDIMENSION(lines));
    }
}
