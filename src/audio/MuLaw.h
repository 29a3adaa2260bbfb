#pragma once
// G.711 mu-law encoding: a pure function of one sample, shared by the audio sink and its tests.
#include <cstdint>

// One 16-bit linear sample to one G.711 mu-law byte. Any thread.
uint8_t LinearToMuLaw(int16_t sample);
