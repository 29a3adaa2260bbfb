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
