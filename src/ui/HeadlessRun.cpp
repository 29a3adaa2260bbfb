#include "ui/HeadlessRun.h"

#include <pthread.h>
#include <signal.h>

#include <QString>
#include <cstdio>
#include <memory>
#include <vector>

#include "capture/DeviceList.h"
#include "engine/StreamRun.h"
#include "platform/log/Log.h"
#include "platform/net/ViewerAddresses.h"
#include "platform/x11/HostWindow.h"
#include "platform/x11/ScreenCapture.h"
#include "ui/DeviceName.h"
#include "ui/HostAddresses.h"

namespace {

// The window's design values: 5 pictures a second at 100 %, quality 75, port 8089, muted.
constexpr int kDesignPort = 8089;
constexpr int kDesignRate = 5;
constexpr int kDesignQuality = 75;

// A device's index in the window's list: its place in the catalogue behind "(none)".
bool FindDevice(DeviceKind kind, const std::string& name, const char* what, int32_t* index,
                char16_t (&field)[kDeviceNameUnits], std::string* error) {
    const std::vector<std::string> names = ListDevices(kind);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] != name) continue;
        *index = static_cast<int32_t>(i) + 1;
        CopyDeviceName(QString::fromStdString(names[i]), field);
        return true;
    }
    *error = std::string("no ") + what + " named '" + name + "'; --list-devices shows the names";
    return false;
}

// The camera window's top-left corner, placed as the window's Renderer buttons place it.
void CameraCorner(HeadlessOptions::Corner corner, int* x, int* y) {
    int cx = 0, cy = 0;
    PrimaryScreenSize(&cx, &cy);
    const int w = HostWindow::kWidth, h = HostWindow::kHeight;
    switch (corner) {
        case HeadlessOptions::TopRight:
            *x = cx - (w + 8), *y = 8;
            break;
        case HeadlessOptions::BottomLeft:
            *x = 8, *y = cy - (h + 8);
            break;
        case HeadlessOptions::BottomRight:
            *x = cx - (w + 8), *y = cy - (h + 8);
            break;
        case HeadlessOptions::Center:
            *x = (cx - w) / 2, *y = (cy - h) / 2;
            break;
        default:
            *x = 8, *y = 8;
            break;
    }
}

std::string StreamAddress(const StreamRun& run) {
    std::string host = run.settings().listen.bindAddress;
    if (host.empty() || host == "0.0.0.0") {
        const std::vector<std::string> addresses = LocalHostAddresses();
        host = addresses.empty() ? "127.0.0.1" : addresses.front();
    }
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    const bool https = !run.settings().listen.tlsCertificate.empty();
    return (https ? "https://" : "http://") + host + ":" + std::to_string(run.BoundPort());
}

// What a viewer on another machine opens, as development servers list them.
void PrintViewerUrls(const StreamRun& run) {
    const ListenOptions& listen = run.settings().listen;
    const char* scheme = listen.tlsCertificate.empty() ? "http" : "https";
    const std::vector<std::string> urls =
        ViewerUrls(scheme, listen.bindAddress, run.BoundPort(), "/player");
    if (urls.empty()) {
        std::printf("No network address: only this machine can watch, at %s://127.0.0.1:%d/player\n",
                    scheme, static_cast<int>(run.BoundPort()));
        return;
    }
    std::printf("Viewers open the player at:\n");
    for (const std::string& url : urls) std::printf("  %s\n", url.c_str());
}

// SIGINT and SIGTERM are blocked in every thread (threads made later inherit the mask) and
// taken by sigwait: no handler runs in the middle of the run's threads.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

bool HeadlessSettings(const HeadlessOptions& options, const AudioFormat* format, StreamSettings* s,
                      std::string* error) {
    *s = StreamSettings{};
    s->port = options.port.value_or(kDesignPort);
    s->rate = options.rate.value_or(kDesignRate);
    s->zoom = options.zoomIndex.value_or(0);
    s->quality = options.quality.value_or(kDesignQuality);
    s->gray = options.gray ? 1 : 0;
    s->smoothing = options.smoothing ? 1 : 0;
    s->mute = options.unmute ? 0 : 1;
    s->listen = ListenOptionsOf(options);
    if (options.microphone) {
        int32_t index = 0;
        if (!FindDevice(DeviceKind::Microphone, *options.microphone, "microphone", &index,
                        s->audioDeviceName, error))
            return false;
        s->audioDevice = index;
        s->waveFormat = format;
        s->audioBlockBytes = format->FrameBytes() * kAudioBlockFrames;
        s->aec = options.noAec ? 0 : 1;
    }
    if (options.camera) {
        int32_t index = 0;
        if (!FindDevice(DeviceKind::Camera, *options.camera, "camera", &index, s->videoDeviceName,
                        error))
            return false;
        s->videoDevice = index;
    }
    return true;
}

int RunHeadless(const HeadlessOptions& options) {
    // Blocked before the run makes any thread, so a signal that comes early still stops it.
    const sigset_t stopSignals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const AudioFormat format = MicrophoneFormat();
    StreamSettings settings;
    std::string error;
    if (!HeadlessSettings(options, &format, &settings, &error)) {
        std::fprintf(stderr, "deskcast: %s\n", error.c_str());
        return 2;
    }
    std::unique_ptr<HostWindow> cameraWindow;
    if (settings.videoDevice > 0) {
        int x = 0, y = 0;
        CameraCorner(options.corner.value_or(HeadlessOptions::TopLeft), &x, &y);
        cameraWindow = HostWindow::Open(x, y, &error);
        if (!cameraWindow) {
            std::fprintf(stderr, "deskcast: cannot make the camera's window: %s\n", error.c_str());
            return 1;
        }
        settings.rendererWindow = cameraWindow->PictureWindow();
    }
    auto run = std::make_unique<StreamRun>(settings);
    const RunResult& result = run->Start();
    if (!result.streaming()) {
        std::fprintf(stderr, "deskcast: %s (port %d)\n", run->StatusText().c_str(),
                     static_cast<int>(settings.port));
        return 1;
    }
    std::printf("%s\n", StreamAddress(*run).c_str());
    PrintViewerUrls(*run);
    std::fflush(stdout);
    std::fprintf(stderr, "deskcast: streaming; Ctrl+C or SIGTERM stops it\n");
    int signal = 0;
    sigwait(&stopSignals, &signal);
    LogInfo("%s received: stopping", signal == SIGINT ? "SIGINT" : "SIGTERM");
    run.reset();
    return 0;
}

int ListDevicesToStdout() {
    const struct {
        const char* heading;
        DeviceKind kind;
    } kinds[] = {{"Cameras:", DeviceKind::Camera}, {"Microphones:", DeviceKind::Microphone}};
    for (const auto& kind : kinds) {
        std::printf("%s\n", kind.heading);
        for (const std::string& name : ListDevices(kind.kind)) std::printf("  %s\n", name.c_str());
    }
    return 0;
}
