#include "audio/MuLaw.h"

namespace {

// Upper ends of the eight mu-law segments in the biased 14-bit magnitude.
constexpr int16_t muLawSegmentEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int kMuLawClip = 8159;  // largest 14-bit magnitude before the bias
constexpr int kMuLawBias = 33;

}  // namespace

// G.711 mu-law: sign, three-bit segment and four-bit step, all bits inverted. The 14-bit
// magnitude is biased by 33 so that segment s spans [2^(s+5), 2^(s+6)) with steps of 2^(s+1).
uint8_t LinearToMuLaw(int16_t sample) {
    int v = sample >> 2;  // arithmetic: toward minus infinity for negative samples
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    if (v > kMuLawClip) v = kMuLawClip;
    v += kMuLawBias;
    int segment = 0;
    while (segment < 8 && muLawSegmentEnds[segment] < v) ++segment;
    if (segment == 8) return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((segment << 4) | ((v >> (segment + 1)) & 0x0F)) ^ mask);
}
