#include "server/MuLawDecode.h"

// Inverted bits: sign, three-bit segment, four-bit step. The magnitude is the middle of the
// step in the biased scale (segment s starts at 2^(s+5), steps of 2^(s+1)) less the bias of 33,
// in the encoder's 14-bit units, hence the final shift by 2.
int16_t MuLawToLinear(uint8_t code) {
    code = static_cast<uint8_t>(~code);
    const int segment = (code >> 4) & 0x07;
    const int step = code & 0x0F;
    const int magnitude = (((step << 1) | 1) << segment) + (1 << (segment + 5)) - 33;
    const int value = magnitude << 2;
    return static_cast<int16_t>((code & 0x80) ? -value : value);
}

std::vector<uint8_t> DecodeMuLawBlock(const uint8_t* codes, size_t count) {
    std::vector<uint8_t> pcm(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const auto sample = static_cast<uint16_t>(MuLawToLinear(codes[i]));
        pcm[2 * i] = static_cast<uint8_t>(sample & 0xFF);
        pcm[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
    return pcm;
}
