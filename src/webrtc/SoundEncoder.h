#pragma once
// The microphone's sound for every WebRTC viewer, encoded once: blocks of 8 kHz mono 16-bit
// samples in, Opus packets of 20 ms out, each handed to a callback.
//
// Threads: Push runs on the sound's thread (the microphone's); the callback on the encoder's
// streaming thread, under no lock of this object. Construct and destroy on any thread but a
// streaming thread of this encoder; the destructor returns once no callback runs.
#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/Expected.h"
#include "platform/gst/Pipeline.h"

class SoundEncoder {
  public:
    using Sink = std::function<void(GstSample* sample)>;  // the sample is the callback's
    static constexpr int kSampleRate = 8000;

    // A playing encoder, or why there is none (step "start the Opus encoder").
    static Expected<std::unique_ptr<SoundEncoder>> Open(Sink sink);
    ~SoundEncoder();

    void Push(std::span<const int16_t> samples);

  private:
    explicit SoundEncoder(Sink sink) : sink_(std::move(sink)) {}
    bool Build();
    static GstFlowReturn OnSample(GstElement* appsink, gpointer self);

    const Sink sink_;
    std::unique_ptr<media::Pipeline> pipeline_;
    GstElement* source_ = nullptr;  // owned by the pipeline
    uint64_t samplesPushed_ = 0;
};
