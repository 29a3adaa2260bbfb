#pragma once
// The halftone scale straight into planar YCbCr 4:2:0: each pair of picture rows is area
// averaged from the screen's rows, converted to full-range BT.601 YCbCr and its chroma
// averaged over 2 x 2 pixels in one pass, without a B,G,R picture in between. Each value is
// rounded once, at its end: every Y, Cb and Cr stays within one level of the exact area
// average converted and (for chroma) averaged in real numbers.
#include <cstdint>

#include "platform/image/HalftoneScaler.h"
#include "platform/image/PlanarPicture.h"

class PlanarScaler {
  public:
    using Path = HalftoneScaler::Path;

    // Sizes in pixels, each at least 1; the picture is dstWidth x dstHeight. Chooses the
    // fastest path this processor runs.
    PlanarScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

    // Makes picture rows top .. bottom - 1 (from the top) of `out` from a 32-bit B,G,R,X
    // top-down screen, srcStride bytes from row to row. Rows are made in pairs (chroma rows
    // hold two): an odd top or bottom takes its pair's other row too. The padding of the rows
    // made is filled. `out` must be dstWidth x dstHeight; its `changed` flags are left alone.
    // Threads may make rows apart at once (pairs apart). Never blocks.
    void ScaleRows(const uint8_t* src, int srcStride, PlanarPicture& out, int top,
                   int bottom) const;
    void Scale(const uint8_t* src, int srcStride, PlanarPicture& out) const {
        ScaleRows(src, srcStride, out, 0, halftone_.dstHeight());
    }
    // The source rows that picture row y averages: first .. first + count - 1.
    void SourceRows(int y, int* first, int* count) const { halftone_.SourceRows(y, first, count); }

    // For tests and benchmarks, as HalftoneScaler's: every path gives the same planes.
    bool SetPath(Path path);
    Path path() const { return halftone_.path(); }

  private:
    void ConvertPair(const uint16_t* upper, const uint16_t* lower, int y, bool both,
                     PlanarPicture& out) const;

    HalftoneScaler halftone_;
};
