#include "ui/HeadlessOptions.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include <arpa/inet.h>

#include "ui/WebRtcOptionValues.h"

namespace {

using Options = HeadlessOptions;

// A whole decimal number within [minimum, maximum]; no sign, no spaces, no trailing text.
std::optional<int> ParseNumber(const std::string& text, int minimum, int maximum) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text[0] == '-') {
        return std::nullopt;
    }
    if (value < minimum || value > maximum) return std::nullopt;
    return value;
}

std::optional<int> ParseZoom(std::string text) {
    if (!text.empty() && text.back() == '%') text.pop_back();
    for (size_t i = 0; i < kZoomPercents.size(); ++i) {
        if (text == std::to_string(kZoomPercents[i])) return static_cast<int>(i);
    }
    return std::nullopt;
}

// A numeric IPv4 or IPv6 address; names are not looked up, so the address is the one meant.
std::optional<std::string> ParseAddress(const std::string& text) {
    unsigned char buffer[16];
    if (inet_pton(AF_INET, text.c_str(), buffer) == 1) return text;
    if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) return text;
    return std::nullopt;
}

std::optional<CameraPlace> ParseCorner(const std::string& text) {
    static const std::map<std::string, CameraPlace> kCorners = {
        {"top-left", CameraPlace::TopLeft},       {"top-right", CameraPlace::TopRight},
        {"bottom-left", CameraPlace::BottomLeft}, {"bottom-right", CameraPlace::BottomRight},
        {"center", CameraPlace::Center},
    };
    auto found = kCorners.find(text);
    if (found == kCorners.end()) return std::nullopt;
    return found->second;
}

std::optional<ScreenKind> ParseScreen(const std::string& text) {
    static const std::map<std::string, ScreenKind> kScreens = {
        {"auto", ScreenKind::Auto}, {"x11", ScreenKind::X11}, {"wayland", ScreenKind::Wayland}};
    auto found = kScreens.find(text);
    if (found == kScreens.end()) return std::nullopt;
    return found->second;
}

// An option that takes a value: stores it and answers whether the value was good.
using ValueSetter = std::function<bool(Options*, const std::string&)>;

const std::map<std::string, std::pair<ValueSetter, const char*>>& ValueOptions() {
    static const std::map<std::string, std::pair<ValueSetter, const char*>> kOptions = {
        {"--port",
         {[](Options* o, const std::string& v) { return bool(o->port = ParseNumber(v, 0, 32000)); },
          "a number from 0 to 32000"}},
        {"--rate",
         {[](Options* o, const std::string& v) { return bool(o->rate = ParseNumber(v, 1, 30)); },
          "a number from 1 to 30"}},
        {"--zoom",
         {[](Options* o, const std::string& v) { return bool(o->zoomIndex = ParseZoom(v)); },
          "100, 75, 50, 25 or 10"}},
        {"--quality",
         {[](Options* o, const std::string& v) {
              return bool(o->quality = ParseNumber(v, 0, 100));
          },
          "a number from 0 to 100"}},
        {"--microphone",
         {[](Options* o, const std::string& v) { return !(o->microphone = v)->empty(); },
          "a microphone's name as --list-devices prints it"}},
        {"--camera",
         {[](Options* o, const std::string& v) { return !(o->camera = v)->empty(); },
          "a camera's name as --list-devices prints it"}},
        {"--corner",
         {[](Options* o, const std::string& v) { return bool(o->corner = ParseCorner(v)); },
          "top-left, top-right, bottom-left, bottom-right or center"}},
        {"--screen",
         {[](Options* o, const std::string& v) { return bool(o->screen = ParseScreen(v)); },
          "auto, x11 or wayland"}},
        {"--bind",
         {[](Options* o, const std::string& v) { return bool(o->bind = ParseAddress(v)); },
          "a numeric local address such as 127.0.0.1"}},
        {"--token",
         {[](Options* o, const std::string& v) { return !(o->token = v)->empty(); },
          "a secret of at least one character"}},
        {"--tls-cert",
         {[](Options* o, const std::string& v) { return !(o->tlsCertificate = v)->empty(); },
          "the PEM file of the server's certificate (with its chain)"}},
        {"--tls-key",
         {[](Options* o, const std::string& v) { return !(o->tlsKey = v)->empty(); },
          "the PEM file of the certificate's private key"}},
        {"--accept-interval",
         {[](Options* o, const std::string& v) {
              return bool(o->acceptInterval = ParseNumber(v, 0, 1000));
          },
          "a number of milliseconds from 0 to 1000"}},
    };
    return kOptions;
}

const std::map<std::string, bool Options::*>& FlagOptions() {
    static const std::map<std::string, bool Options::*> kFlags = {
        {"--gray", &Options::gray},
        {"--smoothing", &Options::smoothing},
        {"--unmute", &Options::unmute},
        {"--no-aec", &Options::noAec},
    };
    return kFlags;
}

// A WebRTC option's value: taken, or refused with the reason (empty when taken). The lists
// grow with each repetition of their option.
using CheckedSetter = std::function<std::string(Options*, const std::string&)>;

template <typename T, typename Store>
std::string Take(Expected<T> parsed, Store store) {
    if (!parsed) return parsed.error().reason;
    store(std::move(*parsed));
    return {};
}

const std::map<std::string, std::pair<CheckedSetter, const char*>>& WebRtcOptions() {
    static const std::map<std::string, std::pair<CheckedSetter, const char*>> kOptions = {
        {"--webrtc-bitrate",
         {[](Options* o, const std::string& v) {
              return (o->webrtcBitrate = ParseNumber(v, 100, 20000)) ? std::string()
                                                                     : std::string("out of range");
          },
          "a number of kbit/s from 100 to 20000"}},
        {"--ice-server",
         {[](Options* o, const std::string& v) {
              return Take(ParseIceServer(v),
                          [o](std::string url) { o->iceServers.push_back(url); });
          },
          "stun:HOST[:PORT] or turn://USER:PASSWORD@HOST[:PORT][?transport=udp|tcp]"}},
        {"--rtp-out",
         {[](Options* o, const std::string& v) {
              return Take(ParseRtpTarget(v), [o](RtpTarget t) { o->rtpTargets.push_back(t); });
          },
          "NUMERIC-HOST:VIDEOPORT:AUDIOPORT, e.g. 127.0.0.1:5004:5006"}},
        {"--rtp-codec",
         {[](Options* o, const std::string& v) {
              return Take(ParseVideoCodec(v), [o](VideoCodec c) { o->rtpCodec = c; });
          },
          "h264 or vp8"}},
    };
    return kOptions;
}

// Options that the window takes as well as a headless run.
bool IsWindowOption(const std::string& name) {
    return name == "--screen" || name == "--bind" || name == "--token" || name == "--tls-cert" ||
           name == "--tls-key" || name == "--accept-interval" || name == "--verbose" ||
           name == "--quiet" || WebRtcOptions().count(name);
}

// Flags that the window takes as well as a headless run.
const std::map<std::string, bool Options::*>& WindowFlags() {
    static const std::map<std::string, bool Options::*> kFlags = {
        {"--verbose", &Options::verbose},
        {"--quiet", &Options::quiet},
        {"--camera-in-picture", &Options::cameraInPicture},
        {"--no-webrtc", &Options::noWebRtc},
    };
    return kFlags;
}

// Without --ice-server, the servers of DESKCAST_ICE_SERVERS (separated by white space), which
// keeps a TURN password out of the process list. False with the message for a bad one.
bool IceServersFromEnvironment(Options* options, std::string* error) {
    const char* servers = std::getenv("DESKCAST_ICE_SERVERS");
    if (servers == nullptr || !options->iceServers.empty()) return true;
    std::istringstream words(servers);
    for (std::string url; words >> url;) {
        const std::string why = Take(
            ParseIceServer(url), [options](std::string u) { options->iceServers.push_back(u); });
        if (!why.empty()) {
            *error = "bad server '" + MaskUrlPassword(url) + "' in DESKCAST_ICE_SERVERS: " + why;
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseHeadlessOptions(const std::vector<std::string>& args, HeadlessOptions* options,
                          std::string* error) {
    *options = HeadlessOptions{};
    bool headless = false, list = false, help = false, runOption = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        const size_t equals = name.find('=');
        const bool inlineValue = name.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inlineValue) {
            value = name.substr(equals + 1);
            name.resize(equals);
            if (!ValueOptions().count(name) && !WebRtcOptions().count(name)) {
                const bool known = FlagOptions().count(name) || WindowFlags().count(name) ||
                                   name == "--help" || name == "--headless" ||
                                   name == "--list-devices";
                *error = known ? name + " takes no value"
                               : "unknown option '" + MaskUrlPassword(args[i]) + "'";
                return false;
            }
        }
        if (name == "--help" || name == "-h") {
            help = true;
        } else if (name == "--headless") {
            headless = true;
        } else if (name == "--list-devices") {
            list = true;
        } else if (auto windowFlag = WindowFlags().find(name); windowFlag != WindowFlags().end()) {
            options->*(windowFlag->second) = true;
        } else if (auto flag = FlagOptions().find(name); flag != FlagOptions().end()) {
            options->*(flag->second) = true;
            runOption = true;
        } else if (auto option = ValueOptions().find(name); option != ValueOptions().end()) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    *error = name + " needs a value: " + option->second.second;
                    return false;
                }
                value = args[++i];
            }
            if (!option->second.first(options, value)) {
                *error =
                    "bad value '" + value + "' for " + name + ": expected " + option->second.second;
                return false;
            }
            runOption = runOption || !IsWindowOption(name);
        } else if (auto checked = WebRtcOptions().find(name); checked != WebRtcOptions().end()) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    *error = name + " needs a value: " + checked->second.second;
                    return false;
                }
                value = args[++i];
            }
            if (const std::string why = checked->second.first(options, value); !why.empty()) {
                // The value may hold a TURN server's password: never shown.
                *error = "bad value '" + MaskUrlPassword(value) + "' for " + name + ": " + why +
                         " (expected " + checked->second.second + ")";
                return false;
            }
        } else {
            *error = "unknown option '" + MaskUrlPassword(args[i]) + "'";
            return false;
        }
    }
    if (!IceServersFromEnvironment(options, error)) return false;
    if (options->tlsCertificate.has_value() != options->tlsKey.has_value()) {
        *error = options->tlsCertificate
                     ? "--tls-cert needs --tls-key: the certificate's private key"
                     : "--tls-key needs --tls-cert: the certificate it belongs to";
        return false;
    }
    if (options->rtpCodec && options->rtpTargets.empty()) {
        *error = "--rtp-codec needs --rtp-out: the codec of the RTP copies";
        return false;
    }
    if (options->verbose && options->quiet) {
        *error = "--verbose and --quiet exclude each other";
        return false;
    }
    if (help) {
        options->mode = HeadlessOptions::Mode::Help;
    } else if (list) {
        if (headless || runOption) {
            *error = "--list-devices takes no other option";
            return false;
        }
        options->mode = HeadlessOptions::Mode::ListDevices;
    } else if (headless) {
        options->mode = HeadlessOptions::Mode::Headless;
    } else if (runOption) {
        *error =
            "the run options need --headless (the window takes only --screen, "
            "--camera-in-picture, --bind, --token, --tls-cert, --tls-key, --accept-interval, "
            "--verbose, --quiet and the WebRTC options)";
        return false;
    }
    return true;
}

RunConfig CommandLineConfig(const HeadlessOptions& options) {
    RunConfig config = DefaultRunConfig();
    config.listen = ListenOptionsOf(options);
    config.screen = options.screen.value_or(ScreenKind::Auto);
    config.cameraInPicture = options.cameraInPicture;
    config.webrtc = WebRtcConfigOf(options);
    return config;
}

ListenOptions ListenOptionsOf(const HeadlessOptions& options) {
    ListenOptions listen;
    if (options.bind) listen.bindAddress = *options.bind;
    if (options.token) {
        listen.token = *options.token;
    } else if (const char* token = std::getenv("DESKCAST_TOKEN"); token != nullptr) {
        listen.token = token;
    }
    if (options.acceptInterval) listen.acceptInterval = *options.acceptInterval;
    listen.tlsCertificate = options.tlsCertificate.value_or("");
    listen.tlsKey = options.tlsKey.value_or("");
    return listen;
}

WebRtcConfig WebRtcConfigOf(const HeadlessOptions& options) {
    WebRtcConfig webrtc = DefaultRunConfig().webrtc;
    webrtc.enabled = !options.noWebRtc;
    webrtc.bitrateKbps = options.webrtcBitrate.value_or(webrtc.bitrateKbps);
    webrtc.iceServers = options.iceServers;
    webrtc.rtpTargets = options.rtpTargets;
    webrtc.rtpCodec = options.rtpCodec.value_or(webrtc.rtpCodec);
    return webrtc;
}

namespace {

// The usage text with the defaults of DefaultRunConfig filled in: {port}, {rate}, {zoom},
// {quality}, {bitrate}.
std::string FillDefaults(std::string text) {
    const RunConfig defaults = DefaultRunConfig();
    const std::pair<const char*, int> fields[] = {{"{port}", defaults.port},
                                                  {"{rate}", defaults.rate},
                                                  {"{zoom}", ZoomPercent(defaults.zoom)},
                                                  {"{quality}", defaults.quality},
                                                  {"{bitrate}", defaults.webrtc.bitrateKbps}};
    for (const auto& [field, value] : fields) {
        for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at))
            text.replace(at, std::strlen(field), std::to_string(value));
    }
    return text;
}

}  // namespace

std::string HeadlessUsage() {
    return FillDefaults(R"(Usage: deskcast                      open the control window
       deskcast --headless [OPTIONS]   stream without the window until SIGINT or SIGTERM
       deskcast --list-devices         print the cameras and microphones
       deskcast --help                 print this text

Deskcast streams the primary X screen or a Wayland desktop's monitor (with the mouse cursor,
and the microphone's sound when one is chosen) over HTTP (or HTTPS). At the printed address: /player plays pictures and sound in a browser,
/video gives the pictures alone and /audio the sound alone (for players such as mpv or VLC),
/snapshot.jpg one picture, /state the run as JSON, and / the original multipart stream of JPEG
pictures and mu-law sound parts. The X display is the one in $DISPLAY; on Wayland the
desktop's share dialog asks which monitor to share the first time (the permission is kept in
$XDG_STATE_HOME/deskcast/screencast-token; delete the file to be asked again).

A headless run starts as the window's Start button does with the window's settings
(port {port}, {rate} pictures a second, zoom {zoom} %, quality {quality}, colour, no smoothing, no microphone,
no camera; with a microphone, muted and echo-cancelled), changed by these options:
  --port N          TCP port, 0 to 32000 (default {port})
  --rate N          pictures per second, 1 to 30 (default {rate})
  --zoom Z          picture size: 100, 75, 50, 25 or 10 percent of the screen (default {zoom})
  --quality N       JPEG quality, 0 to 100 (default {quality})
  --gray            grey-scale pictures
  --smoothing       encoder smoothing
  --microphone NAME stream this microphone's sound (muted unless --unmute)
  --unmute          send the microphone's sound
  --no-aec          no echo cancelling of the microphone's sound
  --camera NAME     show this camera's picture in a window on the screen, so it is streamed
  --corner WHERE    the camera window's place: top-left (default), top-right, bottom-left,
                    bottom-right or center
The screen, the camera, the listener and the messages, for the window too:
  --screen KIND     auto (default), x11 or wayland: auto takes Wayland when XDG_SESSION_TYPE
                    is wayland or WAYLAND_DISPLAY is set, and X11 otherwise
  --camera-in-picture  draw the camera into the pictures at its corner instead of showing
                    it in a window on the screen (on Wayland it is always drawn in)
  --bind ADDRESS    listen on this numeric local address only (e.g. 127.0.0.1); default:
                    every local IPv4 address
  --token SECRET    every request must carry the secret, as ?token=SECRET or as the password
                    of HTTP Basic authentication; others are answered 401 (the environment
                    variable DESKCAST_TOKEN is read when the option is not given, which keeps
                    the secret out of the process list)
  --tls-cert FILE, --tls-key FILE
                    serve HTTPS instead of HTTP on the port (both are needed): the server's
                    certificate (with its chain) and its private key, PEM files; the token
                    then never crosses the network in clear, and browsers allow the player's
                    sound on other machines than the one streaming. The browsers must trust
                    the certificate (see the README)
  --accept-interval MS  pause after each admitted connection, 0 to 1000 ms (default 1000)
  --verbose, --quiet    more messages (each client, each step), or only warnings and errors
WebRTC (the player page plays over it where the browser can connect), for the window too:
  --no-webrtc       no WebRTC endpoint: the player page plays the HTTP stream
  --webrtc-bitrate KBPS
                    the video encoders' target, 100 to 20000 kbit/s (default {bitrate})
  --ice-server URL  a STUN or TURN server for viewers behind NAT, used by the program and
                    handed to the player page; repeatable. stun:HOST[:PORT], or
                    turn://USER:PASSWORD@HOST[:PORT][?transport=udp|tcp] (port 3478 unless
                    given; percent-encode ':' and '@' in USER or PASSWORD). The password is
                    never printed, but is given to every viewer's page, as TURN requires.
                    Without the option, the servers of the environment variable
                    DESKCAST_ICE_SERVERS (separated by spaces) are used, which keeps the
                    password out of the process list
  --rtp-out HOST:VIDEOPORT:AUDIOPORT
                    also send the video and the Opus sound as RTP to this numeric address
                    (a Janus streaming mountpoint; IPv6 in brackets); repeatable
  --rtp-codec CODEC the video codec of the RTP copies: h264 (default) or vp8
Options take their value as the next argument or after '=' (--port=8090). Device names are
the ones --list-devices prints.

The stream's address is printed when the run has started. SIGINT (Ctrl+C) or SIGTERM stops
the run as the Stop button does; the program then exits with status 0.
Exit status: 0 after a clean stop, 1 when the run cannot start (port in use, no X display,
a TLS file that is missing, not PEM or whose key does not match the certificate)
or the X server goes away during the run (on Wayland: the sharing ends), 2 for a bad option
or value.
)");
}
