#pragma once
#include <cstdint>

// Interleaved signed little-endian PCM (unsigned for 8 bits), as a microphone is asked for it.
struct AudioFormat {
    int32_t channels = 0;
    int32_t rate = 0;  // frames per second
    int32_t bits = 0;  // per sample: 8, 16, 24 or 32

    constexpr int32_t FrameBytes() const { return channels * bits / 8; }
};
