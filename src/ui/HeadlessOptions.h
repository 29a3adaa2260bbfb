#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/RunConfig.h"
#include "server/ListenOptions.h"

// The program's command line. Without arguments the program opens its window; the options
// below start a run without it, as the Start button would with the window's design values.
struct HeadlessOptions {
    enum class Mode { Window, Headless, ListDevices, Help };

    Mode mode = Mode::Window;
    std::optional<int> port;       // 0..32000
    std::optional<int> rate;       // 1..30 pictures per second
    std::optional<int> zoomIndex;  // index of kZoomPercents
    std::optional<int> quality;    // 0..100
    bool gray = false;
    bool smoothing = false;
    bool unmute = false;
    bool noAec = false;
    std::optional<std::string> microphone;  // a name as --list-devices prints it (UTF-8)
    std::optional<std::string> camera;
    std::optional<CameraPlace> corner;
    bool cameraInPicture = false;  // taken by the window as well
    std::optional<ScreenKind> screen;  // taken by the window as well

    // Options of the listener and of the messages; taken by the window as well.
    std::optional<std::string> bind;   // a numeric local address
    std::optional<std::string> token;  // the secret every request must carry
    std::optional<int> acceptInterval;  // 0..1000 ms between admissions
    std::optional<std::string> tlsCertificate;  // PEM files for HTTPS: both or neither
    std::optional<std::string> tlsKey;
    bool verbose = false;
    bool quiet = false;

    // WebRTC: the WHEP endpoint and the RTP copies; taken by the window as well.
    bool noWebRtc = false;
    std::optional<int> webrtcBitrate;     // 100..20000 kbit/s
    std::vector<std::string> iceServers;  // as WebRtcConfig holds them (see WebRtcOptionValues.h)
    std::vector<RtpTarget> rtpTargets;
    std::optional<VideoCodec> rtpCodec;  // only with an RTP target
};

// Parses the arguments after the program name. False with a one-line message in `error` for an
// unknown option, a missing or bad value, or a run option without --headless.
bool ParseHeadlessOptions(const std::vector<std::string>& args, HeadlessOptions* options,
                          std::string* error);

// The text that --help prints.
std::string HeadlessUsage();

// The listener's options from the command line; the token from DESKCAST_TOKEN when --token is
// not given.
ListenOptions ListenOptionsOf(const HeadlessOptions& options);

// The defaults with what the command line sets for the window as well as a headless run: the
// listener's options, the screen, the camera drawn into the pictures, the WebRTC settings.
RunConfig CommandLineConfig(const HeadlessOptions& options);
// The WebRTC settings from the command line, the defaults where an option is not given.
WebRtcConfig WebRtcConfigOf(const HeadlessOptions& options);
