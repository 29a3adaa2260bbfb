#include "BareJpeg.h"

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
    jpeg_mem_dest(&info, out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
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
