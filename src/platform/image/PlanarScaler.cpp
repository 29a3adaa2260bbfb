#include "platform/image/PlanarScaler.h"

#include <algorithm>
#include <vector>

namespace {

// Full-range BT.601 in fixed point. Luma: 15-bit weights summing to 32768, applied to values
// with 7 fraction bits. Chroma: 14-bit weights summing to 0, applied to sums of four pixels
// (9 fraction bits), so that every product and sum fits 31 bits.
constexpr int kBits = HalftoneScaler::kFineBits;
constexpr int32_t kYr = 9798, kYg = 19235, kYb = 3735;
constexpr int32_t kCbR = -2765, kCbG = -5427, kCbB = 8192;
constexpr int32_t kCrR = 8192, kCrG = -6860, kCrB = -1332;
static_assert(kYr + kYg + kYb == 1 << 15 && kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0);
constexpr int kLumaShift = 15 + kBits, kChromaShift = 14 + kBits + 2;

inline uint8_t Chroma(int32_t sum) {
    const int32_t c = ((sum + (1 << (kChromaShift - 1))) >> kChromaShift) + 128;
    return uint8_t(c > 255 ? 255 : c);  // pure blue or red rounds up to 256
}

// The kernels are plain loops over B,G,R,X rows, compiled once per instruction set below
// (the vectoriser does the SIMD work): the plain build is the reference for the others.
[[gnu::always_inline]] inline void LumaKernel(const uint16_t* __restrict p, int width,
                                              uint8_t* __restrict y) {
    for (int d = 0; d < width; ++d) {
        const int32_t v = kYb * p[4 * d] + kYg * p[4 * d + 1] + kYr * p[4 * d + 2];
        y[d] = uint8_t((v + (1 << (kLumaShift - 1))) >> kLumaShift);
    }
}

// Cb and Cr of the 2 x 2 pixels at (2d, 2d + 1) of rows a and b; a last odd column counts twice.
[[gnu::always_inline]] inline void ChromaKernel(const uint16_t* __restrict a,
                                                const uint16_t* __restrict b, int width,
                                                uint8_t* __restrict cb, uint8_t* __restrict cr) {
    const int pairs = width / 2;
    for (int d = 0; d < pairs; ++d) {
        const uint16_t *p = a + 8 * d, *q = b + 8 * d;
        const int32_t sb = p[0] + p[4] + q[0] + q[4];
        const int32_t sg = p[1] + p[5] + q[1] + q[5];
        const int32_t sr = p[2] + p[6] + q[2] + q[6];
        cb[d] = Chroma(kCbR * sr + kCbG * sg + kCbB * sb);
        cr[d] = Chroma(kCrR * sr + kCrG * sg + kCrB * sb);
    }
    if (width & 1) {
        const uint16_t *p = a + 8 * pairs, *q = b + 8 * pairs;
        const int32_t sb = 2 * (p[0] + q[0]), sg = 2 * (p[1] + q[1]), sr = 2 * (p[2] + q[2]);
        cb[pairs] = Chroma(kCbR * sr + kCbG * sg + kCbB * sb);
        cr[pairs] = Chroma(kCrR * sr + kCrG * sg + kCrB * sb);
    }
}

struct Kernels {
    void (*luma)(const uint16_t*, int, uint8_t*);
    void (*chroma)(const uint16_t*, const uint16_t*, int, uint8_t*, uint8_t*);
};

void LumaPlain(const uint16_t* p, int w, uint8_t* y) {
    LumaKernel(p, w, y);
}
void ChromaPlain(const uint16_t* a, const uint16_t* b, int w, uint8_t* cb, uint8_t* cr) {
    ChromaKernel(a, b, w, cb, cr);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void LumaSsse3(const uint16_t* p, int w, uint8_t* y) {
    LumaKernel(p, w, y);
}
__attribute__((target("ssse3"))) void ChromaSsse3(const uint16_t* a, const uint16_t* b, int w,
                                                  uint8_t* cb, uint8_t* cr) {
    ChromaKernel(a, b, w, cb, cr);
}
__attribute__((target("avx2"))) void LumaAvx2(const uint16_t* p, int w, uint8_t* y) {
    LumaKernel(p, w, y);
}
__attribute__((target("avx2"))) void ChromaAvx2(const uint16_t* a, const uint16_t* b, int w,
                                                uint8_t* cb, uint8_t* cr) {
    ChromaKernel(a, b, w, cb, cr);
}
#endif

Kernels KernelsFor(HalftoneScaler::Path path) {
#if defined(__x86_64__) || defined(__i386__)
    if (path == HalftoneScaler::Path::Avx2) return {LumaAvx2, ChromaAvx2};
    if (path == HalftoneScaler::Path::Ssse3) return {LumaSsse3, ChromaSsse3};
#endif
    return {LumaPlain, ChromaPlain};
}

// Two averaged rows, the calling thread's own.
uint16_t* PairScratch(int width) {
    thread_local std::vector<uint16_t> rows;
    if (rows.size() < size_t(width) * 8) rows.resize(size_t(width) * 8);
    return rows.data();
}

}  // namespace

PlanarScaler::PlanarScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : halftone_(srcWidth, srcHeight, dstWidth, dstHeight) {}

bool PlanarScaler::SetPath(Path path) {
    return halftone_.SetPath(path);
}

void PlanarScaler::ScaleRows(const uint8_t* src, int srcStride, PlanarPicture& out, int top,
                             int bottom) const {
    const int width = halftone_.dstWidth(), height = halftone_.dstHeight();
    top = std::max(top, 0) & ~1;
    bottom = std::min(bottom, height);
    if (top >= bottom) return;
    uint16_t* upper = PairScratch(width);
    uint16_t* lower = upper + size_t(width) * 4;
    for (int y = top; y < bottom; y += 2) {
        const bool both = y + 1 < height;
        halftone_.AverageRow(src, srcStride, y, upper);
        if (both) halftone_.AverageRow(src, srcStride, y + 1, lower);
        ConvertPair(upper, both ? lower : upper, y, both, out);
    }
    out.PadRows(top, std::min(height, bottom + (bottom & 1)));
}

void PlanarScaler::ConvertPair(const uint16_t* upper, const uint16_t* lower, int y, bool both,
                               PlanarPicture& out) const {
    const Kernels k = KernelsFor(halftone_.path());
    const int width = halftone_.dstWidth();
    k.luma(upper, width, out.luma(y));
    if (both) k.luma(lower, width, out.luma(y + 1));
    k.chroma(upper, lower, width, out.cb(y / 2), out.cr(y / 2));
}
