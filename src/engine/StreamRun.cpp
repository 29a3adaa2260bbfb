#include "engine/StreamRun.h"

#include <cctype>

#include "capture/Capture.h"
#include "capture/VideoCapture.h"
#include "engine/ScreenGrabber.h"
#include "platform/log/Log.h"
#include "server/Server.h"

namespace {

std::string Sentence(const char* missing, const PieceResult& piece) {
    return std::string(" ") + missing + ": cannot " + piece.step + ": " + piece.reason + ".";
}

void LogFailure(const char* piece, const PieceResult& result) {
    if (result.failed())
        LogError("%s: cannot %s: %s", piece, result.step.c_str(), result.reason.c_str());
}

// A device that reported an error after its graph started: lost for the rest of the run.
void MarkLost(PieceResult* piece, const CBaseCapture* graph) {
    if (!piece->ok() || graph == nullptr) return;
    const std::string error = graph->FirstError();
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

StreamRun::StreamRun(RunConfig config) : config_(std::move(config)), live_(config_) {}

StreamRun::~StreamRun() {
    Stop();
}

const RunResult& StreamRun::Start() {
    if (started_) return result_;
    started_ = true;
    LogStart();
    grabber_ = std::make_unique<CScreenGrabber>(config_, live_);
    result_ = grabber_->result;
    if (result_.listener.ok()) {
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
        MarkLost(&current.microphone, grabber_->microphoneGraph.get());
        MarkLost(&current.camera, grabber_->cameraGraph.get());
    }
    return current;
}

std::string StreamRun::StatusText() const {
    return StatusTextOf(result_);
}

int StreamRun::BoundPort() const {
    const CServer* server = grabber_ ? grabber_->server : nullptr;
    const int32_t bound = server != nullptr ? server->BoundPort() : 0;
    return bound != 0 ? bound : config_.port;
}

void StreamRun::LogStart() const {
    const RunConfig& c = config_;
    const LiveControls& l = live_;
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
    if (c.camera) LogInfo("camera '%s'", c.camera->name.c_str());
}

void StreamRun::LogFailures() const {
    LogFailure("listener", result_.listener);
    LogFailure("screen", result_.screen);
    if (result_.screen.failed()) LogError("the run has no pictures");
    if (result_.microphone.failed())
        LogFailure(("microphone '" + config_.microphone->name + "'").c_str(), result_.microphone);
    if (result_.microphone.failed()) LogError("the run has no sound");
    if (result_.camera.failed())
        LogFailure(("camera '" + config_.camera->name + "'").c_str(), result_.camera);
    LogFailure("capture thread", result_.thread);
}
