#pragma once
// What a run is started with: plain values fixed at Start, built by the control window or the
// headless mode and handed to the run, which gives each part what it needs through its
// constructor. Copyable; holds no handle the run makes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioFormat.h"
#include "platform/WindowHandle.h"
#include "server/ListenOptions.h"

// The zooms a run offers, in percent of the screen; a run's `zoom` is an index of this table.
inline constexpr std::array<int32_t, 5> kZoomPercents = {100, 75, 50, 25, 10};

// The percent for a zoom index; out-of-range indexes count as 100 %.
constexpr int32_t ZoomPercent(int32_t zoom) {
    return zoom >= 0 && zoom < int32_t(kZoomPercents.size()) ? kZoomPercents[size_t(zoom)] : 100;
}

// The scaled size of one screen dimension (before the picture's multiple-of-64 step).
constexpr int32_t ZoomedSize(int32_t dimension, int32_t zoom) {
    return int32_t(int64_t(dimension) * ZoomPercent(zoom) / 100);
}

// What every run asks of its microphone: 16-bit stereo PCM at 8000 frames per second, in
// blocks of 200 ms.
AudioFormat MicrophoneFormat();
inline constexpr int32_t kMicrophoneBlockFrames = 1600;

struct MicrophoneChoice {
    std::string name;  // as the device list shows it (UTF-8)
    AudioFormat format = MicrophoneFormat();
    int32_t blockBytes = kMicrophoneBlockFrames * 4;
};

// Where the camera's window sits on the screen, 8 pixels from the edges.
enum class CameraPlace { TopLeft, TopRight, BottomLeft, BottomRight, Center };

struct CameraChoice {
    std::string name;  // as the device list shows it (UTF-8)
    CameraPlace place = CameraPlace::TopLeft;
    // The window the preview draws into: made, placed and destroyed by whoever starts the run,
    // and alive until the run has stopped.
    WindowHandle window = 0;
};

// Which display server the pictures come from; Auto: Wayland in a Wayland session, else X11.
enum class ScreenKind { Auto, X11, Wayland };

// Where a copy of the WebRTC media goes as plain RTP (a Janus streaming mountpoint).
struct RtpTarget {
    std::string host;  // numeric address
    uint16_t videoPort = 0;
    uint16_t audioPort = 0;
};

enum class VideoCodec { H264, VP8 };

// The WebRTC side of a run: the WHEP endpoint and the RTP copies.
struct WebRtcConfig {
    bool enabled = true;                  // POST /whep answered
    int32_t bitrateKbps = 2000;           // the video encoders' target
    // For the program and the page, each stun://HOST:PORT or
    // turn://USER:PASSWORD@HOST:PORT[?transport=udp|tcp] (user and password percent-encoded,
    // as webrtcbin takes them). The password is a secret: never logged.
    std::vector<std::string> iceServers;
    std::vector<RtpTarget> rtpTargets;
    VideoCodec rtpCodec = VideoCodec::H264;
};

struct RunConfig {
    int32_t port = 8089;  // 0..32000; 0 lets the system pick
    ListenOptions listen;
    int32_t rate = 5;      // pictures per second, 1..30
    int32_t zoom = 0;      // index of kZoomPercents
    int32_t quality = 75;  // JPEG quality, 0..100
    bool gray = false;
    bool smoothing = false;
    bool still = false;  // no pictures while set
    bool mute = true;    // the microphone's sound is captured but not sent
    bool aec = true;     // echo cancelling of the microphone's sound
    std::optional<MicrophoneChoice> microphone;
    std::optional<CameraChoice> camera;
    ScreenKind screen = ScreenKind::Auto;
    bool cameraInPicture = false;  // the camera drawn into the pictures (always on Wayland)
    WebRtcConfig webrtc;
};

// The configuration of a Start with nothing changed: port 8089, 5 pictures a second at 100 %,
// quality 75, colour, no smoothing, no microphone (muted and echo-cancelled once one is
// chosen), no camera.
RunConfig DefaultRunConfig();

// Whether the engine draws the camera into the pictures instead of a window on the desktop
// showing it: when asked, and always where the pictures come from Wayland, on which a window
// cannot place itself. Auto is resolved as the run resolves it (see ChosenScreen).
bool CameraInPicture(bool asked, ScreenKind screen);

// The top-left corner of a width x height camera window at `place` on a screen of
// screenWidth x screenHeight.
void CameraWindowCorner(CameraPlace place, int screenWidth, int screenHeight, int width, int height,
                        int* x, int* y);
