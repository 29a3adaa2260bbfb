#pragma once
// The record of one streaming run: written by the control window, read by the engine thread,
// the audio callback and the capture graphs through one pointer, never copied by them.
#include <cstdint>

#include "platform/AudioFormat.h"
#include "platform/WindowHandle.h"
#include "platform/threads/Live.h"
#include "server/ListenOptions.h"

class CServer;
class CAudioIn;

constexpr int kDeviceNameUnits = 260;  // UTF-16 code units, the terminator included
constexpr int kAudioBlockFrames = 1600;  // 200 ms at 8000 frames per second

// What every run asks of its microphone: 16-bit stereo PCM at 8000 frames per second.
inline AudioFormat MicrophoneFormat() {
    return AudioFormat{2, 8000, 16};
}

struct StreamSettings {
    Live<int32_t> started = 0;            // 1 when the listener listens
    int32_t port = 0;                     // TCP port, 0..32000
    Live<CServer*> server = nullptr;      // the run's listener, set only with a microphone
    int32_t zoom = 0;                     // index of the zoom table, 0..4
    Live<int32_t> rate = 0;               // pictures per second, 1..30
    Live<int32_t> quality = 0;            // JPEG quality 0..100; live
    Live<int32_t> gray = 0;               // flag; live
    Live<int32_t> smoothing = 0;          // flag; live
    Live<int32_t> still = 0;              // flag: no pictures while 1; live
    int32_t audioDevice = 0;              // index in the microphone list; 0 is "(none)"
    Live<int32_t> mute = 0;               // flag: audio is processed but not sent; live
    Live<int32_t> aec = 0;                // flag: echo cancelling; live
    char16_t audioDeviceName[kDeviceNameUnits] = {};
    Live<CAudioIn*> audioSink = nullptr;  // the run's audio sink, as the microphone graph calls it
    const AudioFormat* waveFormat = nullptr;
    int32_t audioBlockBytes = 0;          // 6400 with the run's format
    int32_t videoDevice = 0;              // index in the camera list; 0 is "(none)"
    char16_t videoDeviceName[kDeviceNameUnits] = {};
    WindowHandle rendererWindow = 0;      // the camera's host window on the desktop
    ListenOptions listen;                 // address, token and admission pace of the listener
};

// Zoom table: the scaled size of one screen dimension before the multiple-of-64 step.
constexpr int32_t ZoomedSize(int32_t dimension, int32_t zoom) {
    switch (zoom) {
        case 1: return (3 * dimension) >> 2;
        case 2: return dimension >> 1;
        case 3: return dimension >> 2;
        case 4: return dimension / 10;
        default: return dimension;
    }
}
