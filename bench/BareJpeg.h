#pragma once
// The floor every picture benchmark compares with: libjpeg-turbo compressing a 24-bit B,G,R
// bottom-up picture into its own memory buffer, with nothing of ours around it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/PlanarPicture.h"

// Encodes width x height pixels at the quality and returns the JPEG's size in bytes.
size_t BareJpegEncode(const uint8_t* bgrBottomUp, int width, int height, int quality = 75);
// The same encode, returning the JPEG file's bytes.
std::vector<uint8_t> BareJpegBytes(const uint8_t* bgrBottomUp, int width, int height,
                                   int quality = 75);

// The second floor: libjpeg-turbo compressing YCbCr 4:2:0 planes as raw data (no colour
// conversion, no downsampling), no restart markers. Returns the JPEG's size in bytes.
size_t BareRawEncode(const PlanarPicture& planes, int quality = 75);
// The planes' picture as 24-bit B,G,R rows bottom-up (chroma repeated over its 2 x 2 pixels):
// the same picture for the bare B,G,R encode.
std::vector<uint8_t> BgrOfPlanes(const PlanarPicture& planes);
