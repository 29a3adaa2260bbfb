/*
 * Open builds and starts a pipeline that takes raw samples from an app source, converts and
 * resamples them, encodes them as Opus and hands each packet from an app sink to the stored
 * callback. Data enters through Push. OnSample runs on the pipeline's streaming thread for each
 * encoded packet. The count of samples pushed so far sets every buffer's time.
 */
#include "webrtc/SoundEncoder.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <cstring>

namespace {
constexpr const char* kStep = "start the Opus encoder";
}

Expected<std::unique_ptr<SoundEncoder>> SoundEncoder::Open(Sink sink) {
    auto pipeline = media::Pipeline::Create("Opus encoder", kStep);
    if (!pipeline) return pipeline.error();
    std::unique_ptr<SoundEncoder> encoder(new SoundEncoder(std::move(sink)));
    encoder->pipeline_ = std::move(*pipeline);
    if (!encoder->Build())
        return Failure{kStep, "GStreamer lacks an element for Opus (opusenc, audioresample)"};
    if (!encoder->pipeline_->Play())
        return Failure{kStep, "the encoder did not start: " + encoder->pipeline_->FirstError()};
    return encoder;
}

SoundEncoder::~SoundEncoder() {
    pipeline_.reset();
}

bool SoundEncoder::Build() {
    media::Pipeline& p = *pipeline_;
    source_ = p.Make("appsrc");
    GstElement* convert = p.Make("audioconvert");
    GstElement* resample = p.Make("audioresample");
    GstElement* filter = p.Make("capsfilter");
    GstElement* opus = p.Make("opusenc");
    GstElement* sink = p.Make("appsink");
    if (!source_ || !convert || !resample || !filter || !opus || !sink) return false;
    media::GstPtr<GstCaps> raw = media::Adopt(
        gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=8000,channels=1"));
    // Timestamps from the sample count: the sound's own clock, without the thread's jitter.
    g_object_set(source_, "caps", raw.get(), "is-live", TRUE, "format", GST_FORMAT_TIME,
                 "max-bytes", guint64(64000), "block", FALSE, nullptr);
    // This filter fixes the rate at 48 kHz, so audioresample raises the 8 kHz input sixfold before
    // opusenc.
    media::GstPtr<GstCaps> rate = media::Adopt(gst_caps_from_string("audio/x-raw,rate=48000"));
    g_object_set(filter, "caps", rate.get(), nullptr);
    // At 32000 bits per second in 20 ms frames, each packet covers 960 samples at 48 kHz.
    g_object_set(opus, "bitrate", 32000, "frame-size", 20, nullptr);
    gst_util_set_object_arg(G_OBJECT(opus), "audio-type", "voice");
    // Up to 50 packets wait in the sink, and once it is full the oldest are dropped; with sync
    // off, each packet is handed out without waiting on the clock.
    g_object_set(sink, "emit-signals", TRUE, "sync", FALSE, "max-buffers", 50u, "drop", TRUE,
                 nullptr);
    g_signal_connect(sink, "new-sample", G_CALLBACK(&SoundEncoder::OnSample), this);
    return media::Pipeline::Link({source_, convert, resample, filter, opus, sink});
}

GstFlowReturn SoundEncoder::OnSample(GstElement* appsink, gpointer self) {
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink));
    // A null sample is skipped; returning OK keeps the pipeline flowing either way.
    if (sample != nullptr) static_cast<SoundEncoder*>(self)->sink_(sample);
    return GST_FLOW_OK;
}

void SoundEncoder::Push(std::span<const int16_t> samples) {
    // An empty block is ignored, so no zero-length buffer is pushed and the count does not move.
    if (samples.empty()) return;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, samples.size_bytes(), nullptr);
    gst_buffer_fill(buffer, 0, samples.data(), samples.size_bytes());
    // Times come from the count alone: after 8000 samples the next buffer is stamped 1 s, and a
    // block of 160 samples lasts 20 ms.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(samplesPushed_, GST_SECOND, kSampleRate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(samples.size(), GST_SECOND, kSampleRate);
    samplesPushed_ += samples.size();
    gst_app_src_push_buffer(GST_APP_SRC(source_), buffer);
}
