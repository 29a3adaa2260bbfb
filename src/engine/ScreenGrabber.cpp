#include "engine/ScreenGrabber.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "audio/AudioIn.h"
#include "capture/Capture.h"
#include "capture/VideoCapture.h"
#include "engine/Jpeg.h"
#include "platform/Utf8.h"
#include "platform/gst/Media.h"
#include "platform/image/HalftoneScaler.h"
#include "platform/log/Log.h"
#include "platform/x11/ScreenCapture.h"
#include "server/Server.h"

namespace {

// The camera's picture in its host window on the desktop.
constexpr int kCameraWidth = 352;
constexpr int kCameraHeight = 288;
constexpr int kCameraFramesPerSecond = 15;

// The picture side for a screen side: the zoomed size cut to a multiple of 64, and at least
// 64 so that every zoom of every screen gives a picture.
int32_t FrameSide(int32_t screenSide, int32_t zoom) {
    if (screenSide <= 0) return 0;
    int32_t side = ZoomedSize(screenSide, zoom) & ~63;
    return side < 64 ? 64 : side;
}

std::string ResultText(HRESULT hr) {
    static const struct {
        HRESULT code;
        const char* meaning;
    } kMeanings[] = {
        {E_FAIL, "the device or the media framework refused"},
        {E_POINTER, "a setting is missing"},
        {E_OUTOFMEMORY, "out of memory"},
        {media::E_NO_FRAMEWORK, "the media framework is not available"},
        {media::E_TYPE_NOT_ACCEPTED, "the device does not offer that format"},
        {media::E_CANNOT_CONNECT, "the pieces of the graph do not fit"},
        {media::E_INVALIDARG, "a value is out of range"},
    };
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    for (const auto& known : kMeanings)
        if (known.code == hr) return std::string(known.meaning) + " (" + code + ")";
    return std::string("result ") + code;
}

// Why a graph did not build or start: what its elements said, else what its last call answered.
PieceResult GraphFailure(const CBaseCapture& graph, const char* device) {
    const std::string step = graph.failedStep != nullptr ? graph.failedStep : "build the graph";
    std::string reason = graph.FirstError();
    if (reason.empty() && Succeeded(graph.lastResult) && step.rfind("find the ", 0) == 0)
        reason = std::string("no ") + device + " of that name is connected";
    if (reason.empty()) reason = ResultText(graph.lastResult);
    return PieceResult::Failed(step, reason);
}

// A device name of the record (UTF-16, terminated) in UTF-8.
std::string Utf8(const char16_t* name) {
    return ToUtf8(std::u16string_view(name, std::char_traits<char16_t>::length(name)));
}

}  // namespace

CScreenGrabber::CScreenGrabber(StreamSettings* settings) : settings(settings) {
    errno = 0;
    server = new CServer(settings->port, settings->listen);
    const int listenError = errno;
    settings->started = server->listening;
    if (!server->listening) {
        result.listener = PieceResult::Failed(
            "open the listener on port " + std::to_string(settings->port),
            listenError != 0 ? std::strerror(listenError) : "the system refused");
        return;
    }
    result.listener = PieceResult::Ok();
    CreateSurfaces(settings->zoom);
    server->SetRunState([this] { return DescribeRun(); });
    AttachMedia();
}

CScreenGrabber::~CScreenGrabber() {
    DetachMedia();
    CloseListener();
    ReleaseSurfaces();
}

void CScreenGrabber::CloseListener() {
    if (!server) return;
    server->RequestStop();
    server->Close();
    // The listener is destroyed only once its thread has ended, however long that takes.
    while (server->WaitForExit(30000) == WAIT_TIMEOUT)
        LogWarning("the listener's thread has not ended after 30 s; waiting on");
    delete server;
    server = nullptr;
}

int32_t CScreenGrabber::Run() {
    while (!StopRequested(1000 / std::max<int32_t>(1, settings->rate))) {
        if (settings->still) continue;
        if (!GrabScreen()) continue;
        DrawCursor();
        if (!ScaleFrame()) continue;
        SendFrame();
    }
    return 0;
}

RunState CScreenGrabber::DescribeRun() const {
    static const int32_t kZoomPercents[] = {100, 75, 50, 25, 10};
    RunState run;
    run.running = true;
    run.port = server != nullptr ? server->BoundPort() : settings->port;
    run.screenWidth = screenWidth;
    run.screenHeight = screenHeight;
    run.pictureWidth = frameWidth;
    run.pictureHeight = frameHeight;
    run.rate = settings->rate;
    run.quality = settings->quality;
    run.zoomPercent = kZoomPercents[std::clamp<int32_t>(settings->zoom, 0, 4)];
    if (settings->audioDevice > 0) run.microphone = Utf8(settings->audioDeviceName);
    if (settings->videoDevice > 0) run.camera = Utf8(settings->videoDeviceName);
    run.muted = settings->mute != 0;
    run.aec = settings->aec != 0;
    return run;
}

void CScreenGrabber::CreateSurfaces(int32_t zoom) {
    std::string failure;
    screen_ = ScreenCapture::Open(nullptr, &failure);
    if (!screen_) {
        result.screen = PieceResult::Failed("open the screen", failure);
        return;
    }
    screenWidth = screen_->width();
    screenHeight = screen_->height();
    frameWidth = FrameSide(screenWidth, zoom);
    frameHeight = FrameSide(screenHeight, zoom);
    frameBits = static_cast<uint8_t*>(std::malloc(size_t(frameWidth) * frameHeight * 3));
    if (!frameBits) {
        result.screen = PieceResult::Failed("make the picture buffer", "out of memory");
        return;
    }
    scaler_ = std::make_unique<HalftoneScaler>(screenWidth, screenHeight, frameWidth, frameHeight);
    result.screen = PieceResult::Ok();
}

bool CScreenGrabber::GrabScreen() { return screen_ && screen_->Grab(); }

void CScreenGrabber::DrawCursor() {
    if (screen_) screen_->DrawCursor();
}

bool CScreenGrabber::ScaleFrame() {
    if (!screen_ || !scaler_ || !frameBits) return false;
    scaler_->Scale(screen_->pixels(), screen_->stride(), frameBits);
    return true;
}

void CScreenGrabber::ReleaseSurfaces() {
    scaler_.reset();
    screen_.reset();
    std::free(frameBits);
    frameBits = nullptr;
}

void CScreenGrabber::SendFrame() {
    std::unique_ptr<CJpeg> jpeg(new (std::nothrow) CJpeg);
    if (!jpeg) return;  // no memory for an encoder: this picture is dropped
    jpeg->quality = settings->quality;
    jpeg->gray = settings->gray;
    jpeg->smoothing = settings->smoothing;
    jpeg->Encode(frameBits, frameWidth, frameHeight);
    // A failed encode leaves no data; such a picture is not sent at all.
    if (server && jpeg->data) server->Broadcast(Image, jpeg->data, static_cast<int32_t>(jpeg->length));
}

void CScreenGrabber::AttachMedia() {
    if (settings->audioDevice > 0) AttachMicrophone();
    if (settings->videoDevice > 0) AttachCamera();
}

void CScreenGrabber::AttachMicrophone() {
    settings->server = server;
    audioSink_ = std::make_unique<CAudioIn>(settings);
    settings->audioSink = audioSink_.get();
    microphoneGraph = new CCapture();
    const bool running = microphoneGraph->BuildGraph(settings) && microphoneGraph->StartGraph();
    result.microphone = running ? PieceResult::Ok() : GraphFailure(*microphoneGraph, "microphone");
}

void CScreenGrabber::AttachCamera() {
    cameraGraph = new CVideoCapture(settings);
    bool running = cameraGraph->BuildGraph(kCameraWidth, kCameraHeight, kCameraFramesPerSecond);
    cameraGraph->PlaceWindow(settings->rendererWindow, 0, 0, kCameraWidth, kCameraHeight);
    running = cameraGraph->StartGraph() && running;
    result.camera = running ? PieceResult::Ok() : GraphFailure(*cameraGraph, "camera");
}

void CScreenGrabber::DetachMedia() {
    if (settings->audioDevice > 0) {
        if (microphoneGraph) {
            microphoneGraph->StopGraph();  // no audio block arrives after it
            delete microphoneGraph;
            microphoneGraph = nullptr;
        }
        settings->audioSink = nullptr;
        audioSink_.reset();
    }
    if (settings->videoDevice > 0 && cameraGraph) {
        cameraGraph->StopGraph();
        delete cameraGraph;
        cameraGraph = nullptr;
    }
}
