#pragma once
// A picture in planar YCbCr 4:2:0 (full-range BT.601, as JPEG takes it): a Y plane of width x
// height and Cb and Cr planes of half the size, rounded up. Each plane is padded to whole blocks
// of 16 x 16 luma pixels (8 x 8 chroma), the padding filled with copies of the last column and
// row, so that encoders read whole blocks straight from the planes.
//
// `changed` marks the rows (from the top) made anew since an encoder last took the picture; an
// encoder that takes them clears it. Not thread-safe: rows apart may be written at once.
#include <cstddef>
#include <cstdint>
#include <vector>

class PlanarPicture {
  public:
    // Each side at least 1.
    PlanarPicture(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    int chromaWidth() const { return (width_ + 1) / 2; }
    int chromaHeight() const { return (height_ + 1) / 2; }
    // The padded sizes: multiples of 16 (luma) and 8 (chroma).
    int paddedHeight() const { return paddedHeight_; }
    int lumaStride() const { return lumaStride_; }
    int chromaStride() const { return lumaStride_ / 2; }

    uint8_t* luma(int row) { return &bytes_[size_t(row) * lumaStride_]; }
    uint8_t* cb(int row) { return &bytes_[cbStart_ + size_t(row) * chromaStride()]; }
    uint8_t* cr(int row) { return &bytes_[crStart_ + size_t(row) * chromaStride()]; }
    const uint8_t* luma(int row) const { return &bytes_[size_t(row) * lumaStride_]; }
    const uint8_t* cb(int row) const { return &bytes_[cbStart_ + size_t(row) * chromaStride()]; }
    const uint8_t* cr(int row) const { return &bytes_[crStart_ + size_t(row) * chromaStride()]; }

    // Rows top .. bottom - 1 of the three planes, for an encoder: top a multiple of 16, and
    // the rows up to the next multiple of 16 below bottom readable (the padding, or the
    // picture's next rows).
    struct Rows {
        const uint8_t* luma;
        const uint8_t* cb;
        const uint8_t* cr;
        int lumaStride, chromaStride;
        int width, height;
    };
    Rows Band(int top, int bottom) const {
        return {luma(top),      cb(top / 2), cr(top / 2), lumaStride_,
                chromaStride(), width_,      bottom - top};
    }

    // Fills the padding right of luma rows top .. bottom - 1 (and of their chroma rows) and,
    // when bottom reaches the last row, the rows below it. top even.
    void PadRows(int top, int bottom);

    std::vector<uint8_t> changed;  // one flag per row

  private:
    int width_, height_, paddedHeight_, lumaStride_;
    size_t cbStart_, crStart_;
    std::vector<uint8_t> bytes_;
};
