/*
 * Runs the WebRTC side on one thread of its own: it collects queued offers and ended sessions
 * under lock_, then works outside the lock, destroying ended sessions, starting new ones and
 * ending those whose Verdict gives a reason. Encoders are made lazily on the picture and sound
 * threads and kept in shared_ptr slots under lock_. Each user copies the pointer out under the
 * lock and uses it outside, so an encoder stops wherever its last copy is dropped. Encoded samples
 * fan out from the encoders' threads to a snapshot of the matching sessions and to the RTP sender.
 */
#include "webrtc/WebRtcHub.h"

#include <algorithm>
#include <random>

#include "platform/log/Log.h"
#include "platform/threads/ThreadName.h"
#include "webrtc/OfferCodecs.h"
#include "webrtc/RtpSender.h"
#include "webrtc/SoundEncoder.h"
#include "webrtc/VideoEncoder.h"
#include "webrtc/WebRtcSession.h"

namespace {

// The wait below times out after this even when nothing is signalled, so EndDue looks at the
// sessions about twice a second.
constexpr std::chrono::milliseconds kLookInterval{500};
// 62 characters, matching the `% 62` in NewId.
constexpr const char* kIdCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Slot in encoders_: H.264 is 0, VP8 (and anything else) is 1.
size_t Index(WebRtcCodec codec) {
    return codec == WebRtcCodec::H264 ? 0 : 1;
}

}  // namespace

WebRtcHub::WebRtcHub(Settings settings) : settings_(std::move(settings)) {
    // Started in the body, after every member is built, because Loop reads them at once.
    thread_ = std::thread([this] { Loop(); });
}

WebRtcHub::~WebRtcHub() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Set under lock_ so the loop's wait predicate sees it, and so Answer refuses any offer
        // that comes after.
        stopping_ = true;
    }
    wake_.notify_all();
    // By the time join returns, Loop has ended every session and dropped the encoders.
    thread_.join();
    rtp_.reset();  // after the encoders: none feeds it any more
}

void WebRtcHub::SetRtpSender(std::shared_ptr<RtpSender> sender) {
    rtp_ = std::move(sender);
}

bool WebRtcHub::RtpWants(WebRtcCodec codec) const {
    return rtp_ && rtp_->codec() == codec;
}

void WebRtcHub::Answer(std::string offer, Reply reply) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!stopping_) {
            // Only queued here; the reply is called later on the hub's thread.
            offers_.push_back({std::move(offer), std::move(reply)});
            wake_.notify_all();
            return;
        }
    }
    // Called outside the lock, like every reply.
    reply(Failure{"start the WebRTC session", "the run stops"});
}

bool WebRtcHub::End(const std::string& id) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return false;
    LogInfo("WebRTC session %s ended: the viewer asked (DELETE)", id.c_str());
    // The session is destroyed on the hub's thread, not the caller's. An unknown id, including one
    // already ended, gives false.
    ended_.push_back(std::move(found->second));
    sessions_.erase(found);
    viewers_ = int32_t(sessions_.size());
    wake_.notify_all();
    return true;
}

void WebRtcHub::SetViewerListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(listenerLock_);
    viewerListener_ = std::move(listener);
}

void WebRtcHub::Loop() {
    NameThisThread("dc-webrtc");
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        // Returns on a signal or on timeout; either way one pass follows.
        wake_.wait_for(lock, kLookInterval,
                       [this] { return stopping_ || !offers_.empty() || !ended_.empty(); });
        std::deque<Offer> offers = std::move(offers_);
        // A moved-from container is left in an unspecified state, so it is cleared before it is
        // reused.
        offers_.clear();
        std::vector<SessionPtr> ended = std::move(ended_);
        ended_.clear();
        const bool stopping = stopping_;
        if (stopping) {
            // On stopping, every live session joins the ended ones.
            for (auto& entry : sessions_) ended.push_back(std::move(entry.second));
            sessions_.clear();
            viewers_ = 0;
        }
        lock.unlock();
        ended.clear();  // their pipelines stop here, outside the lock
        for (Offer& offer : offers) {
            if (stopping) {
                offer.reply(Failure{"start the WebRTC session", "the run stops"});
            } else {
                StartSession(std::move(offer));
            }
        }
        // Skipped when stopping, because every session is already gone.
        if (!stopping) EndDue();
        lock.lock();
        if (stopping) break;
    }
    // The encoders go last: no session is left to feed.
    encoders_[0].reset();
    encoders_[1].reset();
    sound_.reset();
}

void WebRtcHub::StartSession(Offer offer) {
    Expected<OfferCodecs> codecs = OfferCodecs::Read(offer.sdp);
    if (!codecs) {
        LogInfo("WebRTC offer refused: %s", codecs.error().reason.c_str());
        // A refused offer gets the reader's error as its reply; no session is made.
        return offer.reply(codecs.error());
    }
    WebRtcSession::Settings settings{NewId(), settings_.iceServers, settings_.bindAddress};
    WebRtcSession::Events events;
    // A viewer's keyframe request reaches the hub's encoder of that codec.
    events.keyframeWanted = [this](WebRtcCodec codec) { RequestKeyframe(codec); };
    std::string sdp;
    // Blocks this thread until the answer is ready, which includes the ICE gathering wait.
    auto started = WebRtcSession::Start(settings, offer.sdp, *codecs, events, &sdp);
    if (!started) {
        LogWarning("WebRTC session not started: cannot %s: %s", started.error().step.c_str(),
                   started.error().reason.c_str());
        return offer.reply(started.error());
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Only sessions that started are stored, so sessions_ holds answered sessions only.
        sessions_[settings.id] = SessionPtr(std::move(*started));
        viewers_ = int32_t(sessions_.size());
    }
    LogInfo("WebRTC session %s answered: %s%s", settings.id.c_str(), CodecName(codecs->video),
            sdp.find("m=audio") != std::string::npos ? " and Opus" : "");
    offer.reply(WebRtcAnswer{settings.id, std::move(sdp)});
    // Held while the listener runs, so SetViewerListener waits for a running listener to finish.
    std::lock_guard<std::mutex> listening(listenerLock_);
    if (viewerListener_) viewerListener_();
}

// Sessions whose viewer never came, failed or left: ended and logged.
void WebRtcHub::EndDue() {
    // One instant for every verdict of this pass.
    const auto now = WebRtcSession::Clock::now();
    std::vector<SessionPtr> ended;
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            const std::string why = it->second->Verdict(now);
            if (why.empty()) {
                ++it;
                continue;
            }
            LogInfo("WebRTC session %s ended: %s", it->first.c_str(), why.c_str());
            // `ended` outlives the lock, so the pipelines stop after it is released.
            ended.push_back(std::move(it->second));
            it = sessions_.erase(it);
        }
        viewers_ = int32_t(sessions_.size());
    }
    ReleaseIdleEncoders();
}

// Encoders nobody needs stop here too: with no viewer left the capture loop sleeps and would
// never let them go.
void WebRtcHub::ReleaseIdleEncoders() {
    std::shared_ptr<VideoEncoder> idle[2];
    std::shared_ptr<SoundEncoder> sound;
    std::lock_guard<std::mutex> lock(lock_);
    for (WebRtcCodec codec : {WebRtcCodec::H264, WebRtcCodec::VP8}) {
        const bool used = std::any_of(sessions_.begin(), sessions_.end(), [codec](const auto& e) {
            return e.second->codec() == codec;
        });
        // A slot is emptied only when no session uses the codec and the RTP copy does not want it.
        if (!used && !RtpWants(codec)) idle[Index(codec)] = std::move(encoders_[Index(codec)]);
    }
    // The sound encoder serves every session, so it goes only with the last session and no RTP
    // copy.
    if (sessions_.empty() && !rtp_) sound = std::move(sound_);
    // Declared before the lock: they stop once it is let go.
}

// Copies the pointers, so callers push outside the lock and a session ended meanwhile stays alive
// until the push is done. With `video` false every session matches and `codec` is unused.
std::vector<WebRtcHub::SessionPtr> WebRtcHub::SessionsOf(bool video, WebRtcCodec codec) {
    std::vector<SessionPtr> found;
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : sessions_) {
        if (!video || entry.second->codec() == codec) found.push_back(entry.second);
    }
    return found;
}

void WebRtcHub::PushPicture(const PlanarPicture& picture, bool changed) {
    for (WebRtcCodec codec : {WebRtcCodec::H264, WebRtcCodec::VP8}) {
        // Runs for both codecs on every picture, so an encoder no longer wanted is let go here.
        if (std::shared_ptr<VideoEncoder> encoder = EncoderFor(codec, picture))
            encoder->Push(picture, changed);
    }
}

// The codec's encoder while a session needs it: made or let go here, on the picture's thread.
std::shared_ptr<VideoEncoder> WebRtcHub::EncoderFor(WebRtcCodec codec,
                                                    const PlanarPicture& picture) {
    // Worked out before lock_ is taken, because SessionsOf takes lock_ itself.
    const bool wanted = RtpWants(codec) || !SessionsOf(true, codec).empty();
    std::shared_ptr<VideoEncoder> encoder;
    {
        std::lock_guard<std::mutex> lock(lock_);
        encoder = encoders_[Index(codec)];
        if (!wanted) encoders_[Index(codec)].reset();
    }
    if (!wanted) return nullptr;  // `encoder`, if any, stops here
    if (encoder) return encoder;
    // The encoder gets the size of the picture that makes it.
    VideoEncoder::Settings settings{codec, picture.width(), picture.height(), settings_.rate,
                                    settings_.bitrateKbps};
    auto opened =
        VideoEncoder::Open(settings, [this, codec](GstSample* sample) { OnVideo(codec, sample); });
    if (!opened) {
        LogError("WebRTC: cannot %s: %s", opened.error().step.c_str(),
                 opened.error().reason.c_str());
        return nullptr;
    }
    LogInfo("WebRTC: %s encoder started at %d x %d, %d kbit/s", CodecName(codec), picture.width(),
            picture.height(), settings_.bitrateKbps);
    encoder = std::move(*opened);
    std::lock_guard<std::mutex> lock(lock_);
    encoders_[Index(codec)] = encoder;
    return encoder;
}

void WebRtcHub::PushSound(std::span<const int16_t> samples) {
    // Read without the lock; viewers_ is atomic.
    const bool wanted = viewers_ > 0 || rtp_;
    std::shared_ptr<SoundEncoder> encoder;
    {
        std::lock_guard<std::mutex> lock(lock_);
        encoder = sound_;
        if (!wanted) sound_.reset();
    }
    if (!wanted) return;
    if (!encoder) {
        auto opened = SoundEncoder::Open([this](GstSample* sample) { OnSound(sample); });
        if (!opened) {
            LogError("WebRTC: cannot %s: %s", opened.error().step.c_str(),
                     opened.error().reason.c_str());
            return;
        }
        encoder = std::move(*opened);
        std::lock_guard<std::mutex> lock(lock_);
        sound_ = encoder;
    }
    encoder->Push(samples);
}

void WebRtcHub::OnVideo(WebRtcCodec codec, GstSample* sample) {
    // Runs on the encoder's streaming thread. The sample is this callback's to drop, so it is
    // released once every session and the RTP copy have had it.
    for (const SessionPtr& session : SessionsOf(true, codec)) session->PushVideo(sample);
    if (RtpWants(codec)) rtp_->PushVideo(sample);
    gst_sample_unref(sample);
}

void WebRtcHub::OnSound(GstSample* sample) {
    // `false` sends each sound block to every session; the codec argument is ignored.
    for (const SessionPtr& session : SessionsOf(false, WebRtcCodec::VP8))
        session->PushSound(sample);
    if (rtp_) rtp_->PushSound(sample);
    gst_sample_unref(sample);
}

void WebRtcHub::RequestKeyframe(WebRtcCodec codec) {
    std::shared_ptr<VideoEncoder> encoder;
    {
        std::lock_guard<std::mutex> lock(lock_);
        encoder = encoders_[Index(codec)];
    }
    // A missing encoder needs no request: a new VideoEncoder starts with a keyframe wanted.
    if (encoder) encoder->RequestKeyframe();
}

std::string WebRtcHub::NewId() {
    // Statics shared by all calls; the mutex serialises the draws on the shared device.
    static std::mutex lock;
    static std::random_device device;
    std::lock_guard<std::mutex> guard(lock);
    std::string id;
    // Each draw is reduced to an index from 0 to 61. For example, 100 % 62 = 38, which is 'm' in
    // the alphabet above. Sixteen draws make one id.
    for (int i = 0; i < 16; ++i) id += kIdCharacters[device() % 62];
    return id;
}
