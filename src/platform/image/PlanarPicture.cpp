/*
 * Keeps the Y, Cb and Cr planes back to back in one zeroed buffer. PadRows repeats each row's last
 * pixel out to the stride and, once the last row is written, copies it into the rows below.
 */
#include "platform/image/PlanarPicture.h"

#include <algorithm>
#include <cstring>

namespace {

int RoundUp(int value, int step) {
    return (value + step - 1) / step * step;
}

void PadRight(uint8_t* row, int width, int padded) {
    std::fill(row + width, row + padded, row[width - 1]);
}

}  // namespace

PlanarPicture::PlanarPicture(int width, int height)
    : changed(size_t(std::max(height, 1)), 0),
      width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      paddedHeight_(RoundUp(height_, 16)),
      lumaStride_(RoundUp(width_, 16)) {
    const size_t lumaBytes = size_t(lumaStride_) * paddedHeight_;
    // Exact quarter, as stride and padded height are multiples of 16: 1920 x 1088 luma bytes gives
    // 522240 per chroma plane.
    const size_t chromaBytes = lumaBytes / 4;
    cbStart_ = lumaBytes;
    crStart_ = lumaBytes + chromaBytes;
    bytes_.assign(lumaBytes + 2 * chromaBytes, 0);
}

void PlanarPicture::PadRows(int top, int bottom) {
    bottom = std::min(bottom, height_);
    for (int y = top; y < bottom; ++y) PadRight(luma(y), width_, lumaStride_);
    // A chroma row serves two luma rows; (bottom + 1) / 2 keeps the half-covered row of an odd
    // bottom.
    for (int y = top / 2; y < (bottom + 1) / 2; ++y) {
        PadRight(cb(y), chromaWidth(), chromaStride());
        PadRight(cr(y), chromaWidth(), chromaStride());
    }
    // The rows below copy the last row, so they wait until it is written.
    if (bottom < height_) return;
    for (int y = height_; y < paddedHeight_; ++y)
        std::memcpy(luma(y), luma(height_ - 1), size_t(lumaStride_));
    for (int y = chromaHeight(); y < paddedHeight_ / 2; ++y) {
        std::memcpy(cb(y), cb(chromaHeight() - 1), size_t(chromaStride()));
        std::memcpy(cr(y), cr(chromaHeight() - 1), size_t(chromaStride()));
    }
}
