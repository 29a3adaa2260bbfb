#include "webrtc/RtpSender.h"

#include <gst/app/gstappsrc.h>

#include "platform/gst/GstPtr.h"
#include "platform/log/Log.h"

namespace {

std::string StepFor(const std::string& host) {
    return "send RTP to " + host;
}

// A UDP socket on any port of the target's family: RTP and RTCP leave from it, so the server
// learns where to send its RTCP back, and RTCP comes in on it.
GSocket* OpenSocket(GSocketFamily family, std::string* error) {
    GError* failure = nullptr;
    GSocket* socket = g_socket_new(family, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &failure);
    if (socket != nullptr) {
        GInetAddress* any = g_inet_address_new_any(family);
        GSocketAddress* local = g_inet_socket_address_new(any, 0);
        g_object_unref(any);
        const bool bound = g_socket_bind(socket, local, FALSE, &failure);
        g_object_unref(local);
        if (bound) return socket;
        g_object_unref(socket);
    }
    *error = failure != nullptr ? failure->message : "the system gave no socket";
    if (failure != nullptr) g_error_free(failure);
    return nullptr;
}

}  // namespace

Expected<std::unique_ptr<RtpSender>> RtpSender::Open(const Settings& settings,
                                                     std::function<void()> keyframeWanted) {
    const std::string step = StepFor(settings.targets.empty() ? "" : settings.targets[0].host);
    auto pipeline = media::Pipeline::Create("RTP sender", step);
    if (!pipeline) return pipeline.error();
    std::unique_ptr<RtpSender> sender(new RtpSender(settings, std::move(keyframeWanted)));
    sender->pipeline_ = std::move(*pipeline);
    for (size_t i = 0; i < settings.targets.size(); ++i) {
        Expected<bool> added = sender->AddTarget(settings.targets[i], int(i));
        if (!added) return added.error();
    }
    if (!sender->pipeline_->Play())
        return Failure{step, "the sender did not start: " + sender->pipeline_->FirstError()};
    return sender;
}

RtpSender::~RtpSender() {
    pipeline_.reset();  // no streaming thread is left once this returns
}

Expected<bool> RtpSender::AddTarget(const Target& target, int index) {
    const std::string step = StepFor(target.host);
    GInetAddress* host = g_inet_address_new_from_string(target.host.c_str());
    if (host == nullptr) return Failure{step, "'" + target.host + "' is not a numeric address"};
    std::unique_ptr<GInetAddress, Unref> hostOwner(host);
    if (target.videoPort == 0 || target.audioPort == 0 || target.videoPort == 65535 ||
        target.audioPort == 65535)
        return Failure{step, "the ports must be 1..65534 (RTCP goes to the next one)"};
    GstElement* rtpbin = pipeline_->Make("rtpbin");
    if (rtpbin == nullptr) return Failure{step, "GStreamer lacks rtpbin"};
    gst_element_set_name(rtpbin, ("target" + std::to_string(index)).c_str());
    Expected<GstElement*> video = AddStream(rtpbin, 0, host, target.videoPort, true);
    if (!video) return video.error();
    Expected<GstElement*> sound = AddStream(rtpbin, 1, host, target.audioPort, false);
    if (!sound) return sound.error();
    videoSources_.push_back(*video);
    soundSources_.push_back(*sound);
    LogInfo("RTP copy to %s: %s on port %u, Opus on port %u (RTCP on the next ports)",
            target.host.c_str(), CodecName(settings_.codec), target.videoPort, target.audioPort);
    return true;
}

// appsrc ! payloader ! rtpbin ! udpsink to PORT, rtpbin's RTCP ! udpsink to PORT+1, and the
// RTCP that comes back on the same socket ! rtpbin. Returns the appsrc.
Expected<GstElement*> RtpSender::AddStream(GstElement* rtpbin, int session, GInetAddress* host,
                                           uint16_t port, bool video) {
    const std::string step = StepFor(media::Adopt(g_inet_address_to_string(host)).get());
    media::Pipeline& p = *pipeline_;
    const bool h264 = settings_.codec == WebRtcCodec::H264;
    GstElement* source = p.Make("appsrc");
    GstElement* pay = p.Make(!video ? "rtpopuspay" : h264 ? "rtph264pay" : "rtpvp8pay");
    GstElement* rtpSink = p.Make("udpsink");
    GstElement* rtcpSink = p.Make("udpsink");
    GstElement* rtcpSource = p.Make("udpsrc");
    if (!source || !pay || !rtpSink || !rtcpSink || !rtcpSource)
        return Failure{step, "GStreamer lacks an RTP element (payloader, udpsink, udpsrc)"};
    std::string error;
    GSocket* socket = OpenSocket(g_inet_address_get_family(host), &error);
    if (socket == nullptr) return Failure{step, "cannot open a UDP socket: " + error};
    sockets_.emplace_back(socket);

    // Timestamps are stamped on arrival: the run's clock for both streams, so RTCP's sender
    // reports tie them together for lip sync.
    g_object_set(source, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME,
                 "max-bytes", guint64(video ? 8000000 : 64000), "block", FALSE, nullptr);
    g_object_set(pay, "pt", video ? kVideoPayloadType : kSoundPayloadType, nullptr);
    if (video && h264) {
        g_object_set(pay, "config-interval", -1, nullptr);  // SPS/PPS before every keyframe
        gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
    } else if (video) {
        gst_util_set_object_arg(G_OBJECT(pay), "picture-id-mode", "15-bit");
    }
    const media::GstPtr<gchar> address = media::Adopt(g_inet_address_to_string(host));
    for (auto [sink, to] : {std::pair{rtpSink, int(port)}, std::pair{rtcpSink, int(port) + 1}}) {
        g_object_set(sink, "socket", socket, "close-socket", FALSE, "host", address.get(), "port",
                     to, "sync", FALSE, "async", FALSE, nullptr);
    }
    g_object_set(rtcpSource, "socket", socket, "close-socket", FALSE, nullptr);

    const std::string n = std::to_string(session);
    const bool linked =
        gst_element_link(source, pay) &&
        gst_element_link_pads(pay, "src", rtpbin, ("send_rtp_sink_" + n).c_str()) &&
        gst_element_link_pads(rtpbin, ("send_rtp_src_" + n).c_str(), rtpSink, "sink") &&
        gst_element_link_pads(rtpbin, ("send_rtcp_src_" + n).c_str(), rtcpSink, "sink") &&
        gst_element_link_pads(rtcpSource, "src", rtpbin, ("recv_rtcp_sink_" + n).c_str());
    if (!linked) return Failure{step, "the RTP elements do not fit together"};
    if (video) {
        // rtpbin turns a server's PLI or FIR into an upstream keyframe event.
        const media::GstPtr<GstPad> out = media::Adopt(gst_element_get_static_pad(pay, "src"));
        gst_pad_add_probe(out.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &RtpSender::OnUpstream,
                          this, nullptr);
    }
    return source;
}

GstPadProbeReturn RtpSender::OnUpstream(GstPad*, GstPadProbeInfo* info, gpointer self) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event != nullptr && gst_event_has_name(event, "GstForceKeyUnit")) {
        auto* sender = static_cast<RtpSender*>(self);
        ++sender->keyframeRequests_;
        sender->keyframeWanted_();
        return GST_PAD_PROBE_DROP;  // answered by the shared encoder, not by this branch
    }
    return GST_PAD_PROBE_OK;
}

// Pictures are stamped on arrival (the sources' do-timestamp); sound keeps the encoder's time,
// counted in samples, on this pipeline's running time.
void RtpSender::PushVideo(GstSample* sample) {
    Push(videoSources_, sample, GST_CLOCK_TIME_NONE);
}

void RtpSender::PushSound(GstSample* sample) {
    const GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer == nullptr) return;
    const GstClockTime now = gst_element_get_current_running_time(pipeline_->get());
    Push(soundSources_, sample, soundTime_.Rebase(GST_BUFFER_PTS(buffer), now));
}

// Each target's appsrc gets the same data, stamped `pts` (none: on arrival).
void RtpSender::Push(const std::vector<GstElement*>& sources, GstSample* sample, GstClockTime pts) {
    GstBuffer* encoded = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (encoded == nullptr || caps == nullptr) return;
    for (GstElement* source : sources) {
        GstBuffer* buffer = gst_buffer_copy(encoded);  // shares the memory
        GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = pts;
        GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
        media::GstPtr<GstCaps> current = media::Adopt(gst_app_src_get_caps(GST_APP_SRC(source)));
        if (!current || !gst_caps_is_equal(current.get(), caps))
            gst_app_src_set_caps(GST_APP_SRC(source), caps);
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);  // takes the buffer
    }
}
