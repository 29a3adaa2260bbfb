#pragma once
// One video encoder shared by every WebRTC viewer of its codec: the picture pipeline's YCbCr
// 4:2:0 planes in, H.264 (openh264, constrained baseline) or VP8 (libvpx, real time) out, each
// encoded unit handed to a callback. An unchanged picture costs it nothing: it is encoded only
// when it changed, when a keyframe is asked for, or as a refresh every kRefreshSeconds.
//
// Threads: Push runs on the one thread that makes pictures (the capture loop's);
// RequestKeyframe on any thread; the callback on the encoder's streaming thread, never under a
// lock of this object. Construct and destroy on any thread but a streaming thread of this
// encoder; the destructor returns once no callback runs.
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/Expected.h"
#include "platform/gst/Pipeline.h"
#include "platform/image/PlanarPicture.h"
#include "webrtc/WebRtcCodec.h"

class VideoEncoder {
  public:
    // Gets each encoded unit (a whole picture: an H.264 access unit in byte-stream form, or a
    // VP8 frame), with its caps; the sample is the callback's to keep or drop.
    using Sink = std::function<void(GstSample* sample)>;
    struct Settings {
        WebRtcCodec codec = WebRtcCodec::VP8;
        int width = 0, height = 0;  // the pictures', even
        int rate = 30;              // pictures a second asked at most
        int bitrateKbps = 2000;
    };
    static constexpr int kRefreshSeconds = 3;
    // Keyframes come every kKeyframeSeconds x rate encoded pictures (that many seconds of full
    // motion; longer on a calmer desktop, whose unchanged pictures are not encoded) and when a
    // viewer asks (a newcomer, a lost packet).
    static constexpr int kKeyframeSeconds = 10;

    // A playing encoder, or why there is none (step "start the video encoder").
    static Expected<std::unique_ptr<VideoEncoder>> Open(const Settings& settings, Sink sink);
    ~VideoEncoder();

    // Encodes `picture` when `changed`, when a keyframe waits or a refresh is due.
    void Push(const PlanarPicture& picture, bool changed);
    // The next picture pushed is encoded as a keyframe (even when unchanged).
    void RequestKeyframe() { keyframeWanted_ = true; }
    WebRtcCodec codec() const { return settings_.codec; }
    // Pictures encoded so far (any thread).
    int64_t encoded() const { return encoded_; }

  private:
    VideoEncoder(const Settings& settings, Sink sink);
    bool Build();
    static GstFlowReturn OnSample(GstElement* appsink, gpointer self);
    GstBuffer* CopyPlanes(const PlanarPicture& picture) const;

    const Settings settings_;
    const Sink sink_;
    std::unique_ptr<media::Pipeline> pipeline_;
    GstElement* source_ = nullptr;   // owned by the pipeline
    GstElement* encoder_ = nullptr;  // owned by the pipeline
    std::atomic<bool> keyframeWanted_{true};
    std::atomic<int64_t> encoded_{0};
    std::chrono::steady_clock::time_point lastEncoded_;
};
