#pragma once
// The "HALFTONE" scale: every picture pixel is the true area average of the screen pixels it
// covers, so fine patterns (one-pixel stripes, text) shrink to their mean colour instead of
// aliasing. The two axes are scaled independently (the picture may be squeezed).
//
// Fixed point: per-axis weights in 15 bits that sum exactly to 32768 per picture pixel; the
// vertical pass keeps 7 fraction bits, the horizontal pass rounds once at the end. Where the
// rows' weights are small whole numbers over a common unit (1080 rows into 512 or 256: 64 or 32
// of 135), the vertical pass sums them exactly in 16 bits instead, two rows per multiply-add.
// The result stays within one level of the exact (real-valued) average.
#include <cstdint>
#include <vector>

class HalftoneScaler {
  public:
    // The code paths: plain C++ (any processor), SSSE3 and AVX2 (x86, chosen at run time). All
    // paths give bit-identical pictures; they differ only in speed.
    enum class Path { Plain, Ssse3, Avx2 };

    // Sizes are in pixels, each at least 1. Shrinking and enlarging are both exact averages;
    // the capture engine only shrinks. Chooses the fastest path this processor runs.
    HalftoneScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

    // Scales a 32-bit B,G,R,X top-down picture (srcStride bytes from row to row, X ignored)
    // into 24-bit B,G,R rows stored bottom-up (the first row in memory is the bottom row),
    // dstWidth * 3 bytes per row with no padding: dstWidth * dstHeight * 3 bytes in all.
    // Never blocks.
    void Scale(const uint8_t* src, int srcStride, uint8_t* dst) const;
    // The same for picture rows top .. bottom - 1 only (counted from the top); the other rows of
    // dst are left as they are. The result equals those rows of a whole Scale. Threads may
    // scale rows apart at once (each has its own scratch row).
    void ScaleRows(const uint8_t* src, int srcStride, uint8_t* dst, int top, int bottom) const;
    // Picture row y (from the top) before rounding: B,G,R,X per pixel in 16 bits with 7
    // fraction bits (X is 0 or, where the picture is as wide as the source, the screen's X
    // averaged), dstWidth * 4 values. Rounded off, it equals that row of a whole Scale within
    // one level, and the exact average within one level. Threads may average rows at once.
    static constexpr int kFineBits = 7;
    void AverageRow(const uint8_t* src, int srcStride, int y, uint16_t* out) const;
    // The source rows that picture row y (from the top) averages: first .. first + count - 1.
    void SourceRows(int y, int* first, int* count) const {
        *first = vertical_.first[y];
        *count = vertical_.count[y];
    }

    int srcWidth() const { return srcWidth_; }
    int srcHeight() const { return srcHeight_; }
    int dstWidth() const { return dstWidth_; }
    int dstHeight() const { return dstHeight_; }

    // For tests and benchmarks: whether this processor runs a path, and forcing one. SetPath
    // returns false (and keeps the current path) for a path the processor cannot run.
    static bool Supported(Path path);
    bool SetPath(Path path);
    Path path() const { return path_; }

    // The weights of one axis: picture pixel d averages source pixels first[d] ..
    // first[d] + count[d] - 1 with weights weight[d * taps + k] (k < count[d]; the rest of the
    // taps slots are 0), which sum to 32768.
    struct Axis {
        int taps = 0;  // slots per picture pixel: the largest count, rounded up to even
        std::vector<int32_t> first;
        std::vector<int32_t> count;
        std::vector<int32_t> weight;
    };
    static Axis MakeAxis(int srcSize, int dstSize);

  private:
    uint16_t* ScratchRow() const;
    void MakeByteWeights();
    void VerticalRow(const uint8_t* src, int srcStride, int y, uint16_t* row) const;
    void VerticalBytes(const uint8_t* first, int srcStride, int y, uint16_t* row) const;
    void HorizontalRow(const uint16_t* row, uint8_t* out) const;

    int srcWidth_, srcHeight_, dstWidth_, dstHeight_;
    Axis horizontal_;
    Axis vertical_;
    // The horizontal weights as the SIMD paths multiply them (layout in the constructor).
    std::vector<int32_t> laneWeights_;
    bool simdWeights_ = false;  // every horizontal weight fits a signed 16-bit lane
    // The vertical weights as small whole numbers, where they exist (a shrink by a factor with
    // a small unit: 1080 rows into 512 or 256, 768 into 384): vertical_.taps per picture row,
    // and the same as pairs of signed bytes for the SIMD paths; empty otherwise.
    std::vector<int32_t> byteWeight_;
    std::vector<int16_t> bytePairs_;
    int byteShift_ = 0;
    uint16_t byteReciprocal_ = 0;
    Path path_ = Path::Plain;
};
