#pragma once
// An independent G.711 mu-law encoder for tests, written from the standard's decision levels
// rather than from the biased-segment shortcut the production encoder uses.
#include <cstdint>

namespace testing_audio {

// Lower decision levels of the 128 quantisation intervals on the 14-bit magnitude scale: the
// first interval holds 0 alone; segment s then starts at 0, 31, 95, 223, 479, 991, 2015, 4063
// (the first segment's remaining 15 intervals start at 1) and steps by 2^(s+1).
struct DecisionLevels {
    int lower[128];
    constexpr DecisionLevels() : lower() {
        constexpr int kSegmentStart[8] = {1, 31, 95, 223, 479, 991, 2015, 4063};
        lower[0] = 0;
        for (int s = 0; s < 8; ++s) {
            for (int k = (s == 0 ? 1 : 0); k < 16; ++k) {
                lower[16 * s + k] = kSegmentStart[s] + (s == 0 ? (k - 1) : k) * (2 << s);
            }
        }
    }
};

inline uint8_t TextbookMuLaw(int16_t sample) {
    static constexpr DecisionLevels kLevels;
    // The 14-bit value is the sample divided by 4, rounded toward minus infinity; a negative
    // value's magnitude is therefore rounded up.
    const int magnitude = sample >= 0 ? sample / 4 : (-sample + 3) / 4;
    int interval = 0;
    while (interval < 127 && kLevels.lower[interval + 1] <= magnitude) ++interval;
    const int sign = sample < 0 ? 0x80 : 0x00;
    return static_cast<uint8_t>(~(sign | interval) & 0xFF);
}

}  // namespace testing_audio
