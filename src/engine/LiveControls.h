#pragma once
// What may change while a run streams: the window's live controls write these at any time, on
// its thread; the capture thread reads the picture values at each picture and the microphone's
// streaming thread reads mute and aec at each block, so a change counts from the next one. Each
// value stands alone: no order holds between two of them.
#include <cstdint>

#include "engine/RunConfig.h"
#include "platform/threads/Live.h"

struct LiveControls {
    // The values the run starts with.
    explicit LiveControls(const RunConfig& config)
        : rate(config.rate),
          quality(config.quality),
          gray(config.gray),
          smoothing(config.smoothing),
          still(config.still),
          mute(config.mute),
          aec(config.aec),
          cameraPlace(config.camera ? config.camera->place : CameraPlace::TopLeft) {}

    Live<int32_t> rate;     // pictures per second, 1..30
    Live<int32_t> quality;  // JPEG quality, 0..100
    Live<bool> gray;
    Live<bool> smoothing;
    Live<bool> still;  // no pictures while set
    Live<bool> mute;   // sound is processed but not sent
    Live<bool> aec;    // echo cancelling
    // The camera drawn into the pictures (RunConfig::cameraInPicture): where, and whether at all.
    Live<CameraPlace> cameraPlace;
    Live<bool> cameraShown = true;
};
