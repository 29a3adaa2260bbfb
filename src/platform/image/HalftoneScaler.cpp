#include "platform/image/HalftoneScaler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

// The SIMD paths exist on x86 only; other processors run the plain path.
#if defined(__x86_64__) || defined(__i386__)
#define DESKCAST_X86_SIMD 1
#include <immintrin.h>
#else
#define DESKCAST_X86_SIMD 0
#endif

namespace {

constexpr int kOne = 1 << 15;                            // weight of a whole picture pixel
constexpr int kRowFraction = HalftoneScaler::kFineBits;  // fraction bits of the averaged row
constexpr int kFinalShift = 15 + kRowFraction;

// ---- Vertical pass: a weighted sum of source rows, byte by byte, in 16-bit lanes with 7
// fraction bits. Each term is the high half of (byte << 8) * weight, that is
// floor(byte * weight / 256), one multiply-high instruction per 16 bytes in the SIMD paths;
// the truncations lose half a unit each on average, which a start of count / 2 gives back.
// Every path computes exactly these numbers.
//
// Beyond kMaxShortTaps source rows per picture row (a source some 95 times taller than the
// picture) the truncations could stray by more than 3/8 of a level, and a white sum could pass
// 255: such rows are summed exactly in 32 bits instead, by every path.
constexpr int kMaxShortTaps = 96;

inline uint16_t Start(int count) {
    return uint16_t(count / 2);
}

// Both factors typed 16-bit, so that compilers map the product's high half onto one vector
// instruction (x86 pmulhuw, Arm umull2 and friends) where they vectorise the plain loop.
inline uint16_t Term(uint8_t byte, uint16_t weight) {
    const uint16_t high = uint16_t(byte << 8);
    return uint16_t((uint32_t(high) * uint32_t(weight)) >> 16);
}

void VerticalPlain(const uint8_t* __restrict src, int stride, const int32_t* weight, int count,
                   int rowBytes, uint16_t* __restrict out) {
    const uint16_t start = Start(count);
    for (int i = 0; i < rowBytes; ++i) out[i] = start;
    for (int k = 0; k < count; ++k, src += stride) {
        const uint16_t w = uint16_t(weight[k]);
        for (int i = 0; i < rowBytes; ++i) out[i] = uint16_t(out[i] + Term(src[i], w));
    }
}

void VerticalWide(const uint8_t* src, int stride, const int32_t* weight, int count, int rowBytes,
                  uint16_t* out) {
    constexpr int kChunk = 1024;  // keeps the sums in the first-level cache
    uint32_t acc[kChunk];
    for (int x0 = 0; x0 < rowBytes; x0 += kChunk) {
        const int n = std::min(kChunk, rowBytes - x0);
        std::fill_n(acc, n, 0u);
        const uint8_t* r = src + x0;
        for (int k = 0; k < count; ++k, r += stride)
            for (int i = 0; i < n; ++i) acc[i] += r[i] * uint32_t(weight[k]);
        for (int i = 0; i < n; ++i) out[x0 + i] = uint16_t((acc[i] + 128) >> 8);
    }
}

// ---- The vertical pass with whole-number weights, where the rows' weights are small whole
// numbers over a small common unit (a shrink by 2, or 1080 rows into 512: 64 of 135 a row):
// V = sum of weight * byte is exact, at most 255 * unit, and V << shift times a reciprocal,
// high half, gives the row with 7 fraction bits (white stays 255 << 7). The SIMD paths multiply
// two rows' bytes by their weights and add them in one instruction (the weights are signed
// bytes, a pair's sum at most 128, so no sum saturates): about half the work of the 15-bit
// weights. Every path computes exactly these numbers.
struct ByteWeights {
    int shift = 0;  // unit << shift lies in 129 .. 257: V << shift fits 16 bits, the reciprocal too
    uint16_t reciprocal = 0;  // 2^23 / (unit << shift), rounded up
};

inline uint16_t FromUnits(uint32_t v, const ByteWeights& b) {
    return uint16_t(((v << b.shift) * b.reciprocal) >> 16);
}

// Row by row, as VerticalPlain, so that compilers vectorise it: every partial sum fits 16 bits.
void VerticalBytesPlain(const uint8_t* __restrict src, int stride, const int32_t* weight, int count,
                        const ByteWeights& b, int rowBytes, uint16_t* __restrict out) {
    for (int i = 0; i < rowBytes; ++i) out[i] = 0;
    for (int k = 0; k < count; ++k, src += stride) {
        const uint16_t w = uint16_t(weight[k]);
        for (int i = 0; i < rowBytes; ++i) out[i] = uint16_t(out[i] + w * src[i]);
    }
    for (int i = 0; i < rowBytes; ++i) out[i] = FromUnits(out[i], b);
}

inline uint8_t Final(int32_t acc) {
    return uint8_t((acc + (1 << (kFinalShift - 1))) >> kFinalShift);
}

// ---- Horizontal pass: weighted sums of the averaged row's pixels, written as B,G,R bytes.

// Picture pixel d's weighted sums of blue, green and red.
inline std::array<int32_t, 3> WeightedSums(const uint16_t* row, const HalftoneScaler::Axis& axis,
                                           int d) {
    const uint16_t* p = row + 4 * axis.first[d];
    const int32_t* w = &axis.weight[size_t(d) * axis.taps];
    std::array<int32_t, 3> sums{};
    for (int k = 0; k < axis.count[d]; ++k, p += 4) {
        sums[0] += p[0] * w[k];
        sums[1] += p[1] * w[k];
        sums[2] += p[2] * w[k];
    }
    return sums;
}

void HorizontalPlain(const uint16_t* row, const HalftoneScaler::Axis& axis, int dstWidth,
                     uint8_t* out) {
    for (int d = 0; d < dstWidth; ++d) {
        const auto [b, g, r] = WeightedSums(row, axis, d);
        out[3 * d] = Final(b);
        out[3 * d + 1] = Final(g);
        out[3 * d + 2] = Final(r);
    }
}

// The picture is as wide as the source: only the rounding of the 7 fraction bits is left.
void HorizontalCopy(const uint16_t* row, int width, uint8_t* out) {
    constexpr int half = 1 << (kRowFraction - 1);
    for (int d = 0; d < width; ++d) {
        out[3 * d] = uint8_t((row[4 * d] + half) >> kRowFraction);
        out[3 * d + 1] = uint8_t((row[4 * d + 1] + half) >> kRowFraction);
        out[3 * d + 2] = uint8_t((row[4 * d + 2] + half) >> kRowFraction);
    }
}

// The fine pass (below) in plain C++.
void HorizontalFinePlain(const uint16_t* row, const HalftoneScaler::Axis& axis, int dstWidth,
                         uint16_t* out) {
    constexpr int shift = kFinalShift - kRowFraction, half = 1 << (shift - 1);
    for (int d = 0; d < dstWidth; ++d) {
        const auto [b, g, r] = WeightedSums(row, axis, d);
        out[4 * d] = uint16_t((b + half) >> shift);
        out[4 * d + 1] = uint16_t((g + half) >> shift);
        out[4 * d + 2] = uint16_t((r + half) >> shift);
        out[4 * d + 3] = 0;
    }
}

#if DESKCAST_X86_SIMD

// ---- The SIMD paths: the same sums in vector registers.

// The SIMD paths walk the row in columns and keep each column's sum in a register across the
// source rows, so the row buffer is written once.
__attribute__((target("ssse3"))) void VerticalSsse3(const uint8_t* src, int stride,
                                                    const int32_t* weight, int count, int rowBytes,
                                                    uint16_t* out) {
    const __m128i start = _mm_set1_epi16(short(Start(count))), zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 16 <= rowBytes; i += 16) {
        __m128i lo = start, hi = start;
        const uint8_t* p = src + i;
        for (int k = 0; k < count; ++k, p += stride) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i w = _mm_set1_epi16(short(weight[k]));
            lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, bytes), w));
            hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, bytes), w));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), hi);
    }
    if (i < rowBytes) VerticalPlain(src + i, stride, weight, count, rowBytes - i, out + i);
}

// The sums of 32 bytes down `count` rows: the first 16 in lo, the next 16 in hi.
__attribute__((target("avx2"))) inline void SumAvx2(const uint8_t* p, int stride,
                                                    const int32_t* weight, int count, __m256i start,
                                                    __m256i& lo, __m256i& hi) {
    lo = start, hi = start;
    for (int k = 0; k < count; ++k, p += stride) {
        const __m256i w = _mm256_set1_epi16(short(weight[k]));
        const __m256i a = _mm256_slli_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), 8);
        const __m256i b = _mm256_slli_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))), 8);
        lo = _mm256_add_epi16(lo, _mm256_mulhi_epu16(a, w));
        hi = _mm256_add_epi16(hi, _mm256_mulhi_epu16(b, w));
    }
}

// The column walk reads several rows at once, each a stream of its own, more than the
// processor's prefetcher follows ahead on its own: ask for each row's bytes a few chunks ahead.
// (Past a row's end this touches the next row or the copy's tail: a hint never faults.)
inline void Prefetch(const uint8_t* row) {
    _mm_prefetch(reinterpret_cast<const char*>(row + 1024), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(row + 1088), _MM_HINT_T0);
}

// The sums of 128 bytes down `count` rows into out[0..127]: four columns at once keep more
// loads in flight than one (the column walk waits on its loads, not on its arithmetic), and
// unpacking under a zero byte makes (byte << 8) without a separate shift; the 128-bit halves
// come out interleaved and are put in order once, at the store.
__attribute__((target("avx2"))) inline void SumWideAvx2(const uint8_t* p, int stride,
                                                        const int32_t* weight, int count,
                                                        __m256i start, uint16_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums[8];
    for (__m256i& s : sums) s = start;
    for (int k = 0; k < count; ++k, p += stride) {
        const __m256i w = _mm256_set1_epi16(short(weight[k]));
        Prefetch(p);
        for (int j = 0; j < 4; ++j) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j));
            sums[2 * j] = _mm256_add_epi16(
                sums[2 * j], _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, bytes), w));
            sums[2 * j + 1] = _mm256_add_epi16(
                sums[2 * j + 1], _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, bytes), w));
        }
    }
    for (int j = 0; j < 4; ++j) {
        auto* at = reinterpret_cast<__m256i*>(out + 32 * j);
        _mm256_storeu_si256(at, _mm256_permute2x128_si256(sums[2 * j], sums[2 * j + 1], 0x20));
        _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(sums[2 * j], sums[2 * j + 1], 0x31));
    }
}

__attribute__((target("avx2"))) void VerticalAvx2(const uint8_t* src, int stride,
                                                  const int32_t* weight, int count, int rowBytes,
                                                  uint16_t* out) {
    const __m256i start = _mm256_set1_epi16(short(Start(count)));
    int i = 0;
    for (; i + 128 <= rowBytes; i += 128)
        SumWideAvx2(src + i, stride, weight, count, start, out + i);
    for (; i + 32 <= rowBytes; i += 32) {
        __m256i lo, hi;
        SumAvx2(src + i, stride, weight, count, start, lo, hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), hi);
    }
    if (i < rowBytes) VerticalPlain(src + i, stride, weight, count, rowBytes - i, out + i);
}

// Both passes at once where the picture is as wide as the source: the vertical sums of eight
// pixels, rounded off and written as 24 bytes B,G,R, without the averaged row in between.
__attribute__((target("avx2"))) void VerticalCopyAvx2(const uint8_t* src, int stride,
                                                      const int32_t* weight, int count, int width,
                                                      uint8_t* out) {
    const __m256i start = _mm256_set1_epi16(short(Start(count)));
    const __m256i half = _mm256_set1_epi16(1 << (kRowFraction - 1));
    const __m256i dropX = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    int d = 0;
    for (; d + 8 <= width; d += 8) {
        __m256i lo, hi;
        SumAvx2(src + 4 * d, stride, weight, count, start, lo, hi);
        lo = _mm256_srli_epi16(_mm256_add_epi16(lo, half), kRowFraction);
        hi = _mm256_srli_epi16(_mm256_add_epi16(hi, half), kRowFraction);
        // Pixels 0 1 | 4 5 | 2 3 | 6 7 by 64-bit lanes; put in order, drop X, close the gaps.
        __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, dropX), packed);
        // Exactly 24 bytes: the next row in memory may be another thread's.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * d), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * d + 16),
                         _mm256_extracti128_si256(bytes, 1));
    }
    if (d == width) return;
    uint16_t rest[4 * 8];
    VerticalPlain(src + 4 * d, stride, weight, count, 4 * (width - d), rest);
    HorizontalCopy(rest, width - d, out + 3 * d);
}

// The identity copy four pixels at a time: round off the fraction bits, drop X.
__attribute__((target("ssse3"))) void HorizontalCopySsse3(const uint16_t* row, int width,
                                                          uint8_t* out) {
    const __m128i half = _mm_set1_epi16(1 << (kRowFraction - 1));
    const __m128i dropX = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int d = 0;
    for (; d + 4 <= width; d += 4) {
        const __m128i* p = reinterpret_cast<const __m128i*>(row + 4 * d);
        const __m128i a = _mm_srli_epi16(_mm_add_epi16(_mm_loadu_si128(p), half), kRowFraction);
        const __m128i b = _mm_srli_epi16(_mm_add_epi16(_mm_loadu_si128(p + 1), half), kRowFraction);
        const __m128i bytes = _mm_shuffle_epi8(_mm_packus_epi16(a, b), dropX);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * d), bytes);
        const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(out + 3 * d + 8, &last, 4);
    }
    HorizontalCopy(row + 4 * d, width - d, out + 3 * d);
}

// One 128-bit load holds two neighbouring pixels B0 G0 R0 X0 B1 G1 R1 X1 (16-bit each); the
// shuffle pairs them by channel (B0 B1 G0 G1 ...) so that one multiply-add applies a pair of
// weights to all four channels. `weights` gives pair k's two weights, repeated over four lanes,
// at weights + 8 * k (the lane layout shared with AVX2).
__attribute__((target("ssse3"))) inline __m128i PixelSsse3(const uint16_t* p,
                                                           const int32_t* weights, int pairCount) {
    const __m128i byChannel = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    __m128i acc = _mm_setzero_si128();
    for (int k = 0; k < pairCount; ++k, p += 8, weights += 8) {
        __m128i v =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), byChannel);
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(v, w));
    }
    return acc;
}

// A pixel's sums with `shift` fraction bits rounded off.
__attribute__((target("ssse3"))) inline __m128i RoundSsse3(__m128i acc, int shift) {
    return _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(1 << (shift - 1))), shift);
}

// Four pixels of 32-bit B,G,R,X values (0..255) to twelve bytes B,G,R.
__attribute__((target("ssse3"))) inline void StoreFourBgr(__m128i a, __m128i b, __m128i c,
                                                          __m128i d, uint8_t* out) {
    const __m128i dropX = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    bytes = _mm_shuffle_epi8(bytes, dropX);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
    std::memcpy(out + 8, &last, 4);
}

__attribute__((target("ssse3"))) void StoreOneBgr(__m128i v, uint8_t* out) {
    alignas(16) int32_t c[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(c), v);
    out[0] = uint8_t(c[0]);
    out[1] = uint8_t(c[1]);
    out[2] = uint8_t(c[2]);
}

// Picture pixel d's weights in the lane layout.
inline const int32_t* LanesOf(const int32_t* lanes, int d, int pairCount) {
    return lanes + size_t(d / 2) * pairCount * 8 + (d & 1) * 4;
}

__attribute__((target("ssse3"))) void HorizontalSsse3(const uint16_t* row,
                                                      const HalftoneScaler::Axis& axis,
                                                      const int32_t* lanes, int dstWidth,
                                                      uint8_t* out) {
    const int n = axis.taps / 2;
    const int32_t* first = axis.first.data();
    auto pixel = [&](int d) __attribute__((target("ssse3"))) {
        return RoundSsse3(PixelSsse3(row + 4 * first[d], LanesOf(lanes, d, n), n), kFinalShift);
    };
    int d = 0;
    for (; d + 4 <= dstWidth; d += 4)
        StoreFourBgr(pixel(d), pixel(d + 1), pixel(d + 2), pixel(d + 3), out + 3 * d);
    for (; d < dstWidth; ++d) StoreOneBgr(pixel(d), out + 3 * d);
}

// AVX2: two picture pixels at once, one in each 128-bit lane.
// `weights` holds, for each k, eight 32-bit lanes: pixel 0's k-th pair four times, then pixel 1's.
__attribute__((target("avx2"))) inline __m256i TwoPixelsAvx2(const uint16_t* p0, const uint16_t* p1,
                                                             const int32_t* weights,
                                                             int pairCount) {
    const __m256i byChannel =
        _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                         0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < pairCount; ++k, p0 += 8, p1 += 8, weights += 8) {
        __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)), 1);
        v = _mm256_shuffle_epi8(v, byChannel);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, w));
    }
    return acc;
}

__attribute__((target("avx2"))) inline __m256i RoundAvx2(__m256i acc, int shift) {
    return _mm256_srai_epi32(_mm256_add_epi32(acc, _mm256_set1_epi32(1 << (shift - 1))), shift);
}

__attribute__((target("avx2"))) void HorizontalAvx2(const uint16_t* row,
                                                    const HalftoneScaler::Axis& axis,
                                                    const int32_t* lanes, int dstWidth,
                                                    uint8_t* out) {
    const int n = axis.taps / 2;
    const int32_t* first = axis.first.data();
    int d = 0;
    for (; d + 4 <= dstWidth; d += 4) {
        const __m256i ab = RoundAvx2(
            TwoPixelsAvx2(row + 4 * first[d], row + 4 * first[d + 1], LanesOf(lanes, d, n), n),
            kFinalShift);
        const __m256i cd = RoundAvx2(TwoPixelsAvx2(row + 4 * first[d + 2], row + 4 * first[d + 3],
                                                   LanesOf(lanes, d + 2, n), n),
                                     kFinalShift);
        StoreFourBgr(_mm256_castsi256_si128(ab), _mm256_extracti128_si256(ab, 1),
                     _mm256_castsi256_si128(cd), _mm256_extracti128_si256(cd, 1), out + 3 * d);
    }
    for (; d < dstWidth; ++d)
        StoreOneBgr(
            RoundSsse3(PixelSsse3(row + 4 * first[d], LanesOf(lanes, d, n), n), kFinalShift),
            out + 3 * d);
}

// ---- The whole-number vertical pass in SIMD: `pairs` holds, per pair of rows, their two
// weights as signed bytes (the first row's low); an odd last row is paired with itself at
// weight 0.

__attribute__((target("ssse3"))) void VerticalBytesSsse3(const uint8_t* src, int stride,
                                                         const int16_t* pairs, int count,
                                                         const ByteWeights& b, int rowBytes,
                                                         const int32_t* weight, uint16_t* out) {
    const __m128i scale = _mm_set1_epi16(short(b.reciprocal));
    const __m128i shift = _mm_cvtsi32_si128(b.shift);
    int i = 0;
    for (; i + 16 <= rowBytes; i += 16) {
        __m128i lo = _mm_setzero_si128(), hi = lo;
        const uint8_t* p = src + i;
        for (int k = 0; k < count; k += 2, p += 2 * stride) {
            const __m128i w = _mm_set1_epi16(pairs[k / 2]);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i c =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 1 < count ? p + stride : p));
            lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, c), w));
            hi = _mm_add_epi16(hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(a, c), w));
        }
        lo = _mm_mulhi_epu16(_mm_sll_epi16(lo, shift), scale);
        hi = _mm_mulhi_epu16(_mm_sll_epi16(hi, shift), scale);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), hi);
    }
    if (i < rowBytes) VerticalBytesPlain(src + i, stride, weight, count, b, rowBytes - i, out + i);
}

// 128 bytes at a time, four columns in flight as in SumWideAvx2.
__attribute__((target("avx2"))) void VerticalBytesAvx2(const uint8_t* src, int stride,
                                                       const int16_t* pairs, int count,
                                                       const ByteWeights& b, int rowBytes,
                                                       const int32_t* weight, uint16_t* out) {
    const __m256i scale = _mm256_set1_epi16(short(b.reciprocal));
    const __m128i shift = _mm_cvtsi32_si128(b.shift);
    int i = 0;
    for (; i + 128 <= rowBytes; i += 128) {
        __m256i sums[8];
        for (__m256i& v : sums) v = _mm256_setzero_si256();
        const uint8_t* p = src + i;
        for (int k = 0; k < count; k += 2, p += 2 * stride) {
            const __m256i w = _mm256_set1_epi16(pairs[k / 2]);
            const uint8_t* q = k + 1 < count ? p + stride : p;
            Prefetch(p);
            Prefetch(q);
            for (int j = 0; j < 4; ++j) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j));
                const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 * j));
                sums[2 * j] = _mm256_add_epi16(sums[2 * j],
                                               _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, c), w));
                sums[2 * j + 1] = _mm256_add_epi16(
                    sums[2 * j + 1], _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, c), w));
            }
        }
        for (__m256i& v : sums) v = _mm256_mulhi_epu16(_mm256_sll_epi16(v, shift), scale);
        for (int j = 0; j < 4; ++j) {  // the halves of 128 bits come interleaved: in order
            auto* at = reinterpret_cast<__m256i*>(out + i + 32 * j);
            _mm256_storeu_si256(at, _mm256_permute2x128_si256(sums[2 * j], sums[2 * j + 1], 0x20));
            _mm256_storeu_si256(at + 1,
                                _mm256_permute2x128_si256(sums[2 * j], sums[2 * j + 1], 0x31));
        }
    }
    VerticalBytesSsse3(src + i, stride, pairs, count, b, rowBytes - i, weight, out + i);
}

// ---- The fine horizontal pass: the same sums kept as B,G,R,X in 16 bits with 7 fraction bits,
// for a colour conversion that rounds once at its end. X is 0.

constexpr int kFineShift = kFinalShift - kRowFraction;

// Picture pixels from .. dstWidth - 1.
__attribute__((target("ssse3"))) void HorizontalFineSsse3(const uint16_t* row,
                                                          const HalftoneScaler::Axis& axis,
                                                          const int32_t* lanes, int from,
                                                          int dstWidth, uint16_t* out) {
    const int n = axis.taps / 2;
    const int32_t* first = axis.first.data();
    const __m128i dropX = _mm_setr_epi32(-1, -1, -1, 0);
    auto pixel = [&](int d) __attribute__((target("ssse3"))) {
        const __m128i acc = PixelSsse3(row + 4 * first[d], LanesOf(lanes, d, n), n);
        return _mm_and_si128(RoundSsse3(acc, kFineShift), dropX);
    };
    int d = from;
    for (; d + 2 <= dstWidth; d += 2)  // at most 255 << 7: signed saturation keeps it
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * d),
                         _mm_packs_epi32(pixel(d), pixel(d + 1)));
    if (d < dstWidth) {
        const __m128i last = pixel(d);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * d), _mm_packs_epi32(last, last));
    }
}

__attribute__((target("avx2"))) void HorizontalFineAvx2(const uint16_t* row,
                                                        const HalftoneScaler::Axis& axis,
                                                        const int32_t* lanes, int dstWidth,
                                                        uint16_t* out) {
    const int n = axis.taps / 2;
    const int32_t* first = axis.first.data();
    const __m256i dropX = _mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0);
    auto two = [&](int d) __attribute__((target("avx2"))) {
        const __m256i acc =
            TwoPixelsAvx2(row + 4 * first[d], row + 4 * first[d + 1], LanesOf(lanes, d, n), n);
        return _mm256_and_si256(RoundAvx2(acc, kFineShift), dropX);
    };
    int d = 0;
    for (; d + 4 <= dstWidth; d += 4) {
        // Packed by 128-bit lanes: pixels 0 2 | 1 3; put in order.
        const __m256i packed = _mm256_packs_epi32(two(d), two(d + 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * d),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
    if (d < dstWidth) HorizontalFineSsse3(row, axis, lanes, d, dstWidth, out);
}

// A picture half as wide as the source (1920 into 960): both weights of every pixel are exactly
// one half, so the fine pass is the rounded-up mean of two neighbours, the same numbers as
// HorizontalFinePlain's with one average instruction per channel. Picture pixels from ..
// dstWidth - 1.
__attribute__((target("ssse3"))) void HorizontalHalfSsse3(const uint16_t* row, int from,
                                                          int dstWidth, uint16_t* out) {
    const __m128i dropX = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    int d = from;
    for (; d + 2 <= dstWidth; d += 2) {
        const auto* p = reinterpret_cast<const __m128i*>(row + 8 * d);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
        const __m128i mean = _mm_avg_epu16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * d), _mm_and_si128(mean, dropX));
    }
    for (; d < dstWidth; ++d) {
        for (int c = 0; c < 3; ++c)
            out[4 * d + c] = uint16_t((row[8 * d + c] + row[8 * d + 4 + c] + 1) >> 1);
        out[4 * d + 3] = 0;
    }
}

__attribute__((target("avx2"))) void HorizontalHalfAvx2(const uint16_t* row, int dstWidth,
                                                        uint16_t* out) {
    const __m256i dropX =
        _mm256_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0);
    int d = 0;
    for (; d + 4 <= dstWidth; d += 4) {
        const auto* p = reinterpret_cast<const __m256i*>(row + 8 * d);
        const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1);
        // Pixels 0 2 | 1 3 of the picture; put in order.
        const __m256i mean =
            _mm256_avg_epu16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * d),
                            _mm256_and_si256(_mm256_permute4x64_epi64(mean, 0xD8), dropX));
    }
    HorizontalHalfSsse3(row, d, dstWidth, out);
}

#endif  // DESKCAST_X86_SIMD

}  // namespace

HalftoneScaler::Axis HalftoneScaler::MakeAxis(int srcSize, int dstSize) {
    // In units of 1 / (srcSize * dstSize): a source pixel is dstSize units long, a picture
    // pixel srcSize units, and picture pixel d covers [d * srcSize, (d + 1) * srcSize).
    Axis axis;
    axis.first.resize(dstSize);
    axis.count.resize(dstSize);
    for (int d = 0; d < dstSize; ++d) {
        const int64_t begin = int64_t(d) * srcSize, end = begin + srcSize;
        axis.first[d] = int32_t(begin / dstSize);
        axis.count[d] = int32_t((end - 1) / dstSize - axis.first[d] + 1);
    }
    const int most = *std::max_element(axis.count.begin(), axis.count.end());
    axis.taps = (most + 1) & ~1;
    axis.weight.assign(size_t(dstSize) * axis.taps, 0);
    std::vector<int64_t> rest(most);
    std::vector<int> order(most);
    for (int d = 0; d < dstSize; ++d) {
        const int64_t begin = int64_t(d) * srcSize, end = begin + srcSize;
        int32_t* w = &axis.weight[size_t(d) * axis.taps];
        int sum = 0;
        for (int k = 0; k < axis.count[d]; ++k) {
            const int64_t s = int64_t(axis.first[d] + k) * dstSize;
            const int64_t overlap = std::min(end, s + dstSize) - std::max(begin, s);
            w[k] = int32_t(overlap * kOne / srcSize);
            rest[k] = overlap * kOne % srcSize;
            sum += w[k];
        }
        // Hand the units lost to truncation to the weights that lost the most, so that every
        // picture pixel's weights sum to exactly one.
        std::iota(order.begin(), order.begin() + axis.count[d], 0);
        std::stable_sort(order.begin(), order.begin() + axis.count[d],
                         [&](int a, int b) { return rest[a] > rest[b]; });
        for (int i = 0; sum < kOne; ++i, ++sum) ++w[order[i]];
    }
    return axis;
}

HalftoneScaler::HalftoneScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : srcWidth_(srcWidth),
      srcHeight_(srcHeight),
      dstWidth_(dstWidth),
      dstHeight_(dstHeight),
      horizontal_(MakeAxis(srcWidth, dstWidth)),
      vertical_(MakeAxis(srcHeight, dstHeight)) {
    // The SIMD paths multiply 16-bit pairs: picture pixels 2m and 2m + 1 side by side, for
    // each pair of taps k eight 32-bit lanes, four holding pixel 2m's weights 2k (low half) and
    // 2k + 1 (high half), four pixel 2m + 1's. A missing last odd pixel gets zeros.
    const int pairs = horizontal_.taps / 2;
    laneWeights_.assign(size_t((dstWidth + 1) / 2) * pairs * 8, 0);
    simdWeights_ = true;
    for (int d = 0; d < dstWidth; ++d)
        for (int k = 0; k < pairs; ++k) {
            const int32_t* w = &horizontal_.weight[size_t(d) * horizontal_.taps + 2 * k];
            simdWeights_ = simdWeights_ && w[0] < kOne && w[1] < kOne;
            const int32_t both = int32_t(uint32_t(w[0]) | uint32_t(w[1]) << 16);
            int32_t* lanes = &laneWeights_[(size_t(d / 2) * pairs + k) * 8 + (d & 1) * 4];
            std::fill_n(lanes, 4, both);
        }
    MakeByteWeights();
    if (!SetPath(Path::Avx2)) SetPath(Path::Ssse3);
}

// The vertical weights as whole numbers of 1 / unit, unit = srcHeight / gcd: a picture row's
// overlap with a source row is a multiple of the gcd in the axis' units (MakeAxis). Kept only
// where they fit the byte kernels: a unit of at most 257, weights below 128, pairs at most 128.
void HalftoneScaler::MakeByteWeights() {
    const int64_t g = std::gcd(srcHeight_, dstHeight_), unit = srcHeight_ / g;
    if (unit > 257) return;
    const int taps = vertical_.taps;
    std::vector<int32_t> weights(size_t(dstHeight_) * taps, 0);
    std::vector<int16_t> pairs(size_t(dstHeight_) * taps / 2, 0);
    for (int y = 0; y < dstHeight_; ++y) {
        const int64_t begin = int64_t(y) * srcHeight_, end = begin + srcHeight_;
        int32_t* w = &weights[size_t(y) * taps];
        for (int k = 0; k < vertical_.count[y]; ++k) {
            const int64_t s = int64_t(vertical_.first[y] + k) * dstHeight_;
            w[k] = int32_t((std::min(end, s + dstHeight_) - std::max(begin, s)) / g);
        }
        for (int k = 0; k < taps; k += 2) {
            if (w[k] > 127 || w[k + 1] > 127 || w[k] + w[k + 1] > 128) return;
            pairs[size_t(y) * taps / 2 + k / 2] = int16_t(w[k] | w[k + 1] << 8);
        }
    }
    byteShift_ = 0;
    while ((unit << byteShift_) < 129) ++byteShift_;
    const int64_t scaled = unit << byteShift_;
    byteReciprocal_ = uint16_t(((int64_t(1) << 23) + scaled - 1) / scaled);
    byteWeight_ = std::move(weights);
    bytePairs_ = std::move(pairs);
}

bool HalftoneScaler::Supported(Path path) {
    switch (path) {
        case Path::Plain:
            return true;
#if DESKCAST_X86_SIMD
        case Path::Ssse3:
            return __builtin_cpu_supports("ssse3");
        case Path::Avx2:
            return __builtin_cpu_supports("avx2");
#else
        default:
            return false;
#endif
    }
    return false;
}

bool HalftoneScaler::SetPath(Path path) {
    if (!Supported(path)) return false;
    path_ = path;
    return true;
}

void HalftoneScaler::Scale(const uint8_t* src, int srcStride, uint8_t* dst) const {
    ScaleRows(src, srcStride, dst, 0, dstHeight_);
}

void HalftoneScaler::ScaleRows(const uint8_t* src, int srcStride, uint8_t* dst, int top,
                               int bottom) const {
    const size_t dstRowBytes = size_t(dstWidth_) * 3;
#if DESKCAST_X86_SIMD
    if (path_ == Path::Avx2 && srcWidth_ == dstWidth_ && byteWeight_.empty()) {
        for (int y = std::max(top, 0); y < std::min(bottom, dstHeight_); ++y) {
            const int count = vertical_.count[y];
            if (count > kMaxShortTaps) break;  // such tall sources take the two passes
            VerticalCopyAvx2(src + size_t(vertical_.first[y]) * srcStride, srcStride,
                             &vertical_.weight[size_t(y) * vertical_.taps], count, dstWidth_,
                             dst + size_t(dstHeight_ - 1 - y) * dstRowBytes);
            top = y + 1;
        }
    }
#endif
    uint16_t* row = ScratchRow();
    for (int y = std::max(top, 0); y < std::min(bottom, dstHeight_); ++y) {
        VerticalRow(src, srcStride, y, row);
        HorizontalRow(row, dst + size_t(dstHeight_ - 1 - y) * dstRowBytes);
    }
}

// One vertically averaged row: B,G,R,X per source pixel with 7 fraction bits, followed by
// horizontal_.taps zero pixels so that padded taps read inside the buffer. The calling
// thread's own, shared by every scaler it runs.
uint16_t* HalftoneScaler::ScratchRow() const {
    thread_local std::vector<uint16_t> row;
    const size_t used = size_t(srcWidth_) * 4, size = used + size_t(horizontal_.taps) * 4;
    if (row.size() < size) row.resize(size);
    std::fill(row.begin() + std::ptrdiff_t(used), row.begin() + std::ptrdiff_t(size), 0);
    return row.data();
}

void HalftoneScaler::VerticalRow(const uint8_t* src, int srcStride, int y, uint16_t* row) const {
    const uint8_t* first = src + size_t(vertical_.first[y]) * srcStride;
    const int32_t* weight = &vertical_.weight[size_t(y) * vertical_.taps];
    const int count = vertical_.count[y];
    if (!byteWeight_.empty()) return VerticalBytes(first, srcStride, y, row);
    if (count > kMaxShortTaps)
        return VerticalWide(first, srcStride, weight, count, srcWidth_ * 4, row);
#if DESKCAST_X86_SIMD
    if (path_ == Path::Avx2)
        return VerticalAvx2(first, srcStride, weight, count, srcWidth_ * 4, row);
    if (path_ == Path::Ssse3)
        return VerticalSsse3(first, srcStride, weight, count, srcWidth_ * 4, row);
#endif
    VerticalPlain(first, srcStride, weight, count, srcWidth_ * 4, row);
}

void HalftoneScaler::AverageRow(const uint8_t* src, int srcStride, int y, uint16_t* out) const {
    if (srcWidth_ == dstWidth_) return VerticalRow(src, srcStride, y, out);
    uint16_t* row = ScratchRow();
    VerticalRow(src, srcStride, y, row);
#if DESKCAST_X86_SIMD
    if (path_ == Path::Avx2 && srcWidth_ == 2 * dstWidth_)
        return HorizontalHalfAvx2(row, dstWidth_, out);
    if (path_ == Path::Ssse3 && srcWidth_ == 2 * dstWidth_)
        return HorizontalHalfSsse3(row, 0, dstWidth_, out);
    if (path_ == Path::Avx2 && simdWeights_)
        return HorizontalFineAvx2(row, horizontal_, laneWeights_.data(), dstWidth_, out);
    if (path_ == Path::Ssse3 && simdWeights_)
        return HorizontalFineSsse3(row, horizontal_, laneWeights_.data(), 0, dstWidth_, out);
#endif
    HorizontalFinePlain(row, horizontal_, dstWidth_, out);
}

void HalftoneScaler::HorizontalRow(const uint16_t* row, uint8_t* out) const {
#if DESKCAST_X86_SIMD
    if (path_ != Path::Plain && srcWidth_ == dstWidth_)
        return HorizontalCopySsse3(row, dstWidth_, out);
    if (path_ == Path::Avx2 && simdWeights_)
        return HorizontalAvx2(row, horizontal_, laneWeights_.data(), dstWidth_, out);
    if (path_ == Path::Ssse3 && simdWeights_)
        return HorizontalSsse3(row, horizontal_, laneWeights_.data(), dstWidth_, out);
#endif
    if (srcWidth_ == dstWidth_) return HorizontalCopy(row, dstWidth_, out);
    HorizontalPlain(row, horizontal_, dstWidth_, out);
}

void HalftoneScaler::VerticalBytes(const uint8_t* first, int srcStride, int y,
                                   uint16_t* row) const {
    const ByteWeights b{byteShift_, byteReciprocal_};
    const int32_t* weight = &byteWeight_[size_t(y) * vertical_.taps];
    const int count = vertical_.count[y], rowBytes = srcWidth_ * 4;
#if DESKCAST_X86_SIMD
    const int16_t* pairs = &bytePairs_[size_t(y) * vertical_.taps / 2];
    if (path_ == Path::Avx2)
        return VerticalBytesAvx2(first, srcStride, pairs, count, b, rowBytes, weight, row);
    if (path_ == Path::Ssse3)
        return VerticalBytesSsse3(first, srcStride, pairs, count, b, rowBytes, weight, row);
#endif
    VerticalBytesPlain(first, srcStride, weight, count, b, rowBytes, row);
}
