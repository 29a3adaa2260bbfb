/*
 * Builds, runs and tears down one streaming run. Start makes the WebRTC hub and any RTP copies
 * first, so that the listener can be opened with the /whep endpoint. Only when the listener
 * listens does it build the capture loop, record the loop's sizes, hand the server the run-state
 * callback, attach the microphone and camera, and start the loop's thread. Each piece's outcome
 * goes into result_, which StatusTextOf turns into the status line and LogFailures into log lines.
 * Stop undoes this in order: the loop's thread ends first, then media, server, loop and hub go.
 */
#include "engine/StreamRun.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/AudioIn.h"
#include "capture/CameraFrames.h"
#include "capture/CameraPreview.h"
#include "capture/Microphone.h"
#include "engine/CaptureLoop.h"
#include "engine/ScreenChoice.h"
#include "platform/Expected.h"
#include "platform/log/Log.h"
#include "server/IceServer.h"
#include "server/Server.h"
#include "webrtc/RtpSender.h"
#include "webrtc/WebRtcHub.h"

namespace {

// The camera's picture in its host window on the desktop, or drawn into the pictures.
constexpr int kCameraWidth = 352;
constexpr int kCameraHeight = 288;
constexpr int kCameraFramesPerSecond = 15;

// The leading space lets each sentence be appended straight after "OK.": Sentence("No sound",
// {step "open the device", reason "busy"}) gives " No sound: cannot open the device: busy."
std::string Sentence(const char* missing, const PieceResult& piece) {
    return std::string(" ") + missing + ": cannot " + piece.step + ": " + piece.reason + ".";
}

// Logs nothing unless the piece failed, so pieces that went well, or were never tried, leave no
// error line.
void LogFailure(const char* piece, const PieceResult& result) {
    if (result.failed())
        LogError("%s: cannot %s: %s", piece, result.step.c_str(), result.reason.c_str());
}

// A device that reported an error after it started: lost for the rest of the run.
template <typename Device>
void MarkLost(PieceResult* piece, const Device* device) {
    // Only a piece that started ok can become lost: one that already failed keeps its first
    // reason, and a device that was never made changes nothing. An empty StreamError means the
    // device still streams.
    if (!piece->ok() || device == nullptr) return;
    const std::string error = device->StreamError();
    if (!error.empty()) *piece = PieceResult::Failed("stream", error);
}

}  // namespace

// The checks run in order of weight. An HTTPS failure, a listener failure or a thread failure each
// gives a single error line on its own. Otherwise the line is "OK." followed by one sentence per
// failed piece.
std::string StatusTextOf(const RunResult& result) {
    if (result.https.failed()) {
        std::string reason = result.https.reason;
        // The reason follows a full stop, so its first letter is raised: "certificate not found"
        // becomes "Certificate not found".
        reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
        return "Network error. Cannot start server. " + reason + ".";
    }
    if (!result.listener.ok()) return "Network error. Cannot start server.";
    // The thread's result is set only once the listener listens, so this line reports only a
    // capture thread that could not be made.
    if (!result.thread.ok()) return "System error. Cannot start capture.";
    std::string text = "OK.";
    if (result.screen.failed()) text += Sentence("No pictures", result.screen);
    if (result.microphone.failed()) text += Sentence("No sound", result.microphone);
    if (result.camera.failed()) text += Sentence("No camera picture", result.camera);
    if (result.rtp.failed()) text += Sentence("No RTP copy", result.rtp);
    return text;
}

// live_ is built from config_ and not from the moved-from argument; config_ is declared first, so
// it is already filled when live_ starts.
StreamRun::StreamRun(RunConfig config) : config_(std::move(config)), live_(config_) {}

StreamRun::~StreamRun() {
    Stop();
}

const RunResult& StreamRun::Start() {
    // A second Start builds nothing and returns the first call's result.
    if (started_) return result_;
    started_ = true;
    LogStart();
    if (OpenTheListener()) {
        grabber_ = std::make_unique<CaptureLoop>(config_, live_, *server_, webrtc_.get());
        result_.screen = grabber_->screen();
        // The pipeline is null when the screen could not be opened; the sizes then stay 0 in the
        // state document.
        if (const PicturePipeline* pictures = grabber_->pipeline()) {
            screenWidth_ = pictures->screenWidth(), screenHeight_ = pictures->screenHeight();
            pictureWidth_ = pictures->pictureWidth(), pictureHeight_ = pictures->pictureHeight();
        }
        // Set only after the sizes are stored, because DescribeRun reads them from the server's
        // threads.
        server_->SetRunState([this] { return DescribeRun(); });
        // Media come after the loop, because AttachCamera may hand the camera's frames to
        // grabber_.
        AttachMedia();
        // A capture thread that cannot be made is a failed start, not "OK." without pictures.
        result_.thread = grabber_->Start(THREAD_PRIORITY_NORMAL)
                             ? PieceResult::Ok()
                             : PieceResult::Failed("start the capture thread",
                                                   "the system has no thread to give");
    }
    LogFailures();
    if (result_.streaming())
        LogInfo("run started on port %d: %s", BoundPort(), StatusText().c_str());
    return result_;
}

// The WebRTC sessions, when on: the listener hands them its /whep offers. The hub also runs,
// without the endpoint, for RTP copies alone.
WhepEndpoint StreamRun::MakeWebRtc() {
    const WebRtcConfig& c = config_.webrtc;
    // Neither WebRTC nor RTP targets: no hub, and an empty endpoint.
    if (!c.enabled && c.rtpTargets.empty()) return {};
    for (const std::string& url : c.iceServers) {
        const Expected<IceServer> server = IceServer::Parse(url);
        if (!server)
            LogWarning("ICE server left out: cannot %s: %s", server.error().step.c_str(),
                       server.error().reason.c_str());
    }
    WebRtcHub::Settings settings;
    settings.bitrateKbps = c.bitrateKbps;
    settings.iceServers = c.iceServers;
    settings.bindAddress = config_.listen.bindAddress;
    webrtc_ = std::make_shared<WebRtcHub>(std::move(settings));
    // The copies come after the hub, because the sender's keyframe callback calls into it.
    if (!c.rtpTargets.empty()) MakeRtpCopies();
    // With RTP targets alone the hub runs, but the listener gets no endpoint.
    if (!c.enabled) return {};
    return {webrtc_, c.iceServers};
}

// The RTP copies keep their codec's encoder running; the hub asks it for their keyframes.
void StreamRun::MakeRtpCopies() {
    const WebRtcConfig& c = config_.webrtc;
    RtpSender::Settings settings;
    // Every codec other than H264 is sent as VP8.
    settings.codec = c.rtpCodec == VideoCodec::H264 ? WebRtcCodec::H264 : WebRtcCodec::VP8;
    for (const RtpTarget& target : c.rtpTargets)
        settings.targets.push_back({target.host, target.videoPort, target.audioPort});
    WebRtcHub* hub = webrtc_.get();
    const WebRtcCodec codec = settings.codec;
    auto sender = RtpSender::Open(settings, [hub, codec] { hub->RequestKeyframe(codec); });
    // result_.rtp is set only when there are targets; otherwise it keeps its default.
    result_.rtp = OutcomeOf(sender);
    if (sender) webrtc_->SetRtpSender(std::move(*sender));
}

bool StreamRun::OpenTheListener() {
    // Cleared so that errno, read just after OpenListener, reflects that call alone and no earlier
    // one.
    errno = 0;
    WhepEndpoint whep = MakeWebRtc();
    server_ = OpenListener(config_.port, config_.listen, std::move(whep));
    const int listenError = errno;
    if (!server_->tlsError().empty()) {
        result_.https = PieceResult::Failed("serve HTTPS", server_->tlsError());
        // A TLS failure counts as the listener's failure too, so StatusTextOf reports the network
        // error with the TLS reason.
        result_.listener = result_.https;
        return false;
    }
    // HTTPS is ok only when a certificate was configured; without one the piece keeps its default.
    if (!config_.listen.tlsCertificate.empty()) result_.https = PieceResult::Ok();
    if (!server_->listening()) {
        result_.listener = PieceResult::Failed(
            "open the listener on port " + std::to_string(config_.port),
            listenError != 0 ? std::strerror(listenError) : "the system refused");
        return false;
    }
    result_.listener = PieceResult::Ok();
    return true;
}

void StreamRun::Stop() {
    // server_ is set from Start until the end of Stop, so a Stop before Start, or a second Stop,
    // does nothing.
    if (!server_) return;
    if (grabber_) {
        grabber_->RequestStop();
        // The loop is destroyed only after its thread has ended. Its sends are bounded, so the
        // first wait normally suffices; should it not, waiting on is the only safe course.
        while (grabber_->WaitForExit(30000) == WAIT_TIMEOUT)
            LogWarning("the capture thread has not ended after 30 s; waiting on");
    }
    // Media go only after the capture thread has ended.
    DetachMedia();
    if (webrtc_) webrtc_->SetViewerListener({});
    server_.reset();  // closes every client; the loop's viewer listener goes with it
    grabber_.reset();
    webrtc_.reset();  // every WebRTC session ends (the listener held the other reference)
    LogInfo("run stopped");
}

// The media pieces: each gets its device's name and what it needs from the run.
void StreamRun::AttachMedia() {
    if (config_.microphone) {
        const MicrophoneChoice& choice = *config_.microphone;
        // The sink gets the live mute and echo-cancelling flags by reference, so changes made
        // during the run reach it.
        audioSink_ = std::make_unique<CAudioIn>(server_.get(), live_.mute, live_.aec);
        CAudioIn* sink = audioSink_.get();
        WebRtcHub* webrtc = webrtc_.get();
        const Live<bool>& mute = live_.mute;
        // The callback keeps raw pointers to the sink and hub. DetachMedia resets the microphone
        // before the sink, so no block arrives at a freed sink.
        auto opened = Microphone::Open(
            choice.name, choice.format, size_t(choice.blockBytes),
            [sink, webrtc, &mute](std::span<const uint8_t> block) {
                sink->OnBlock(block);
                // The same cleaned sound to the WebRTC viewers; silence while muted.
                if (webrtc == nullptr || block.size() != size_t(CAudioIn::kBlockBytes)) return;
                // One zero block, shared by every call, stands for the muted sound.
                static const int16_t kSilence[CAudioIn::kFrames] = {};
                webrtc->PushSound(mute ? kSilence : sink->nearBlock);
            });
        result_.microphone = OutcomeOf(opened);
        if (opened) microphone_ = std::make_unique<Microphone>(std::move(*opened));
    }
    if (config_.camera) AttachCamera();
}

void StreamRun::AttachCamera() {
    // Exactly one of cameraFrames_ and camera_ is made: frames drawn into the pictures, or a
    // preview in a desktop window.
    if (CameraInPicture(config_.cameraInPicture, config_.screen)) {
        auto opened = CameraFrames::Open(config_.camera->name, {kCameraWidth, kCameraHeight},
                                         kCameraFramesPerSecond);
        result_.camera = OutcomeOf(opened);
        if (!opened) return;
        cameraFrames_ = std::make_shared<const CameraFrames>(std::move(*opened));
        grabber_->AddCamera(cameraFrames_);  // at the live controls' place
        return;
    }
    auto opened = CameraPreview::Open(config_.camera->name, config_.camera->window,
                                      {kCameraWidth, kCameraHeight}, kCameraFramesPerSecond);
    result_.camera = OutcomeOf(opened);
    if (opened) camera_ = std::make_unique<CameraPreview>(std::move(*opened));
}

void StreamRun::DetachMedia() {
    microphone_.reset();  // no audio block arrives after it
    audioSink_.reset();
    camera_.reset();
    cameraFrames_.reset();  // the pipeline lets its share go with the loop
}

RunState StreamRun::DescribeRun() const {
    RunState run;
    run.running = true;
    run.port = BoundPort();
    run.screenWidth = screenWidth_;
    run.screenHeight = screenHeight_;
    run.pictureWidth = pictureWidth_;
    run.pictureHeight = pictureHeight_;
    run.rate = live_.rate;
    run.quality = live_.quality;
    run.zoomPercent = ZoomPercent(config_.zoom);
    if (config_.microphone) run.microphone = config_.microphone->name;
    if (config_.camera) run.camera = config_.camera->name;
    run.muted = live_.mute;
    run.aec = live_.aec;
    // The work counters and the source kind are filled only while the loop has a pipeline;
    // otherwise they keep RunState's defaults.
    if (grabber_ && grabber_->pipeline()) {
        run.screenSource = ScreenKindName(grabber_->screenKind());
        run.pictures = grabber_->work().pictures;
        run.copiedRows = grabber_->work().copiedRows;
        run.encodedRows = grabber_->work().encodedRows;
    }
    return run;
}

RunResult StreamRun::CurrentResult() const {
    // A copy, so a device lost during the run never changes result_ itself.
    RunResult current = result_;
    MarkLost(&current.microphone, microphone_.get());
    MarkLost(&current.camera, camera_.get());
    // Only one of the two camera objects exists, and MarkLost leaves a piece that is already
    // failed alone, so the camera is marked at most once.
    MarkLost(&current.camera, cameraFrames_.get());
    return current;
}

std::string StreamRun::StatusText() const {
    return StatusTextOf(result_);
}

int StreamRun::BoundPort() const {
    const int32_t bound = server_ ? server_->BoundPort() : 0;
    // For port 0, a listener bound to 54321 gives 54321; with no listener the answer is the asked
    // port, 0.
    return bound != 0 ? bound : config_.port;
}

void StreamRun::LogStart() const {
    const RunConfig& c = config_;
    const LiveControls& l = live_;
    // Only whether the token is set is logged, never the token itself.
    LogInfo(
        "starting a run: port %d on %s, %d pictures a second, zoom %d %%, quality %d%s%s%s, "
        "token %s, admission every %d ms",
        c.port, c.listen.bindAddress.empty() ? "every address" : c.listen.bindAddress.c_str(),
        static_cast<int>(l.rate), static_cast<int>(ZoomPercent(c.zoom)),
        static_cast<int>(l.quality), l.gray ? ", grey" : "", l.smoothing ? ", smoothing" : "",
        l.still ? ", still" : "", c.listen.token.empty() ? "not set" : "set",
        c.listen.acceptInterval);
    if (c.microphone)
        LogInfo("microphone '%s', %s, echo cancelling %s", c.microphone->name.c_str(),
                l.mute ? "muted" : "not muted", l.aec ? "on" : "off");
    if (c.camera)
        LogInfo("camera '%s'%s", c.camera->name.c_str(),
                CameraInPicture(c.cameraInPicture, c.screen) ? ", drawn into the pictures" : "");
    if (c.webrtc.enabled)
        LogInfo("WebRTC on /whep: video at %d kbit/s, %zu ICE server(s)", c.webrtc.bitrateKbps,
                c.webrtc.iceServers.size());
}

void StreamRun::LogFailures() const {
    LogFailure("listener", result_.listener);
    LogFailure("screen", result_.screen);
    if (result_.screen.failed()) LogError("the run has no pictures");
    // Reached only when a microphone was configured, since only then can its piece fail, so the
    // dereference has a value.
    if (result_.microphone.failed())
        LogFailure(("microphone '" + config_.microphone->name + "'").c_str(), result_.microphone);
    if (result_.microphone.failed()) LogError("the run has no sound");
    if (result_.camera.failed())
        LogFailure(("camera '" + config_.camera->name + "'").c_str(), result_.camera);
    LogFailure("capture thread", result_.thread);
    LogFailure("RTP copy", result_.rtp);
}
