#pragma once
// The WebRTC side of a run: answers WHEP offers with a session each, feeds every session from
// one video encoder per codec and one Opus encoder, and ends sessions whose viewer never
// connected, failed or went away (each end logged). An encoder runs only while a session needs
// it: it is made with the first picture (or sound block) after a viewer of its kind comes and
// let go with the first one after the last leaves.
//
// Threads: the hub's own thread makes and ends sessions and looks at them twice a second.
// Answer and End: any thread, never blocking (see WebRtcSessions). PushPicture: the capture
// loop's thread; PushSound: the sound's thread; Viewers and SetViewerListener: any thread.
// Callbacks (replies, the viewer listener) are called under no lock of the hub.
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/PlanarPicture.h"
#include "server/WebRtcSessions.h"
#include "webrtc/WebRtcCodec.h"

class RtpSender;
class SoundEncoder;
class VideoEncoder;
class WebRtcSession;

class WebRtcHub : public WebRtcSessions {
  public:
    struct Settings {
        int bitrateKbps = 2000;               // each video encoder's target
        int rate = 30;                        // pictures a second asked at most
        std::vector<std::string> iceServers;  // stun:/turn: URLs
        std::string bindAddress;              // the listener's; empty: every interface
    };
    explicit WebRtcHub(Settings settings);
    // Ends every session and answers offers still waiting with a 503 reason; joins the thread.
    ~WebRtcHub() override;
    WebRtcHub(const WebRtcHub&) = delete;
    WebRtcHub& operator=(const WebRtcHub&) = delete;

    void Answer(std::string offer, Reply reply) override;
    bool End(const std::string& id) override;

    // The run's newest picture; `changed`: it differs from the one before.
    void PushPicture(const PlanarPicture& picture, bool changed);
    // A block of the microphone's sound as the other routes send it (silence while muted).
    void PushSound(std::span<const int16_t> samples);
    // Sessions alive (answered and not ended), and the RTP copy as one more: the capture loop
    // takes pictures for them.
    int32_t Viewers() const { return viewers_ + (rtp_ ? 1 : 0); }
    // The RTP copy: a viewer of its codec and of the sound for the whole run. Call before the
    // first picture or sound block is pushed; it is let go with the hub.
    void SetRtpSender(std::shared_ptr<RtpSender> sender);
    // The next picture of the codec's encoder is a keyframe. Any thread.
    void RequestKeyframe(WebRtcCodec codec);
    // Called on the hub's thread when a session starts. Once this returns, an earlier listener
    // is not running and will not run again.
    void SetViewerListener(std::function<void()> listener);

  private:
    using SessionPtr = std::shared_ptr<WebRtcSession>;
    struct Offer {
        std::string sdp;
        Reply reply;
    };

    void Loop();
    void StartSession(Offer offer);
    void EndDue();
    void ReleaseIdleEncoders();
    void OnVideo(WebRtcCodec codec, GstSample* sample);
    void OnSound(GstSample* sample);
    bool RtpWants(WebRtcCodec codec) const;
    std::shared_ptr<VideoEncoder> EncoderFor(WebRtcCodec codec, const PlanarPicture& picture);
    std::vector<SessionPtr> SessionsOf(bool video, WebRtcCodec codec);
    static std::string NewId();

    const Settings settings_;
    mutable std::mutex lock_;  // guards what follows, and nothing is called under it
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<Offer> offers_;
    std::map<std::string, SessionPtr> sessions_;
    std::vector<SessionPtr> ended_;              // to be destroyed on the hub's thread
    std::shared_ptr<VideoEncoder> encoders_[2];  // by WebRtcCodec
    std::shared_ptr<SoundEncoder> sound_;
    std::atomic<int32_t> viewers_{0};
    std::shared_ptr<RtpSender> rtp_;  // set before the pictures come, then only read

    std::mutex listenerLock_;  // held while the listener runs
    std::function<void()> viewerListener_;
    std::thread thread_;
};
