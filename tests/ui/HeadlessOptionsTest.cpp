#include "ui/HeadlessOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Mode = HeadlessOptions::Mode;

HeadlessOptions Parse(std::vector<std::string> args, std::string* error = nullptr) {
    HeadlessOptions options;
    std::string ignored;
    EXPECT_TRUE(ParseHeadlessOptions(args, &options, error ? error : &ignored))
        << (error ? *error : ignored);
    return options;
}

TEST(HeadlessOptionsTest, ModesFollowTheArguments) {
    EXPECT_EQ(Parse({}).mode, Mode::Window);
    EXPECT_EQ(Parse({"--headless"}).mode, Mode::Headless);
    EXPECT_EQ(Parse({"--list-devices"}).mode, Mode::ListDevices);
    EXPECT_EQ(Parse({"--help"}).mode, Mode::Help);
    EXPECT_EQ(Parse({"--headless", "--port", "1", "--help"}).mode, Mode::Help);
}

TEST(HeadlessOptionsTest, EveryRunOptionIsTaken) {
    HeadlessOptions o =
        Parse({"--headless", "--port", "0", "--rate=30", "--zoom", "25", "--quality", "100",
               "--gray", "--smoothing", "--microphone", "Test Microphone", "--unmute", "--no-aec",
               "--camera=Cam 1", "--corner", "bottom-right"});
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.rate, 30);
    EXPECT_EQ(o.zoomIndex, 3);
    EXPECT_EQ(o.quality, 100);
    EXPECT_TRUE(o.gray && o.smoothing && o.unmute && o.noAec);
    EXPECT_EQ(o.microphone, "Test Microphone");
    EXPECT_EQ(o.camera, "Cam 1");
    EXPECT_EQ(o.corner, CameraPlace::BottomRight);

    HeadlessOptions plain = Parse({"--headless"});
    EXPECT_FALSE(plain.port || plain.rate || plain.zoomIndex || plain.quality || plain.corner);
    EXPECT_FALSE(plain.gray || plain.smoothing || plain.unmute || plain.noAec);
    const std::pair<const char*, int> zooms[] = {{"100", 0}, {"75%", 1}, {"50", 2}, {"10", 4}};
    for (const auto& [zoom, index] : zooms) {
        SCOPED_TRACE(zoom);
        EXPECT_EQ(Parse({"--headless", "--zoom", zoom}).zoomIndex, index);
    }
}

TEST(HeadlessOptionsTest, BadArgumentsAreRefusedWithAMessageNamingThem) {
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } rows[] = {
        {{"--headless", "--port", "32001"}, "--port"},
        {{"--headless", "--port", "-1"}, "--port"},
        {{"--headless", "--port", "80x"}, "--port"},
        {{"--headless", "--port"}, "--port"},
        {{"--headless", "--rate", "0"}, "--rate"},
        {{"--headless", "--rate", "31"}, "--rate"},
        {{"--headless", "--zoom", "33"}, "--zoom"},
        {{"--headless", "--quality", "101"}, "--quality"},
        {{"--headless", "--quality", ""}, "--quality"},
        {{"--headless", "--corner", "middle"}, "--corner"},
        {{"--headless", "--screen", "mir"}, "--screen"},
        {{"--screen"}, "--screen"},
        {{"--headless", "--camera", ""}, "--camera"},
        {{"--headless", "--gray=1"}, "--gray"},
        {{"--headless", "--bogus"}, "--bogus"},
        {{"--port", "8090"}, "--headless"},
        {{"--list-devices", "--headless"}, "--list-devices"},
        {{"--bind", "localhost"}, "--bind"},
        {{"--bind", "127.0.0.300"}, "--bind"},
        {{"--token", ""}, "--token"},
        {{"--accept-interval", "1001"}, "--accept-interval"},
        {{"--headless", "--tls-cert", "server.pem"}, "--tls-key"},
        {{"--tls-key=server.key"}, "--tls-cert"},
        {{"--headless", "--tls-cert", "", "--tls-key", "server.key"}, "--tls-cert"},
        {{"--verbose", "--quiet"}, "--quiet"},
        {{"--camera-in-picture=yes"}, "--camera-in-picture"},
        {{"stray"}, "stray"},
        {{"--webrtc-bitrate", "99"}, "--webrtc-bitrate"},
        {{"--webrtc-bitrate=20001"}, "--webrtc-bitrate"},
        {{"--ice-server"}, "--ice-server"},
        {{"--rtp-out", "127.0.0.1:5004"}, "--rtp-out"},
        {{"--rtp-codec", "h265"}, "--rtp-codec"},
        {{"--rtp-codec", "vp8"}, "--rtp-out"},
        {{"--no-webrtc=yes"}, "--no-webrtc"},
    };
    for (const auto& row : rows) {
        std::string line;
        for (const auto& a : row.args) line += a + " ";
        SCOPED_TRACE(line);
        HeadlessOptions options;
        std::string error;
        EXPECT_FALSE(ParseHeadlessOptions(row.args, &options, &error));
        EXPECT_NE(error.find(row.mentions), std::string::npos) << error;
    }
}

TEST(HeadlessOptionsTest, ListenerAndMessageOptionsAreTakenByTheWindowToo) {
    HeadlessOptions o =
        Parse({"--bind", "127.0.0.1", "--token=s3cret", "--accept-interval", "0", "--verbose"});
    EXPECT_EQ(o.mode, Mode::Window);
    EXPECT_TRUE(o.verbose);
    ListenOptions listen = ListenOptionsOf(o);
    EXPECT_EQ(listen.bindAddress, "127.0.0.1");
    EXPECT_EQ(listen.token, "s3cret");
    EXPECT_EQ(listen.acceptInterval, 0);
    EXPECT_EQ(Parse({"--headless", "--bind", "::1"}).bind, "::1");
    ListenOptions https =
        ListenOptionsOf(Parse({"--tls-cert", "server.pem", "--tls-key=server.key"}));
    EXPECT_EQ(https.tlsCertificate, "server.pem");
    EXPECT_EQ(https.tlsKey, "server.key");

    const HeadlessOptions inPicture = Parse({"--camera-in-picture"});
    EXPECT_EQ(inPicture.mode, Mode::Window);
    EXPECT_TRUE(inPicture.cameraInPicture);
    EXPECT_TRUE(Parse({"--headless", "--camera-in-picture"}).cameraInPicture);
    EXPECT_FALSE(Parse({"--headless"}).cameraInPicture);
    const std::pair<const char*, ScreenKind> screens[] = {
        {"auto", ScreenKind::Auto}, {"x11", ScreenKind::X11}, {"wayland", ScreenKind::Wayland}};
    for (const auto& [name, kind] : screens) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Parse({"--screen", name}).screen, kind);
        EXPECT_EQ(Parse({"--headless", std::string("--screen=") + name}).screen, kind);
    }
    EXPECT_EQ(Parse({"--screen", "x11"}).mode, Mode::Window);
    EXPECT_FALSE(Parse({"--headless"}).screen);

    ListenOptions plain = ListenOptionsOf(Parse({"--headless"}));
    EXPECT_EQ(plain.bindAddress, "");
    EXPECT_EQ(plain.acceptInterval, 1000);
    EXPECT_EQ(plain.tlsCertificate, "");
}

TEST(HeadlessOptionsTest, WebRtcOptionsFillTheRunsWebRtcSettingsForTheWindowToo) {
    HeadlessOptions o =
        Parse({"--no-webrtc", "--webrtc-bitrate", "850", "--ice-server", "stun:stun.example.org",
               "--ice-server=turn://u:p%40ss@[::1]:5349", "--rtp-out", "127.0.0.1:5004:5006",
               "--rtp-out=[::1]:6004:6006", "--rtp-codec", "VP8"});
    EXPECT_EQ(o.mode, Mode::Window);
    const WebRtcConfig webrtc = WebRtcConfigOf(o);
    EXPECT_FALSE(webrtc.enabled);
    EXPECT_EQ(webrtc.bitrateKbps, 850);
    EXPECT_EQ(webrtc.iceServers, (std::vector<std::string>{"stun://stun.example.org:3478",
                                                           "turn://u:p%40ss@[::1]:5349"}));
    ASSERT_EQ(webrtc.rtpTargets.size(), 2u);
    EXPECT_EQ(webrtc.rtpTargets[0].host, "127.0.0.1");
    EXPECT_EQ(webrtc.rtpTargets[0].videoPort, 5004);
    EXPECT_EQ(webrtc.rtpTargets[0].audioPort, 5006);
    EXPECT_EQ(webrtc.rtpTargets[1].host, "::1");
    EXPECT_EQ(webrtc.rtpCodec, VideoCodec::VP8);
    EXPECT_EQ(Parse({"--headless", "--rtp-out", "192.0.2.2:1:65535"}).mode, Mode::Headless);

    const WebRtcConfig plain = WebRtcConfigOf(Parse({"--headless"}));
    const WebRtcConfig defaults = DefaultRunConfig().webrtc;
    EXPECT_TRUE(plain.enabled);
    EXPECT_EQ(plain.bitrateKbps, defaults.bitrateKbps);
    EXPECT_TRUE(plain.iceServers.empty() && plain.rtpTargets.empty());
    EXPECT_EQ(plain.rtpCodec, defaults.rtpCodec);
}

// Each value of --ice-server: what the run is given, or why it is refused; a TURN password is
// never part of a message.
TEST(HeadlessOptionsTest, IceServersAreCheckedAndWrittenOneWay) {
    const struct {
        const char* value;
        const char* gives;     // the run's form, or null when refused
        const char* mentions;  // in the message when refused
    } rows[] = {
        {"stun:stun.example.org:19302", "stun://stun.example.org:19302", nullptr},
        {"stun://192.0.2.7", "stun://192.0.2.7:3478", nullptr},
        {"stun:[2001:db8::1]:3479", "stun://[2001:db8::1]:3479", nullptr},
        {"turn://alice:s3cret@turn.example.org:3478?transport=tcp",
         "turn://alice:s3cret@turn.example.org:3478?transport=tcp", nullptr},
        {"turn:alice:s3cret@turn.example.org?transport=udp",
         "turn://alice:s3cret@turn.example.org:3478?transport=udp", nullptr},
        {"turn://1700000000%3Aalice:s3cret@192.0.2.9:443",
         "turn://1700000000%3Aalice:s3cret@192.0.2.9:443", nullptr},
        {"turn:turn.example.org:3478?transport=udp", nullptr, "USER:PASSWORD"},
        {"turn://alice@turn.example.org", nullptr, "USER:PASSWORD"},
        {"turn://alice:@turn.example.org", nullptr, "USER:PASSWORD"},
        {"turn://alice:p@ss@turn.example.org", nullptr, "percent-encoded"},
        {"turn://alice:s3cret%22@turn.example.org", nullptr, "quote"},
        {"turn://alice:s3cret%0D%0AX@turn.example.org", nullptr, "control character"},
        {"turn://alice:s3cret@turn.example.org?transport=sctp", nullptr, "transport"},
        {"turn://alice:s3cret@turn.example.org:0", nullptr, "65535"},
        {"stun:stun.example.org:65536", nullptr, "65535"},
        {"stun:stun.example.org:", nullptr, "port"},
        {"stun:", nullptr, "host"},
        {"stun:-bad-.example.org", nullptr, "host name"},
        {"stun:127.0.0.300", nullptr, "host name"},
        {"stun:[::g]:3478", nullptr, "IPv6"},
        {"stun:alice:pw@stun.example.org", nullptr, "STUN"},
        {"http://stun.example.org", nullptr, "stun:HOST"},
        {"", nullptr, "stun:HOST"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        HeadlessOptions options;
        std::string error;
        const bool taken = ParseHeadlessOptions({"--ice-server", row.value}, &options, &error);
        ASSERT_EQ(taken, row.gives != nullptr) << error;
        if (taken) {
            EXPECT_EQ(options.iceServers, std::vector<std::string>{row.gives});
            continue;
        }
        EXPECT_NE(error.find("--ice-server"), std::string::npos) << error;
        EXPECT_NE(error.find(row.mentions), std::string::npos) << error;
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
        EXPECT_EQ(error.find("p@ss"), std::string::npos) << error;
    }
    // Nor when the option's name is mistyped.
    HeadlessOptions options;
    std::string error;
    EXPECT_FALSE(ParseHeadlessOptions({"--ice-servers=turn://alice:s3cret@h"}, &options, &error));
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
}

// DESKCAST_ICE_SERVERS keeps a TURN password out of the process list: its servers are taken
// without --ice-server, checked the same way, and never shown.
TEST(HeadlessOptionsTest, IceServersComeFromTheEnvironmentWithoutTheOption) {
    const struct {
        const char* variable;
        std::vector<std::string> args;
        std::vector<std::string> gives;  // empty: refused
    } rows[] = {
        {" turn://alice:s3cret@turn.example.org\tstun:stun.example.org ",
         {"--headless"},
         {"turn://alice:s3cret@turn.example.org:3478", "stun://stun.example.org:3478"}},
        {"turn://alice:s3cret@turn.example.org",
         {"--ice-server", "stun:s.example.org"},
         {"stun://s.example.org:3478"}},
        {"stun:s.example.org turn://alice:s3cret@turn.example.org?transport=sctp",
         {"--headless"},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.variable);
        setenv("DESKCAST_ICE_SERVERS", row.variable, 1);
        HeadlessOptions options;
        std::string error;
        const bool taken = ParseHeadlessOptions(row.args, &options, &error);
        unsetenv("DESKCAST_ICE_SERVERS");
        ASSERT_EQ(taken, !row.gives.empty()) << error;
        if (taken) {
            EXPECT_EQ(options.iceServers, row.gives);
            continue;
        }
        EXPECT_NE(error.find("DESKCAST_ICE_SERVERS"), std::string::npos) << error;
        EXPECT_NE(error.find("transport"), std::string::npos) << error;
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
}

TEST(HeadlessOptionsTest, RtpTargetsAreNumericWithTwoPorts) {
    const struct {
        const char* value;
        bool taken;
        const char* mentions;  // in the message when refused
    } rows[] = {
        {"192.0.2.1:5004:5006", true, nullptr},
        {"[fd00::2]:5004:5006", true, nullptr},
        {"janus.example.org:5004:5006", false, "numeric"},
        {"::1:5004:5006", false, "numeric"},
        {"192.0.2.1:5004:5004", false, "ports of their own"},
        {"192.0.2.1:0:5006", false, "65535"},
        {"192.0.2.1:5004:65536", false, "65535"},
        {"192.0.2.1:5004:x", false, "65535"},
        {"192.0.2.1:5004", false, "HOST:VIDEOPORT:AUDIOPORT"},
        {":5004:5006", false, "numeric"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        HeadlessOptions options;
        std::string error;
        EXPECT_EQ(ParseHeadlessOptions({"--rtp-out", row.value}, &options, &error), row.taken)
            << error;
        if (!row.taken) {
            EXPECT_NE(error.find(row.mentions), std::string::npos) << error;
        }
    }
}

}  // namespace
