#include "engine/CaptureLoop.h"

#include <algorithm>
#include <chrono>

#include "engine/ScreenChoice.h"
#include "engine/WaylandScreenSource.h"
#include "engine/X11ScreenSource.h"
#include "platform/log/Log.h"
#include "platform/threads/ThreadName.h"
#include "server/Server.h"
#include "webrtc/WebRtcHub.h"

namespace {

// The screen the configuration asks for (said in the log), or why it cannot be opened.
Expected<std::unique_ptr<ScreenSource>> OpenScreen(ScreenKind kind, const std::string& why) {
    LogInfo("screen: %s (%s)", ScreenKindName(kind), why.c_str());
    if (kind == ScreenKind::Wayland) {
        ScreenCastSettings settings;
        settings.tokenFile = DefaultScreenCastTokenFile();
        auto wayland = WaylandScreenSource::Open(settings);
        if (!wayland) return wayland.error();
        return std::unique_ptr<ScreenSource>(std::move(*wayland));
    }
    auto x11 = X11ScreenSource::Open();
    if (!x11) return x11.error();
    return std::unique_ptr<ScreenSource>(std::move(*x11));
}

// The screen, and the pipeline from it to the listener's pictures; or why there is none.
Expected<std::unique_ptr<PicturePipeline>> BuildPipeline(const RunConfig& config,
                                                         const LiveControls& live, CServer& server,
                                                         ScreenKind kind, const std::string& why) {
    auto source = OpenScreen(kind, why);
    if (!source) return source.error();
    return PicturePipeline::Make(std::move(*source), config.zoom, live, [&server](auto picture) {
        server.BroadcastPicture(std::move(picture));
    });
}

}  // namespace

CaptureLoop::CaptureLoop(const RunConfig& config, const LiveControls& live, CServer& server,
                         WebRtcHub* webrtc)
    : live_(live), server_(server), webrtc_(webrtc) {
    auto arrived = [this] {
        viewerArrived_ = true;
        wake_.Set();
    };
    server_.SetViewerListener(arrived);
    if (webrtc_) webrtc_->SetViewerListener(arrived);
    std::string why;
    screenKind_ = ChosenScreen(config.screen, &why);
    auto built = BuildPipeline(config, live, server, screenKind_, why);
    screen_ = OutcomeOf(built);
    if (built) pipeline_ = std::move(*built);
    if (pipeline_ && webrtc_) {
        pipeline_->SetPlanesSink([webrtc](const PlanarPicture& planes, bool changed) {
            webrtc->PushPicture(planes, changed);
        });
    }
}

int32_t CaptureLoop::Viewers() const {
    return server_.PictureViewers() + (webrtc_ ? webrtc_->Viewers() : 0);
}

CaptureLoop::~CaptureLoop() = default;

void CaptureLoop::AddCamera(std::shared_ptr<const CameraFrames> camera) {
    if (pipeline_) pipeline_->AddCamera(std::move(camera));
}

int32_t CaptureLoop::RequestStop() {
    const int32_t signalled = CThread::RequestStop();
    wake_.Set();
    return signalled;
}

int32_t CaptureLoop::Run() {
    NameThisThread("dc-capture");
    bool streaming = false, arrived = false;
    while (WaitForSlot(streaming, arrived)) {
        // With WebRTC viewers alone, the picture is made for their encoders and not encoded
        // to JPEG (the listener's viewers are counted before they wake the loop).
        if (!live_.still && pipeline_) pipeline_->TakePicture(server_.PictureViewers() > 0);
        // A picture for a newcomer comes on top of the timeline's.
        if (!arrived) schedule_.Advance(FrameScheduler::Clock::now(), live_.rate);
    }
    return 0;
}

bool CaptureLoop::WaitForSlot(bool& streaming, bool& arrived) {
    using Clock = FrameScheduler::Clock;
    for (;;) {
        // Reset before looking, so that a wake-up after the look is not lost.
        wake_.Reset();
        if (StopRequested(0)) return false;
        arrived = viewerArrived_.exchange(false);
        if (Viewers() == 0) {
            streaming = false;  // nobody watches: no picture, no timer, until somebody comes
            wake_.Wait(-1);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (!streaming) {  // the first viewer: the timeline starts now
            schedule_.Restart(now, live_.rate);
            streaming = true;
            arrived = false;
        }
        if (arrived) return true;
        const Clock::duration left = schedule_.Remaining(now, live_.rate);
        if (left <= Clock::duration::zero()) return true;
        // Rounded up: waking early would only mean another wait.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        wake_.Wait(int(std::min<int64_t>(ms, 1000)));
    }
}
