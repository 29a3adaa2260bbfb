#include "engine/ScreenGrabber.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "audio/AudioIn.h"
#include "capture/Capture.h"
#include "capture/VideoCapture.h"
#include "engine/Jpeg.h"
#include "platform/image/HalftoneScaler.h"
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

// A device name of the record (UTF-16, terminated) in UTF-8.
std::string Utf8(const char16_t* name) {
    std::string out;
    for (size_t i = 0; i < kDeviceNameUnits && name[i] != 0; ++i) {
        uint32_t c = name[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < kDeviceNameUnits && name[i + 1] >= 0xDC00 &&
            name[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

CScreenGrabber::CScreenGrabber(StreamSettings* settings) : settings(settings) {
    server = new CServer(settings->port, settings->listen);
    settings->started = server->listening;
    if (!server->listening) return;
    CreateSurfaces(settings->zoom);
    server->SetRunState([this] { return DescribeRun(); });
    AttachMedia();
}

CScreenGrabber::~CScreenGrabber() {
    DetachMedia();
    if (server) {
        server->RequestStop();
        server->Close();
        server->WaitForExit(30000);
        delete server;
        server = nullptr;
    }
    ReleaseSurfaces();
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
    screen_ = ScreenCapture::Open();
    if (!screen_) return;
    screenWidth = screen_->width();
    screenHeight = screen_->height();
    frameWidth = FrameSide(screenWidth, zoom);
    frameHeight = FrameSide(screenHeight, zoom);
    frameBits = static_cast<uint8_t*>(std::malloc(size_t(frameWidth) * frameHeight * 3));
    if (!frameBits) return;
    scaler_ = std::make_unique<HalftoneScaler>(screenWidth, screenHeight, frameWidth, frameHeight);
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
    if (settings->audioDevice > 0) {
        settings->server = server;
        settings->audioSink = new CAudioIn(settings);
        microphoneGraph = new CCapture();
        microphoneGraph->BuildGraph(settings);
        microphoneGraph->StartGraph();
    }
    if (settings->videoDevice > 0) {
        cameraGraph = new CVideoCapture(settings);
        cameraGraph->BuildGraph(kCameraWidth, kCameraHeight, kCameraFramesPerSecond);
        cameraGraph->PlaceWindow(settings->rendererWindow, 0, 0, kCameraWidth, kCameraHeight);
        cameraGraph->StartGraph();
    }
}

void CScreenGrabber::DetachMedia() {
    if (settings->audioDevice > 0) {
        if (microphoneGraph) {
            microphoneGraph->StopGraph();  // no audio block arrives after it
            delete microphoneGraph;
            microphoneGraph = nullptr;
        }
        delete settings->audioSink.load();
        settings->audioSink = nullptr;
    }
    if (settings->videoDevice > 0 && cameraGraph) {
        cameraGraph->StopGraph();
        delete cameraGraph;
        cameraGraph = nullptr;
    }
}
