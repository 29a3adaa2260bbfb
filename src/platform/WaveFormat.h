#pragma once
#include <cstdint>

// Describes a PCM audio format, field for field as capture devices are asked for it.
struct WAVEFORMATEX {
    uint16_t wFormatTag;       // 1 = PCM
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;      // bytes per frame of all channels
    uint16_t wBitsPerSample;
    uint16_t cbSize;           // bytes of extra format data after the record
};

constexpr uint16_t WAVE_FORMAT_PCM = 1;
