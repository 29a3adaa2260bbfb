#pragma once
#include <cstdint>

// The kind of a part of the push stream; any value other than Image is sent as Audio.
enum PartKind : int32_t {
    Image = 0,  // "image/jpeg": one complete JPEG file
    Audio = 1,  // "audio/basic": 8 kHz mu-law samples
};
