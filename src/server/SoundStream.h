#pragma once
// The sound-only stream: one endless WAV file of 16-bit PCM, mono, 8000 samples a second,
// decoded from the same mu-law blocks the mixed stream carries.
#include <cstdint>
#include <string>
#include <vector>

// The 44-byte RIFF/WAVE header with open lengths (0xFFFFFFFF): players read such a file as it
// arrives and never wait for its end.
std::string OpenWavHeader();

// G.711 mu-law to a linear 16-bit sample (the inverse of the stream's encoder).
int16_t MuLawToLinear(uint8_t code);

// A block of mu-law bytes as little-endian 16-bit PCM.
std::vector<uint8_t> DecodeMuLawBlock(const uint8_t* codes, size_t count);
