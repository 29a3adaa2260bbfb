/*
 * Builds one viewer's GStreamer pipeline: a webrtcbin fed by one appsrc, payloader and capsfilter
 * branch per accepted offer section. Start plays it, then negotiates: every transceiver is made
 * send-only, the offer is set, and an answer is created and set. It then waits for ICE gathering
 * and returns the answer with its candidates. Handlers on webrtcbin and its rtpbin, which run on
 * GStreamer's threads, record failure, connection, gathering and the last RTCP report. Verdict
 * reads these to tell the hub when to end the session. Encoded units pushed by the hub are dropped
 * until the connection is up. A new connection and the viewer's force-key-unit requests both go to
 * events_.keyframeWanted.
 */
#include "webrtc/WebRtcSession.h"

#include <agent.h>
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include "server/IceServer.h"
#include "server/WebRtcSessions.h"

namespace {

// The step named in failures of building and of setting the local description.
constexpr const char* kBuildStep = "start the WebRTC session";
// ICE gathering on host addresses takes milliseconds; a STUN or TURN server may take longer.
constexpr std::chrono::seconds kGatheringWait{3};

struct BranchCaps {
    const char* coded;  // what the source gives
    const char* payloader;
    const char* rtp;  // media, encoding name and clock rate of the RTP caps
};

// Audio sections always get Opus; `codec` chooses only the video branch.
BranchCaps CapsFor(OfferCodecs::Media media, WebRtcCodec codec) {
    if (media == OfferCodecs::Media::Audio)
        return {"audio/x-opus,channel-mapping-family=0", "rtpopuspay",
                "media=audio,encoding-name=OPUS,clock-rate=48000"};
    if (codec == WebRtcCodec::H264)
        return {"video/x-h264,stream-format=byte-stream,alignment=au", "rtph264pay",
                "media=video,encoding-name=H264,clock-rate=90000"};
    // Any codec other than H.264 gets VP8.
    return {"video/x-vp8", "rtpvp8pay", "media=video,encoding-name=VP8,clock-rate=90000"};
}

using PromisePtr = std::unique_ptr<GstPromise, decltype(&gst_promise_unref)>;

// Waits for a promise's reply: webrtcbin answers on its own thread.
PromisePtr Emit(GstElement* webrtc, const char* signal, gpointer argument) {
    // The calling thread blocks in gst_promise_wait until webrtcbin replies.
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, signal, argument, promise);
    // Any result other than a reply gives a null pointer, which PromiseError reports as no reply.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        gst_promise_unref(promise);
        return PromisePtr(nullptr, &gst_promise_unref);
    }
    return PromisePtr(promise, &gst_promise_unref);
}

// The error a promise's reply carries, empty when none (setting a description replies with
// nothing on success).
std::string PromiseError(GstPromise* promise) {
    if (promise == nullptr) return "webrtcbin gave no reply";
    const GstStructure* reply = gst_promise_get_reply(promise);
    // A reply without a structure counts as success.
    if (reply == nullptr) return "";
    GError* error = nullptr;
    if (gst_structure_has_field(reply, "error"))
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    if (error == nullptr) return "";
    std::string text = error->message;
    g_error_free(error);
    return text;
}

}  // namespace

Expected<std::unique_ptr<WebRtcSession>> WebRtcSession::Start(const Settings& settings,
                                                              const std::string& offer,
                                                              const OfferCodecs& codecs,
                                                              Events events, std::string* answer) {
    // Built with `new` because the constructor is private.
    std::unique_ptr<WebRtcSession> session(new WebRtcSession(settings, codecs, std::move(events)));
    // On failure the unique_ptr destroys the half-built session, and its pipeline with it.
    if (auto built = session->Build(); !built) return built.error();
    Expected<std::string> sdp = session->Negotiate(offer);
    if (!sdp) return sdp.error();
    *answer = std::move(*sdp);
    return session;
}

WebRtcSession::WebRtcSession(const Settings& settings, const OfferCodecs& codecs, Events events)
    : settings_(settings), codecs_(codecs), events_(std::move(events)) {}

WebRtcSession::~WebRtcSession() {
    // Reset explicitly, so the handlers that use `this` stop before any other member is destroyed,
    // whatever the declaration order.
    pipeline_.reset();  // every streaming thread joined; no callback runs after it
}

Expected<bool> WebRtcSession::Build() {
    auto pipeline = media::Pipeline::Create("WebRTC session " + settings_.id, kBuildStep);
    if (!pipeline) return pipeline.error();
    pipeline_ = std::move(*pipeline);
    // Make gives null when the element is missing, which is caught on the next line.
    webrtc_ = pipeline_->Make("webrtcbin");
    if (webrtc_ == nullptr) return Failure{kBuildStep, "GStreamer has no webrtcbin"};
    // max-bundle puts every media section on one transport.
    gst_util_set_object_arg(G_OBJECT(webrtc_), "bundle-policy", "max-bundle");
    // In milliseconds; this is webrtcbin's jitterbuffer latency.
    g_object_set(webrtc_, "latency", 50u, nullptr);
    ConfigureIce();
    for (unsigned i = 0; i < codecs_.sections.size(); ++i) {
        const OfferCodecs::Section& section = codecs_.sections[i];
        // Sections with a negative payload type get no branch. The index `i` still counts them, so
        // pad names keep the offer's section order.
        if (section.payloadType < 0) continue;
        GstElement* source = AddBranch(section, i);
        if (source == nullptr)
            return Failure{kBuildStep,
                           "GStreamer lacks an RTP payloader (rtpvp8pay, "
                           "rtph264pay, rtpopuspay)"};
        GstElement*& branch = section.media == OfferCodecs::Media::Video ? video_ : sound_;
        if (branch == nullptr) branch = source;  // the first of each kind is fed
    }
    // Connected before Play, so no state change is missed.
    Watch();
    if (!pipeline_->Play())
        return Failure{kBuildStep, "the session did not start: " + pipeline_->FirstError()};
    return true;
}

// appsrc ! payloader ! caps ! webrtcbin's sink pad of the section's index.
GstElement* WebRtcSession::AddBranch(const OfferCodecs::Section& section, unsigned index) {
    // Every video section uses codecs_.video, so all video branches carry one codec.
    const BranchCaps caps = CapsFor(section.media, codecs_.video);
    const bool video = section.media == OfferCodecs::Media::Video;
    GstElement* source = pipeline_->Make("appsrc");
    GstElement* payloader = pipeline_->Make(caps.payloader);
    GstElement* filter = pipeline_->Make("capsfilter");
    if (!source || !payloader || !filter) return nullptr;
    media::GstPtr<GstCaps> coded = media::Adopt(gst_caps_from_string(caps.coded));
    // These caps are generic; Push replaces them with the encoder's exact caps on the first unit.
    // With block off and a leaky queue of 30 video or 50 sound units, a full queue drops its
    // oldest unit instead of stalling the encoder thread, which feeds every session.
    g_object_set(source, "caps", coded.get(), "is-live", TRUE, "do-timestamp", TRUE, "format",
                 GST_FORMAT_TIME, "block", FALSE, "max-buffers", guint64(video ? 30 : 50), nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "downstream");
    g_object_set(payloader, "pt", guint(section.payloadType), nullptr);
    if (video && codecs_.video == WebRtcCodec::H264) {
        // -1 sends SPS and PPS with every IDR picture, so a keyframe alone can start decoding.
        g_object_set(payloader, "config-interval", -1, nullptr);
        gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
    } else if (video) {
        gst_util_set_object_arg(G_OBJECT(payloader), "picture-id-mode", "15-bit");
    }
    // For example, a VP8 section with payload type 96 gives
    // "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96".
    const std::string rtp = std::string("application/x-rtp,") + caps.rtp +
                            ",payload=" + std::to_string(section.payloadType);
    media::GstPtr<GstCaps> rtpCaps = media::Adopt(gst_caps_from_string(rtp.c_str()));
    g_object_set(filter, "caps", rtpCaps.get(), nullptr);
    if (!media::Pipeline::Link({source, payloader, filter})) return nullptr;
    // sink_N ties this branch to the offer's Nth section.
    const std::string padName = "sink_" + std::to_string(index);
    media::GstPtr<GstPad> sink =
        media::Adopt(gst_element_request_pad_simple(webrtc_, padName.c_str()));
    media::GstPtr<GstPad> out = media::Adopt(gst_element_get_static_pad(filter, "src"));
    if (!sink || !out || gst_pad_link(out.get(), sink.get()) != GST_PAD_LINK_OK) return nullptr;
    // Only video gets a probe. Force-key-unit events that travel upstream from webrtcbin are
    // turned into keyframe requests to the hub.
    if (video) {
        media::GstPtr<GstPad> pad = media::Adopt(gst_element_get_static_pad(source, "src"));
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
                          &WebRtcSession::OnUpstreamEvent, this, nullptr);
    }
    return source;
}

// The ICE servers, and the local addresses candidates come from.
void WebRtcSession::ConfigureIce() {
    for (const std::string& url : settings_.iceServers) {
        const Expected<IceServer> server = IceServer::Parse(url);
        if (!server) continue;  // said at the run's start
        if (server->turn) {
            gboolean added = FALSE;
            // Whether the server was added is not checked.
            g_signal_emit_by_name(webrtc_, "add-turn-server", server->GstUri().c_str(), &added);
        } else {
            // A property of one value, so each STUN URL replaces the one before.
            g_object_set(webrtc_, "stun-server", server->GstUri().c_str(), nullptr);
        }
    }
    GObject* ice = nullptr;
    // g_object_get hands back a reference, released at the end of this function.
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice == nullptr) return;
    // Checked first because the property may not exist on this ICE object; when it does, setting
    // it to FALSE leaves UDP only.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp") != nullptr)
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
    NiceAgent* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr)
        g_object_get(ice, "agent", &agent, nullptr);
    if (agent != nullptr) {
        // The candidates are this machine's addresses and what the ICE servers given add:
        // no port mapping is asked of the router (UPnP), which would open the session's port
        // at the network's edge unasked.
        g_object_set(agent, "upnp", FALSE, nullptr);
        // With a local address given, libnice gathers on it alone; loopback is otherwise
        // never gathered, so this is also how a viewer on this machine reaches us.
        NiceAddress address;
        nice_address_init(&address);
        // An address that does not parse is skipped, leaving libnice's own gathering.
        if (!settings_.bindAddress.empty() &&
            nice_address_set_from_string(&address, settings_.bindAddress.c_str()))
            nice_agent_add_local_address(agent, &address);
        g_object_unref(agent);
    }
    g_object_unref(ice);
}

void WebRtcSession::Watch() {
    g_signal_connect(webrtc_, "notify::ice-connection-state",
                     G_CALLBACK(&WebRtcSession::OnIceState), this);
    // One handler for both notifications; it reads both states each time.
    g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(&WebRtcSession::OnIceState),
                     this);
    g_signal_connect(webrtc_, "notify::ice-gathering-state",
                     G_CALLBACK(&WebRtcSession::OnGatheringState), this);
    // Looked up by name inside webrtcbin. Without it, lastHeard_ is only set when the connection
    // comes up.
    media::GstPtr<GstElement> rtpbin =
        media::Adopt(gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin"));
    if (rtpbin) {
        // Each RTCP sign of life from the viewer refreshes lastHeard_.
        g_signal_connect(rtpbin.get(), "on-ssrc-active", G_CALLBACK(&WebRtcSession::OnReport),
                         this);
        g_signal_connect(rtpbin.get(), "on-bye-ssrc", G_CALLBACK(&WebRtcSession::OnBye), this);
    }
}

Expected<std::string> WebRtcSession::Negotiate(const std::string& offer) {
    GstSDPMessage* message = nullptr;
    // `message` stays null when the text does not parse.
    gst_sdp_message_new_from_text(offer.c_str(), &message);
    if (message == nullptr) return Failure{kReadOfferStep, "the offer is no SDP"};
    // Send-only on every transceiver the branches made.
    GArray* transceivers = nullptr;
    g_signal_emit_by_name(webrtc_, "get-transceivers", &transceivers);
    for (guint i = 0; transceivers != nullptr && i < transceivers->len; ++i) {
        GstWebRTCRTPTransceiver* t = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
        // Set before the remote description, so the answer says send-only.
        g_object_set(t, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
    }
    if (transceivers != nullptr) g_array_unref(transceivers);
    GstWebRTCSessionDescription* remote =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
    auto set = Emit(webrtc_, "set-remote-description", remote);
    gst_webrtc_session_description_free(remote);
    if (std::string error = PromiseError(set.get()); !error.empty())
        return Failure{kReadOfferStep, error};
    auto created = Emit(webrtc_, "create-answer", nullptr);
    if (std::string error = PromiseError(created.get()); !error.empty())
        return Failure{kReadOfferStep, error};
    GstWebRTCSessionDescription* answer = nullptr;
    // The reply structure stays owned by the promise; only the answer is taken out.
    gst_structure_get(gst_promise_get_reply(created.get()), "answer",
                      GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    if (answer == nullptr) return Failure{kReadOfferStep, "webrtcbin made no answer to it"};
    auto local = Emit(webrtc_, "set-local-description", answer);
    gst_webrtc_session_description_free(answer);
    if (std::string error = PromiseError(local.get()); !error.empty())
        return Failure{kBuildStep, error};
    // No trickle ICE: the answer goes out only after gathering, so it carries every candidate.
    if (!WaitForGathering())
        return Failure{"gather ICE candidates", "gathering did not complete within 3 s"};
    GstWebRTCSessionDescription* description = nullptr;
    // Read again because the description set earlier had no candidates yet.
    g_object_get(webrtc_, "local-description", &description, nullptr);
    if (description == nullptr) return Failure{kBuildStep, "webrtcbin lost its answer"};
    gchar* text = gst_sdp_message_as_text(description->sdp);
    std::string sdp = text;
    g_free(text);
    gst_webrtc_session_description_free(description);
    if (sdp.find("a=candidate") == std::string::npos)
        return Failure{"gather ICE candidates", "no local address gave a candidate"};
    return sdp;
}

bool WebRtcSession::WaitForGathering() {
    std::unique_lock<std::mutex> lock(lock_);
    // Gives false on timeout. The predicate covers spurious wakeups and a gathering that completed
    // before the wait began.
    return gatheredChanged_.wait_for(lock, kGatheringWait, [this] { return gathered_; });
}

// A picture is stamped with the session's running time when it arrives (the source's
// do-timestamp).
void WebRtcSession::PushVideo(GstSample* sample) {
    // Units before the connection are dropped; a keyframe is asked for once the connection comes
    // up.
    if (connected_ && video_ != nullptr) Push(video_, sample, &videoCaps_, GST_CLOCK_TIME_NONE);
}

void WebRtcSession::PushSound(GstSample* sample) {
    if (!connected_ || sound_ == nullptr) return;
    // The encoder's time, counted in samples, on this session's running time.
    const GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer == nullptr) return;
    const GstClockTime now = gst_element_get_current_running_time(pipeline_->get());
    Push(sound_, sample, &soundCaps_, soundTime_.Rebase(GST_BUFFER_PTS(buffer), now));
}

// The unit's bytes are shared; its time stamps are this session's own: `pts` where valid, else
// its running time on arrival. The source takes the encoder's exact caps with the first unit.
void WebRtcSession::Push(GstElement* source, GstSample* sample, bool* capsSet, GstClockTime pts) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer == nullptr) return;
    if (!*capsSet && gst_sample_get_caps(sample) != nullptr) {
        // Only the first unit with caps sets them; later caps are not followed.
        gst_app_src_set_caps(GST_APP_SRC(source), gst_sample_get_caps(sample));
        *capsSet = true;
    }
    // The copy shares the unit's memory but gets its own time stamps, since every session receives
    // the same buffer.
    GstBuffer* copy = gst_buffer_copy(buffer);
    GST_BUFFER_PTS(copy) = GST_BUFFER_DTS(copy) = pts;
    // The appsrc takes ownership of `copy`. With GST_CLOCK_TIME_NONE, do-timestamp stamps it on
    // arrival.
    gst_app_src_push_buffer(GST_APP_SRC(source), copy);
}

std::string WebRtcSession::Verdict(Clock::time_point now) const {
    {
        std::lock_guard<std::mutex> lock(lock_);
        // A recorded failure wins over every other verdict.
        if (!failure_.empty()) return failure_;
    }
    if (!connected_) {
        return now - started_ > kConnectWait ? "never connected within 8 s" : "";
    }
    // lastHeard_ holds a tick count, so an atomic can carry it from the signal threads; the time
    // point is rebuilt from it here.
    const Clock::time_point heard{Clock::duration(lastHeard_.load())};
    if (now - heard > kSilenceWait) return "the viewer went silent: no report for 5 s";
    return "";
}

void WebRtcSession::Fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(lock_);
    // Only the first reason is kept; later ones are ignored.
    if (failure_.empty()) failure_ = why;
}

void WebRtcSession::OnIceState(GstElement* webrtc, GParamSpec*, gpointer self) {
    auto* session = static_cast<WebRtcSession*>(self);
    GstWebRTCICEConnectionState ice;
    GstWebRTCPeerConnectionState peer;
    g_object_get(webrtc, "ice-connection-state", &ice, "connection-state", &peer, nullptr);
    // An ICE failure is reported before any peer state.
    if (ice == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED) return session->Fail("ICE failed");
    if (peer == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED)
        return session->Fail("the connection failed (DTLS)");
    if (peer == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
        return session->Fail("the connection closed");
    if (peer == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && !session->connected_) {
        // Stored before connected_, so Verdict never sees a connected session with a stale
        // lastHeard_ and ends it as silent at once.
        session->lastHeard_ = Clock::now().time_since_epoch().count();
        session->connected_ = true;
        // A newcomer starts from a keyframe.
        if (session->events_.keyframeWanted) session->events_.keyframeWanted(session->codec());
    }
}

void WebRtcSession::OnGatheringState(GstElement* webrtc, GParamSpec*, gpointer self) {
    auto* session = static_cast<WebRtcSession*>(self);
    GstWebRTCICEGatheringState state;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    // Only completion matters to WaitForGathering.
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    // Set and notified under the lock, so the waiter cannot miss it.
    std::lock_guard<std::mutex> lock(session->lock_);
    session->gathered_ = true;
    session->gatheredChanged_.notify_all();
}

void WebRtcSession::OnReport(GstElement*, guint, guint, gpointer self) {
    static_cast<WebRtcSession*>(self)->lastHeard_ = Clock::now().time_since_epoch().count();
}

void WebRtcSession::OnBye(GstElement*, guint, guint, gpointer self) {
    static_cast<WebRtcSession*>(self)->Fail("the viewer said goodbye (RTCP BYE)");
}

GstPadProbeReturn WebRtcSession::OnUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer self) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    auto* session = static_cast<WebRtcSession*>(self);
    if (event != nullptr && gst_video_event_is_force_key_unit(event) &&
        session->events_.keyframeWanted) {
        session->events_.keyframeWanted(session->codec());
    }
    // The event goes on upstream unchanged; only a keyframe request is added.
    return GST_PAD_PROBE_OK;
}
