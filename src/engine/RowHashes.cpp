#include "engine/RowHashes.h"

#include <cstring>

uint64_t RowHashes::Hash(const uint8_t* bytes, size_t n) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    // Four independent lanes keep the multiplier busy; mixed at the end.
    uint64_t lane[4] = {n, 1, 2, 3};
    size_t at = 0;
    for (; at + 32 <= n; at += 32)
        for (int k = 0; k < 4; ++k) {
            uint64_t word;
            std::memcpy(&word, bytes + at + 8 * k, 8);
            lane[k] = (lane[k] ^ word) * kMultiplier;
            lane[k] ^= lane[k] >> 29;
        }
    uint64_t h = lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
    for (; at < n; ++at) h = (h ^ bytes[at]) * kMultiplier;
    return (h ^ (h >> 32)) * kMultiplier;
}

void RowHashes::Compare(const uint8_t* pixels, int stride, int width, int height,
                        std::vector<uint8_t>& changed) {
    const bool first = hashes_.size() != size_t(height);
    hashes_.resize(size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint64_t h = Hash(pixels + size_t(y) * stride, size_t(width) * 4);
        if (first || h != hashes_[size_t(y)]) changed[size_t(y)] = 1;
        hashes_[size_t(y)] = h;
    }
}
