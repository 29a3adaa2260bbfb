#pragma once
// The sound-only stream's samples: the mu-law blocks the mixed stream carries, decoded to
// 16-bit PCM.
#include <cstddef>
#include <cstdint>
#include <vector>

// G.711 mu-law to a linear 16-bit sample (the inverse of the stream's encoder).
int16_t MuLawToLinear(uint8_t code);

// A block of mu-law bytes as little-endian 16-bit PCM.
std::vector<uint8_t> DecodeMuLawBlock(const uint8_t* codes, size_t count);
