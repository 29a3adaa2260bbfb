#include "engine/StreamRun.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>

#include "capture/CameraPreview.h"
#include "capture/Microphone.h"
#include "engine/ScreenGrabber.h"
#include "platform/Utf8.h"
#include "platform/log/Log.h"
#include "server/Server.h"

namespace {

constexpr const char* kZoomNames[] = {"100 %", "75 %", "50 %", "25 %", "10 %"};

std::string Name(const char16_t* name) {
    return ToUtf8(name);
}

std::string Sentence(const char* missing, const PieceResult& piece) {
    return std::string(" ") + missing + ": cannot " + piece.step + ": " + piece.reason + ".";
}

void LogFailure(const char* piece, const PieceResult& result) {
    if (result.failed())
        LogError("%s: cannot %s: %s", piece, result.step.c_str(), result.reason.c_str());
}

// A device that reported an error after it started: lost for the rest of the run.
template <typename Device>
void MarkLost(PieceResult* piece, const Device* device) {
    if (!piece->ok() || device == nullptr) return;
    const std::string error = device->StreamError();
    if (!error.empty()) *piece = PieceResult::Failed("stream", error);
}

}  // namespace

std::string StatusTextOf(const RunResult& result) {
    if (result.https.failed()) {
        std::string reason = result.https.reason;
        reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
        return "Network error. Cannot start server. " + reason + ".";
    }
    if (!result.listener.ok()) return "Network error. Cannot start server.";
    if (!result.thread.ok()) return "System error. Cannot start capture.";
    std::string text = "OK.";
    if (result.screen.failed()) text += Sentence("No pictures", result.screen);
    if (result.microphone.failed()) text += Sentence("No sound", result.microphone);
    if (result.camera.failed()) text += Sentence("No camera picture", result.camera);
    return text;
}

StreamRun::StreamRun(const StreamSettings& settings) : settings_(settings) {
    settings_.started = 0;
    settings_.server = nullptr;
    settings_.audioSink = nullptr;
}

StreamRun::~StreamRun() {
    Stop();
}

const RunResult& StreamRun::Start() {
    if (started_) return result_;
    started_ = true;
    LogStart();
    grabber_ = std::make_unique<CScreenGrabber>(&settings_);
    result_ = grabber_->result;
    if (settings_.started != 0) {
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

void StreamRun::Stop() {
    if (!grabber_) return;
    grabber_->RequestStop();
    // The engine is destroyed only after its thread has ended. Its sends are bounded, so the
    // first wait normally suffices; should it not, waiting on is the only safe course.
    while (grabber_->WaitForExit(30000) == WAIT_TIMEOUT)
        LogWarning("the capture thread has not ended after 30 s; waiting on");
    grabber_.reset();
    LogInfo("run stopped");
}

RunResult StreamRun::CurrentResult() const {
    RunResult current = result_;
    if (grabber_) {
        MarkLost(&current.microphone, grabber_->microphone.get());
        MarkLost(&current.camera, grabber_->camera.get());
    }
    return current;
}

std::string StreamRun::StatusText() const {
    return StatusTextOf(result_);
}

int StreamRun::BoundPort() const {
    const CServer* server = grabber_ ? grabber_->server : nullptr;
    const int32_t bound = server != nullptr ? server->BoundPort() : 0;
    return bound != 0 ? bound : settings_.port;
}

void StreamRun::LogStart() const {
    const StreamSettings& s = settings_;
    const int zoom = s.zoom >= 0 && s.zoom < 5 ? s.zoom : 0;
    LogInfo(
        "starting a run: port %d on %s, %d pictures a second, zoom %s, quality %d%s%s%s, "
        "token %s, admission every %d ms",
        s.port, s.listen.bindAddress.empty() ? "every address" : s.listen.bindAddress.c_str(),
        static_cast<int>(s.rate), kZoomNames[zoom], static_cast<int>(s.quality),
        s.gray ? ", grey" : "", s.smoothing ? ", smoothing" : "", s.still ? ", still" : "",
        s.listen.token.empty() ? "not set" : "set", s.listen.acceptInterval);
    if (s.audioDevice > 0)
        LogInfo("microphone '%s', %s, echo cancelling %s", Name(s.audioDeviceName).c_str(),
                s.mute ? "muted" : "not muted", s.aec ? "on" : "off");
    if (s.videoDevice > 0) LogInfo("camera '%s'", Name(s.videoDeviceName).c_str());
}

void StreamRun::LogFailures() const {
    LogFailure("listener", result_.listener);
    LogFailure("screen", result_.screen);
    if (result_.screen.failed()) LogError("the run has no pictures");
    if (result_.microphone.failed())
        LogFailure(("microphone '" + Name(settings_.audioDeviceName) + "'").c_str(),
                   result_.microphone);
    if (result_.microphone.failed()) LogError("the run has no sound");
    if (result_.camera.failed())
        LogFailure(("camera '" + Name(settings_.videoDeviceName) + "'").c_str(), result_.camera);
    LogFailure("capture thread", result_.thread);
}
