#include "platform/image/PlanarScaler.h"

#include <algorithm>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#define DESKCAST_X86_SIMD 1
#include <immintrin.h>
#else
#define DESKCAST_X86_SIMD 0
#endif

namespace {

// Full-range BT.601 in fixed point, on values with 7 fraction bits (at most 255 << 7, so they
// fit signed 16-bit lanes). Luma: 15-bit weights summing to 32768. Chroma: 14-bit weights
// summing to 0, applied to the 2 x 2 mean, taken as the rounded-up mean of the rows' rounded-up
// means (an upward lean of at most 3/4 of 1/128 level; the SIMD average instruction).
constexpr int kBits = HalftoneScaler::kFineBits;
constexpr int32_t kYr = 9798, kYg = 19235, kYb = 3735;
constexpr int32_t kCbR = -2765, kCbG = -5427, kCbB = 8192;
constexpr int32_t kCrR = 8192, kCrG = -6860, kCrB = -1332;
static_assert(kYr + kYg + kYb == 1 << 15 && kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0);
constexpr int kLumaShift = 15 + kBits, kChromaShift = 14 + kBits;

inline uint8_t Chroma(int32_t sum) {
    const int32_t c = ((sum + (1 << (kChromaShift - 1))) >> kChromaShift) + 128;
    return uint8_t(c > 255 ? 255 : c);  // pure blue or red rounds up to 256
}

// The kernels as plain loops over B,G,R,X rows: the reference for the SIMD paths, and their
// tails. The SSSE3 path is these loops compiled for it (the vectoriser does the work), the
// AVX2 path is written by hand.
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
    auto mean = [](int v0, int v1) { return (v0 + v1 + 1) >> 1; };
    auto block = [&](const uint16_t* p, const uint16_t* q, int right, int c) {
        return mean(mean(p[c], q[c]), mean(p[right + c], q[right + c]));
    };
    for (int d = 0; d <= pairs; ++d) {
        if (d == pairs && !(width & 1)) break;
        const uint16_t *p = a + 8 * d, *q = b + 8 * d;
        const int right = d < pairs ? 4 : 0;
        const int32_t mb = block(p, q, right, 0), mg = block(p, q, right, 1),
                      mr = block(p, q, right, 2);
        cb[d] = Chroma(kCbR * mr + kCbG * mg + kCbB * mb);
        cr[d] = Chroma(kCrR * mr + kCrG * mg + kCrB * mb);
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

#if DESKCAST_X86_SIMD
__attribute__((target("ssse3"))) void LumaSsse3(const uint16_t* p, int w, uint8_t* y) {
    LumaKernel(p, w, y);
}
__attribute__((target("ssse3"))) void ChromaSsse3(const uint16_t* a, const uint16_t* b, int w,
                                                  uint8_t* cb, uint8_t* cr) {
    ChromaKernel(a, b, w, cb, cr);
}
// AVX2 by hand: one multiply-add weighs a pixel's B,G and R,X pairs, a horizontal add ends
// each pixel's sum. Values and weights fit signed 16 bits, sums 31 bits.

__attribute__((target("avx2"))) inline __m256i Load(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight pixels' Y as 32-bit values in the order 0 1 4 5 | 2 3 6 7.
__attribute__((target("avx2"))) inline __m256i EightLuma(const uint16_t* p, __m256i weights) {
    const __m256i sum = _mm256_hadd_epi32(_mm256_madd_epi16(Load(p), weights),
                                          _mm256_madd_epi16(Load(p + 16), weights));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << (kLumaShift - 1))),
                             kLumaShift);
}

__attribute__((target("avx2"))) void LumaAvx2(const uint16_t* p, int w, uint8_t* y) {
    const __m256i weights =
        _mm256_setr_epi16(kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0);
    // After packing: 0 1 4 5 8 9 12 13 2 3 6 7 10 11 14 15.
    const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m256i words =
            _mm256_packs_epi32(EightLuma(p + 4 * x, weights), EightLuma(p + 4 * x + 32, weights));
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm_shuffle_epi8(bytes, order));
    }
    LumaKernel(p + 4 * x, w - x, y + x);
}

// The 2 x 2 means of eight pixels of rows a and b: four B,G,R,X blocks, as 0 2 | 1 3.
__attribute__((target("avx2"))) inline __m256i FourBlocks(const uint16_t* a, const uint16_t* b) {
    const __m256i v0 = _mm256_avg_epu16(Load(a), Load(b));  // pixels 0 1 | 2 3
    const __m256i v1 = _mm256_avg_epu16(Load(a + 16), Load(b + 16));
    const __m256i h0 = _mm256_avg_epu16(v0, _mm256_shuffle_epi32(v0, 0x4E));  // block 0 | 1
    const __m256i h1 = _mm256_avg_epu16(v1, _mm256_shuffle_epi32(v1, 0x4E));  // block 2 | 3
    return _mm256_unpacklo_epi64(h0, h1);
}

// Cb and Cr of four blocks, 32-bit, as Cb0 Cb2 Cr0 Cr2 | Cb1 Cb3 Cr1 Cr3.
__attribute__((target("avx2"))) inline __m256i FourChroma(const uint16_t* a, const uint16_t* b) {
    const __m256i toCb = _mm256_setr_epi16(kCbB, kCbG, kCbR, 0, kCbB, kCbG, kCbR, 0, kCbB, kCbG,
                                           kCbR, 0, kCbB, kCbG, kCbR, 0);
    const __m256i toCr = _mm256_setr_epi16(kCrB, kCrG, kCrR, 0, kCrB, kCrG, kCrR, 0, kCrB, kCrG,
                                           kCrR, 0, kCrB, kCrG, kCrR, 0);
    const __m256i blocks = FourBlocks(a, b);
    const __m256i sum =
        _mm256_hadd_epi32(_mm256_madd_epi16(blocks, toCb), _mm256_madd_epi16(blocks, toCr));
    const __m256i rounded = _mm256_add_epi32(sum, _mm256_set1_epi32(1 << (kChromaShift - 1)));
    return _mm256_add_epi32(_mm256_srai_epi32(rounded, kChromaShift), _mm256_set1_epi32(128));
}

__attribute__((target("avx2"))) void ChromaAvx2(const uint16_t* a, const uint16_t* b, int w,
                                                uint8_t* cb, uint8_t* cr) {
    // After packing (saturating 256 to 255): Cb0 Cb2 Cr0 Cr2 Cb4 Cb6 Cr4 Cr6 Cb1 Cb3 Cr1 Cr3 ...
    const __m128i order = _mm_setr_epi8(0, 8, 1, 9, 4, 12, 5, 13, 2, 10, 3, 11, 6, 14, 7, 15);
    int x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m256i words = _mm256_packs_epi32(FourChroma(a + 4 * x, b + 4 * x),
                                                 FourChroma(a + 4 * x + 32, b + 4 * x + 32));
        const __m128i bytes = _mm_shuffle_epi8(
            _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)),
            order);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_srli_si128(bytes, 8));
    }
    ChromaKernel(a + 4 * x, b + 4 * x, w - x, cb + x / 2, cr + x / 2);
}
#endif

Kernels KernelsFor(HalftoneScaler::Path path) {
#if DESKCAST_X86_SIMD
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
