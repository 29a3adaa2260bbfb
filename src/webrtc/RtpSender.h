#pragma once
// The WebRTC viewers' encoded video and Opus, copied as plain RTP to media servers (a Janus
// streaming mountpoint each): per target one UDP socket for the video and one for the sound,
// each sending RTP to HOST:PORT and RTCP sender reports to HOST:PORT+1, and reading the RTCP that
// comes back, so a server's keyframe request (PLI or FIR) reaches the encoder. Targets are fed
// whatever their viewers: one stream each, however many watch through it.
//
// Threads: PushVideo and PushSound run on the encoders' streaming threads; the keyframe
// callback on a streaming thread of this sender, under no lock of it. Construct and destroy on
// any other thread; the destructor returns once no callback runs.
#include <gio/gio.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Expected.h"
#include "platform/gst/Pipeline.h"
#include "webrtc/SoundTimeline.h"
#include "webrtc/WebRtcCodec.h"

class RtpSender {
  public:
    struct Target {
        std::string host;  // numeric IPv4 or IPv6 address
        uint16_t videoPort = 0;
        uint16_t audioPort = 0;
    };
    struct Settings {
        std::vector<Target> targets;
        WebRtcCodec codec = WebRtcCodec::H264;
    };
    static constexpr int kVideoPayloadType = 96;
    static constexpr int kSoundPayloadType = 111;

    // A sending copy for every target, or why not (step "send RTP to HOST").
    static Expected<std::unique_ptr<RtpSender>> Open(const Settings& settings,
                                                     std::function<void()> keyframeWanted);
    ~RtpSender();
    RtpSender(const RtpSender&) = delete;
    RtpSender& operator=(const RtpSender&) = delete;

    // An encoded picture of codec() / an Opus packet; the caller keeps the sample.
    void PushVideo(GstSample* sample);
    void PushSound(GstSample* sample);
    WebRtcCodec codec() const { return settings_.codec; }
    // Keyframe requests received from the targets so far (any thread).
    int64_t keyframeRequests() const { return keyframeRequests_; }

  private:
    RtpSender(Settings settings, std::function<void()> keyframeWanted)
        : settings_(std::move(settings)), keyframeWanted_(std::move(keyframeWanted)) {}
    Expected<bool> AddTarget(const Target& target, int index);
    Expected<GstElement*> AddStream(GstElement* rtpbin, int session, GInetAddress* host,
                                    uint16_t port, bool video);
    static GstPadProbeReturn OnUpstream(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static void Push(const std::vector<GstElement*>& sources, GstSample* sample, GstClockTime pts);

    struct Unref {
        void operator()(gpointer object) const { g_object_unref(object); }
    };

    const Settings settings_;
    const std::function<void()> keyframeWanted_;
    std::unique_ptr<media::Pipeline> pipeline_;
    // One a stream, shared by its RTP and RTCP sinks and its RTCP source.
    std::vector<std::unique_ptr<GSocket, Unref>> sockets_;
    std::vector<GstElement*> videoSources_;  // owned by the pipeline
    std::vector<GstElement*> soundSources_;  // owned by the pipeline
    SoundTimeline soundTime_;                // PushSound's thread's
    std::atomic<int64_t> keyframeRequests_{0};
};
