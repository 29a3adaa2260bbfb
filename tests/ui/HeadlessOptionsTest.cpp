#include "ui/HeadlessOptions.h"

#include <gtest/gtest.h>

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
    HeadlessOptions o = Parse({"--bind", "127.0.0.1", "--token=s3cret", "--accept-interval", "0",
                               "--verbose"});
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

}  // namespace
