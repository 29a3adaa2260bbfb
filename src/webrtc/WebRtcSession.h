#pragma once
// One WHEP viewer's WebRTC session: its own pipeline of webrtcbin with a send-only video
// transceiver (the shared encoder's units, payloaded with the viewer's payload type) and, when
// offered, an Opus one; the answer to the viewer's offer once ICE gathering is complete (no
// trickle); and what tells whether the viewer is still there (ICE and DTLS states, the
// receiver reports its browser sends about once a second).
//
// Threads: Start runs on the hub's thread and blocks up to a few seconds; Push* run on the
// encoders' streaming threads; Verdict on any thread. The callbacks in Events run on
// GStreamer's threads, under no lock of the session. Destroy on the hub's thread: the
// destructor stops the pipeline and returns once none of its threads runs.
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Expected.h"
#include "platform/gst/Pipeline.h"
#include "webrtc/OfferCodecs.h"
#include "webrtc/SoundTimeline.h"

class WebRtcSession {
  public:
    using Clock = std::chrono::steady_clock;
    struct Settings {
        std::string id;
        std::vector<std::string> iceServers;  // stun:/turn: URLs
        // The only local address candidates are gathered on ("127.0.0.1" gives a loopback
        // candidate); empty: every interface but loopback.
        std::string bindAddress;
    };
    struct Events {
        std::function<void(WebRtcCodec)> keyframeWanted;  // the viewer lost a picture, or joined
    };
    // How long a session may take to connect, and how long a connected viewer may stay silent.
    static constexpr std::chrono::seconds kConnectWait{8};
    static constexpr std::chrono::seconds kSilenceWait{5};

    // A session answering `offer` (read into `codecs`), with its answer SDP in `answer`; or
    // why not: kReadOfferStep when webrtcbin refuses the offer, other steps when the media
    // cannot start.
    static Expected<std::unique_ptr<WebRtcSession>> Start(const Settings& settings,
                                                          const std::string& offer,
                                                          const OfferCodecs& codecs, Events events,
                                                          std::string* answer);
    ~WebRtcSession();
    WebRtcSession(const WebRtcSession&) = delete;
    WebRtcSession& operator=(const WebRtcSession&) = delete;

    const std::string& id() const { return settings_.id; }
    WebRtcCodec codec() const { return codecs_.video; }
    bool connected() const { return connected_; }
    // An encoded unit for the viewer; dropped until the session is connected. The sample stays
    // the caller's.
    void PushVideo(GstSample* sample);
    void PushSound(GstSample* sample);
    // Why the session should end now (never connected, ICE failed, the viewer went silent or
    // said goodbye); empty while it should go on.
    std::string Verdict(Clock::time_point now) const;

  private:
    WebRtcSession(const Settings& settings, const OfferCodecs& codecs, Events events);
    Expected<bool> Build();
    GstElement* AddBranch(const OfferCodecs::Section& section, unsigned index);
    void ConfigureIce();
    void Watch();
    Expected<std::string> Negotiate(const std::string& offer);
    bool WaitForGathering();
    void Push(GstElement* source, GstSample* sample, bool* capsSet, GstClockTime pts);
    void Fail(const std::string& why);
    static void OnIceState(GstElement* webrtc, GParamSpec*, gpointer self);
    static void OnGatheringState(GstElement* webrtc, GParamSpec*, gpointer self);
    static void OnReport(GstElement* rtpbin, guint session, guint ssrc, gpointer self);
    static void OnBye(GstElement* rtpbin, guint session, guint ssrc, gpointer self);
    static GstPadProbeReturn OnUpstreamEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    const Settings settings_;
    const OfferCodecs codecs_;
    const Events events_;
    std::unique_ptr<media::Pipeline> pipeline_;
    GstElement* webrtc_ = nullptr;  // owned by the pipeline
    GstElement* video_ = nullptr;   // the video branch's source; owned by the pipeline
    GstElement* sound_ = nullptr;   // the sound branch's source, or null
    bool videoCaps_ = false;        // the encoder's caps are on video_ (its pushing thread's)
    bool soundCaps_ = false;        // the same for sound_
    SoundTimeline soundTime_;       // the sound's pushing thread's
    const Clock::time_point started_ = Clock::now();

    std::atomic<bool> connected_{false};
    std::atomic<int64_t> lastHeard_{0};  // steady clock ticks of the last receiver report
    mutable std::mutex lock_;            // guards what follows
    std::string failure_;
    bool gathered_ = false;
    std::condition_variable gatheredChanged_;
};
