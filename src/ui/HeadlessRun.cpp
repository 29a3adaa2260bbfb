/*
 * Runs the streaming engine without any Qt widget and lists capture devices for the command line.
 * HeadlessConfig turns the parsed options into a run configuration and resolves device names
 * against the catalogue. RunHeadless blocks the stop signals, builds that configuration and opens
 * the camera's host window when a camera is chosen. It then starts a StreamRun, prints where to
 * reach it and waits in sigwait for SIGINT or SIGTERM. The signals are blocked before the
 * StreamRun exists, so every thread it makes inherits the mask and only the waiting thread takes
 * them.
 */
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

// A device's name as the catalogue lists it; false with a message when none has that name.
bool FindDevice(DeviceKind kind, const std::string& name, const char* what, std::string* found,
                std::string* error) {
    // Names must match exactly. The first equal entry wins, and an empty catalogue always ends in
    // the error message.
    for (const std::string& listed : ListDevices(kind)) {
        if (listed != name) continue;
        *found = DeviceChoiceName(QString::fromStdString(listed));
        return true;
    }
    *error = std::string("no ") + what + " named '" + name + "'; --list-devices shows the names";
    return false;
}

// The camera window's top-left corner on the primary screen.
void CameraCorner(CameraPlace place, int* x, int* y) {
    int cx = 0, cy = 0;
    PrimaryScreenSize(&cx, &cy);
    CameraWindowCorner(place, cx, cy, HostWindow::kWidth, HostWindow::kHeight, x, y);
}

std::string StreamAddress(const StreamRun& run) {
    std::string host = run.config().listen.bindAddress;
    // A browser cannot open an empty or wildcard bind address, so the first local IPv4 address
    // takes its place, or loopback when the host name resolves to nothing.
    if (host.empty() || host == "0.0.0.0") {
        const std::vector<std::string> addresses = LocalHostAddresses();
        host = addresses.empty() ? "127.0.0.1" : addresses.front();
    }
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    const bool https = !run.config().listen.tlsCertificate.empty();
    // The port is the one the listener actually bound, which is not always the configured one.
    return (https ? "https://" : "http://") + host + ":" + std::to_string(run.BoundPort());
}

// What a viewer on another machine opens, as development servers list them.
void PrintViewerUrls(const StreamRun& run) {
    const ListenOptions& listen = run.config().listen;
    const char* scheme = listen.tlsCertificate.empty() ? "http" : "https";
    const std::vector<std::string> urls =
        ViewerUrls(scheme, listen.bindAddress, run.BoundPort(), "/player");
    // When ViewerUrls finds no address on the network, the loopback URL is the only one printed.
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

bool HeadlessConfig(const HeadlessOptions& options, RunConfig* config, std::string* error) {
    *config = DefaultRunConfig();
    RunConfig& c = *config;
    // An option left unset keeps DefaultRunConfig's value. Gray, smoothing and mute are plain
    // flags, so they always overwrite it, and mute is on unless unmute was given.
    c.port = options.port.value_or(c.port);
    c.rate = options.rate.value_or(c.rate);
    c.zoom = options.zoomIndex.value_or(c.zoom);
    c.quality = options.quality.value_or(c.quality);
    c.gray = options.gray;
    c.smoothing = options.smoothing;
    c.mute = !options.unmute;
    // Echo cancellation starts off and is taken from noAec only inside the microphone branch, so
    // it can never be on without a microphone.
    c.aec = false;
    c.listen = ListenOptionsOf(options);
    c.webrtc = WebRtcConfigOf(options);
    if (options.microphone) {
        // The optional is filled first so FindDevice can write the name straight into it. On
        // failure the function returns with config only partly written.
        c.microphone.emplace();
        if (!FindDevice(DeviceKind::Microphone, *options.microphone, "microphone", &c.microphone->name, error))
            return false;
        c.aec = !options.noAec;
    }
    if (options.camera) {
        c.camera.emplace();
        if (!FindDevice(DeviceKind::Camera, *options.camera, "camera", &c.camera->name, error)) return false;
        // With no corner given, the camera window goes top-left.
        c.camera->place = options.corner.value_or(CameraPlace::TopLeft);
    }
    return true;
}

int RunHeadless(const HeadlessOptions& options) {
    // Blocked before the run makes any thread, so a signal that comes early still stops it.
    const sigset_t stopSignals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    RunConfig config;
    std::string error;
    if (!HeadlessConfig(options, &config, &error)) {
        std::fprintf(stderr, "deskcast: %s\n", error.c_str());
        // Exit status 2 means a device name was not found, as opposed to 1 for a failed window or
        // start.
        return 2;
    }
    // This is declared before the run, so it is destroyed after it: the run holds this window's
    // picture handle until it is torn down.
    std::unique_ptr<HostWindow> cameraWindow;
    if (config.camera) {
        int x = 0, y = 0;
        CameraCorner(config.camera->place, &x, &y);
        cameraWindow = HostWindow::Open(x, y, &error);
        if (!cameraWindow) {
            std::fprintf(stderr, "deskcast: cannot make the camera's window: %s\n", error.c_str());
            return 1;
        }
        // The run receives only the picture-window handle, while the HostWindow object stays owned
        // here.
        config.camera->window = cameraWindow->PictureWindow();
    }
    auto run = std::make_unique<StreamRun>(config);
    const RunResult& result = run->Start();
    if (!result.streaming()) {
        std::fprintf(stderr, "deskcast: %s (port %d)\n", run->StatusText().c_str(),
                     static_cast<int>(config.port));
        return 1;
    }
    std::printf("%s\n", StreamAddress(*run).c_str());
    PrintViewerUrls(*run);
    // The flush makes a parent that reads standard output through a pipe see the addresses before
    // the process sits in sigwait.
    std::fflush(stdout);
    std::fprintf(stderr, "deskcast: streaming; Ctrl+C or SIGTERM stops it\n");
    int signal = 0;
    // This blocks until one of the two blocked signals is pending and consumes it, so its default
    // action never ends the process.
    sigwait(&stopSignals, &signal);
    LogInfo("%s received: stopping", signal == SIGINT ? "SIGINT" : "SIGTERM");
    // Streaming stops here, before the camera window is destroyed at scope exit.
    run.reset();
    return 0;
}

int ListDevicesToStdout() {
    // Cameras come first, then microphones. A kind with no devices prints only its heading.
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
