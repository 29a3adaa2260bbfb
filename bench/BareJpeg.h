#pragma once
// The floor every picture benchmark compares with: libjpeg-turbo compressing a 24-bit B,G,R
// bottom-up picture into its own memory buffer, with nothing of ours around it.
#include <cstddef>
#include <cstdint>
#include <vector>

// Encodes width x height pixels at the quality and returns the JPEG's size in bytes.
size_t BareJpegEncode(const uint8_t* bgrBottomUp, int width, int height, int quality = 75);
// The same encode, returning the JPEG file's bytes.
std::vector<uint8_t> BareJpegBytes(const uint8_t* bgrBottomUp, int width, int height,
                                   int quality = 75);
