/*
 * Open builds and starts a pipeline that runs I420 pictures from an app source through openh264enc
 * or vp8enc (H.264 also through h264parse) and a caps filter to an app sink. The sink's new-sample
 * signal calls OnSample on the streaming thread, which passes each encoded sample to the stored
 * callback. Push is the way in: it drops pictures of another size, skips unchanged ones between
 * refreshes, and copies and range-maps the planes into one buffer. On a pending keyframe request
 * it sends a force-key-unit event into the encoder before pushing. keyframeWanted_ is an atomic
 * flag that Push clears as it reads it.
 */
#include "webrtc/VideoEncoder.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kStep = "start the video encoder";

// openh264: bitrate rate control (its default "quality" mode ignores the target), screen
// content, no frame skipping (a skipped picture would leave a change unseen until the next).
void SetUpOpenH264(GstElement* encoder, const VideoEncoder::Settings& s) {
    // Rates are given in kbps and scaled to bits per second, with a ceiling at twice the target;
    // at 15 pictures a second a keyframe falls every 15 × kKeyframeSeconds pictures.
    g_object_set(encoder, "bitrate", guint(s.bitrateKbps) * 1000u, "max-bitrate",
                 guint(s.bitrateKbps) * 2000u, "gop-size",
                 guint(s.rate * VideoEncoder::kKeyframeSeconds), "complexity", 0, "multi-thread",
                 2u, "enable-frame-skip", FALSE, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "rate-control", "bitrate");
    gst_util_set_object_arg(G_OBJECT(encoder), "usage-type", "screen");
}

// libvpx in real time: constant bitrate, no look-ahead, fastest useful speed.
void SetUpVp8(GstElement* encoder, const VideoEncoder::Settings& s) {
    // The keyframe distance is counted in pictures, rate × kKeyframeSeconds, as in the H.264
    // setup.
    g_object_set(encoder, "target-bitrate", gint(s.bitrateKbps) * 1000, "deadline", gint64(1),
                 "cpu-used", 8, "lag-in-frames", 0, "threads", 2, "keyframe-max-dist",
                 s.rate * VideoEncoder::kKeyframeSeconds, "buffer-size", 1000,
                 "buffer-initial-size", 500, "buffer-optimal-size", 600, "undershoot", 95,
                 "max-quantizer", 56, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
    gst_util_set_object_arg(G_OBJECT(encoder), "error-resilient", "default");
}

}  // namespace

Expected<std::unique_ptr<VideoEncoder>> VideoEncoder::Open(const Settings& settings, Sink sink) {
    auto pipeline =
        media::Pipeline::Create(std::string(CodecName(settings.codec)) + " encoder", kStep);
    if (!pipeline) return pipeline.error();
    std::unique_ptr<VideoEncoder> encoder(new VideoEncoder(settings, std::move(sink)));
    encoder->pipeline_ = std::move(*pipeline);
    // Build fails when an element is missing or the chain does not link; both cases are reported
    // as a missing element.
    if (!encoder->Build()) {
        return Failure{kStep, std::string("GStreamer lacks an element for ") +
                                  CodecName(settings.codec) + " (openh264enc, vp8enc)"};
    }
    if (!encoder->pipeline_->Play()) {
        return Failure{kStep, "the encoder did not start: " + encoder->pipeline_->FirstError()};
    }
    return encoder;
}

VideoEncoder::VideoEncoder(const Settings& settings, Sink sink)
    : settings_(settings), sink_(std::move(sink)) {}

VideoEncoder::~VideoEncoder() {
    pipeline_.reset();  // no callback runs once it returns
}

bool VideoEncoder::Build() {
    const bool h264 = settings_.codec == WebRtcCodec::H264;
    media::Pipeline& p = *pipeline_;
    source_ = p.Make("appsrc");
    encoder_ = p.Make(h264 ? "openh264enc" : "vp8enc");
    GstElement* parse = h264 ? p.Make("h264parse") : nullptr;
    GstElement* filter = p.Make("capsfilter");
    GstElement* sink = p.Make("appsink");
    // h264parse is made only for H.264; for VP8, parse stays null and is passed to Link in its
    // place.
    if (!source_ || !encoder_ || (h264 && !parse) || !filter || !sink) return false;
    media::GstPtr<GstCaps> raw = media::Adopt(
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                            settings_.width, "height", G_TYPE_INT, settings_.height, "framerate",
                            GST_TYPE_FRACTION, settings_.rate, 1, nullptr));
    // The source caps fix the size and rate that Push checks pictures against; do-timestamp stamps
    // each picture on arrival.
    g_object_set(source_, "caps", raw.get(), "is-live", TRUE, "do-timestamp", TRUE, "format",
                 GST_FORMAT_TIME, "max-buffers", guint64(2), "block", FALSE, nullptr);
    // At most two pictures wait; with a downstream leak the oldest is dropped, so a slow encoder
    // works on recent screens.
    gst_util_set_object_arg(G_OBJECT(source_), "leaky-type", "downstream");
    media::GstPtr<GstCaps> coded = media::Adopt(gst_caps_from_string(
        h264 ? "video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline"
             : "video/x-vp8"));
    // For H.264 the filter makes h264parse emit a constrained-baseline byte-stream with one access
    // unit per buffer.
    g_object_set(filter, "caps", coded.get(), nullptr);
    if (h264) {
        SetUpOpenH264(encoder_, settings_);
        // SPS and PPS come with every IDR picture, so a receiver that joins late can decode from
        // the next keyframe.
        g_object_set(parse, "config-interval", -1, nullptr);
    } else {
        SetUpVp8(encoder_, settings_);
    }
    // At most four encoded samples wait in the sink; beyond that the oldest are dropped.
    g_object_set(sink, "emit-signals", TRUE, "sync", FALSE, "max-buffers", 4u, "drop", TRUE,
                 nullptr);
    g_signal_connect(sink, "new-sample", G_CALLBACK(&VideoEncoder::OnSample), this);
    return media::Pipeline::Link({source_, encoder_, parse, filter, sink});
}

GstFlowReturn VideoEncoder::OnSample(GstElement* appsink, gpointer self) {
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink));
    if (sample == nullptr) return GST_FLOW_OK;
    static_cast<VideoEncoder*>(self)->sink_(sample);
    return GST_FLOW_OK;
}

// The pictures' planes are full range (as JPEG takes them); browsers decode H.264 and VP8 as
// video range (luma 16..235, chroma 16..240), so each sample is mapped on the way in.
struct RangeTables {
    uint8_t luma[256], chroma[256];
    RangeTables() {
        for (int v = 0; v < 256; ++v) {
            // Rounds to the nearest value: 0 maps to 16, and 255 maps to 16 + 55972 / 255 = 235.
            luma[v] = uint8_t(16 + (v * 219 + 127) / 255);
            // Rounds half away from 128: 128 stays 128, 0 gives 128 − 28799 / 255 = 16, and 255
            // gives 128 + 28575 / 255 = 240.
            chroma[v] = uint8_t(128 + ((v - 128) * 224 + (v >= 128 ? 127 : -127)) / 255);
        }
    }
};

void CopyRow(uint8_t* out, const uint8_t* in, int count, const uint8_t* table) {
    for (int i = 0; i < count; ++i) out[i] = table[in[i]];
}

// The planes into one I420 buffer; the picture's strides and padding stay behind.
GstBuffer* VideoEncoder::CopyPlanes(const PlanarPicture& picture) const {
    // Each chroma plane is half size in both directions: 640 × 480 needs 307200 + 2 × 76800 =
    // 460800 bytes.
    const int w = settings_.width, h = settings_.height, cw = w / 2, ch = h / 2;
    const size_t size = size_t(w) * h + 2 * size_t(cw) * ch;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    // A failed map frees the buffer; Push then skips the picture.
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    // The tables are built once, on first use, and shared by every encoder.
    static const RangeTables kTables;
    uint8_t* out = map.data;
    // Rows are written tightly, width bytes apart, and each source row is read through the
    // picture's own accessors.
    for (int y = 0; y < h; ++y, out += w) CopyRow(out, picture.luma(y), w, kTables.luma);
    for (int y = 0; y < ch; ++y, out += cw) CopyRow(out, picture.cb(y), cw, kTables.chroma);
    for (int y = 0; y < ch; ++y, out += cw) CopyRow(out, picture.cr(y), cw, kTables.chroma);
    gst_buffer_unmap(buffer, &map);
    return buffer;
}

void VideoEncoder::Push(const PlanarPicture& picture, bool changed) {
    // A picture of another size would not match the source caps, so it is dropped.
    if (picture.width() != settings_.width || picture.height() != settings_.height) return;
    const auto now = std::chrono::steady_clock::now();
    // exchange clears the flag as it reads it, so requests that arrive between two pushes yield
    // one forced keyframe.
    const bool keyframe = keyframeWanted_.exchange(false);
    // Unchanged pictures are skipped until kRefreshSeconds have passed since the last encoded one,
    // unless a keyframe is wanted.
    if (!changed && !keyframe && now - lastEncoded_ < std::chrono::seconds(kRefreshSeconds)) return;
    GstBuffer* buffer = CopyPlanes(picture);
    if (buffer == nullptr) return;
    if (keyframe) {
        // Asked of the encoder itself (as a viewer's request from downstream would be), so it
        // holds for exactly the next picture.
        media::GstPtr<GstPad> pad = media::Adopt(gst_element_get_static_pad(encoder_, "src"));
        // Sent on the encoder's source pad, the event travels up into the encoder, with
        // all-headers set and a count of 0.
        gst_pad_send_event(
            pad.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    }
    // Only pictures that are actually pushed reset the refresh clock and count in encoded_.
    lastEncoded_ = now;
    ++encoded_;
    gst_app_src_push_buffer(GST_APP_SRC(source_), buffer);
}
