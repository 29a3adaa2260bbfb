// WebRTC in a real browser: the real program streams a painted Xvfb desktop and a PulseAudio
// pipe microphone playing a known tone; headless Chromium opens a WHEP viewer page served from
// another origin (so CORS is exercised), which offers H.264 or VP8 and receives both; Firefox
// ESR (which has no H.264 here) likewise with VP8. The whole
// test runs in a network namespace of its own: the program offers its loopback candidate
// (--bind 127.0.0.1), and the browsers are allowed loopback candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <regex>
#include <thread>

#include "Browser.h"
#include "Ports.h"
#include "PulseAudioServer.h"
#include "QuadrantScene.h"
#include "SpeakerRecording.h"
#include "Subprocess.h"
#include "XPainter.h"
#include "XvfbServer.h"

namespace {

using fixtures::Browser;
using fixtures::Distance;
using fixtures::kQuadrants;
using fixtures::kTone;
using fixtures::Quadrant;
using fixtures::ToneFrames;
using namespace std::chrono_literals;

// A multiple of 64 each side: the picture is the screen, pixel for pixel.
constexpr int kScreenWidth = 1280, kScreenHeight = 704;

std::string At(double x, double y) {
    return "viewer.colourAt(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

struct Codec {
    const char* name;      // as the page's codec preference takes it
    const char* mimeType;  // as the browser's statistics name it
    Browser::Kind browser = Browser::Kind::Chromium;
};

class WebRtcTest : public ::testing::TestWithParam<Codec> {
  protected:
    static void SetUpTestSuite() {
        xvfb = new fixtures::XvfbServer(kScreenWidth, kScreenHeight);
        PaintDesktop();
        pulse = new fixtures::PulseAudioServer();
        pulse->AddSpeaker();
        pulse->Play(ToneFrames(300));
        runtime = new fixtures::TempDir();
        program = StartProgram({"--unmute"}, &port).release();
        // The viewer page from another origin: another port.
        pagePort = fixtures::FreePort();
        pages = new fixtures::Subprocess(
            {"/usr/bin/python3", "-m", "http.server", std::to_string(pagePort), "--bind",
             "127.0.0.1", "--directory", WEBRTC_PAGE_DIR},
            {}, false, true);
    }
    static void TearDownTestSuite() {
        delete pages;
        delete program;
        delete runtime;
        delete pulse;
        delete xvfb;
    }
    // The program on loopback with the pipe microphone (muted unless `extra` says --unmute);
    // sets `*port` to its port, or 0.
    static std::unique_ptr<fixtures::Subprocess> StartProgram(std::vector<std::string> extra,
                                                              int* port) {
        std::vector<std::string> argv = {DESKCAST_PROGRAM,
                                         "--headless",
                                         "--port",
                                         "0",
                                         "--bind",
                                         "127.0.0.1",
                                         "--rate",
                                         "10",
                                         "--microphone",
                                         "Test Microphone",
                                         "--no-aec",
                                         "--accept-interval",
                                         "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto started = std::make_unique<fixtures::Subprocess>(
            argv,
            std::vector<std::string>{
                "DISPLAY=" + xvfb->display(), "XDG_RUNTIME_DIR=" + runtime->path(),
                "GST_PLUGIN_FEATURE_RANK=v4l2deviceprovider:NONE,alsadeviceprovider:NONE",
                pulse->ClientEnvironment()},
            true);
        std::smatch match;
        const std::string line = started->FirstLine();
        *port = std::regex_match(line, match, std::regex("http://[^:]+:(\\d+).*"))
                    ? std::stoi(match[1].str())
                    : 0;
        return started;
    }

    static void PaintDesktop() {
        fixtures::PaintQuadrants(xvfb->display(), kScreenWidth, kScreenHeight);
    }

    // The row's browser with the viewer page open and connected over WebRTC.
    std::unique_ptr<Browser> OpenViewer(int programPort = port) {
        Browser::Options options;
        options.environment = {pulse->ClientEnvironment()};
        options.arguments = {
            "--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns",
            "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"};
        options.preferences = {"\"media.peerconnection.ice.loopback\", true",
                               "\"media.peerconnection.ice.obfuscate_host_addresses\", false",
                               "\"media.navigator.streams.fake\", true",
                               "\"media.navigator.permission.disabled\", true"};
        auto browser = Browser::Start(GetParam().browser, options);
        EXPECT_TRUE(browser->ok());
        const std::string whep = "http://127.0.0.1:" + std::to_string(programPort) + "/whep";
        const std::string url = "http://127.0.0.1:" + std::to_string(pagePort) +
                                "/webrtc-viewer.html?gum=keep&codec=" + GetParam().name +
                                "&whep=" + whep;
        EXPECT_TRUE(browser->Navigate(url));
        EXPECT_TRUE(browser->WaitFor("window.viewer?.state === 'connected'", 30000))
            << browser->Evaluate("window.viewer").value_or("no page").dump();
        return browser;
    }

    static nlohmann::json Stats(Browser& browser) {
        return browser.Evaluate("viewer.stats()").value_or(nlohmann::json::object());
    }

    static fixtures::XvfbServer* xvfb;
    static fixtures::PulseAudioServer* pulse;
    static fixtures::TempDir* runtime;
    static fixtures::Subprocess* program;
    static fixtures::Subprocess* pages;
    static int port, pagePort;
};

fixtures::XvfbServer* WebRtcTest::xvfb = nullptr;
fixtures::PulseAudioServer* WebRtcTest::pulse = nullptr;
fixtures::TempDir* WebRtcTest::runtime = nullptr;
fixtures::Subprocess* WebRtcTest::program = nullptr;
fixtures::Subprocess* WebRtcTest::pages = nullptr;
int WebRtcTest::port = 0;
int WebRtcTest::pagePort = 0;

TEST_P(WebRtcTest, TheBrowserPlaysTheDesktopAndTheToneAndSeesAOnePixelChange) {
    ASSERT_GT(port, 0);
    fixtures::SpeakerRecording speaker(*pulse);
    std::unique_ptr<Browser> browser = OpenViewer();
    ASSERT_TRUE(browser->ok());
    ASSERT_TRUE(browser->WaitFor("viewer.stats().then(s => s.framesDecoded >= 2)", 20000))
        << Stats(*browser).dump();
    nlohmann::json stats = Stats(*browser);
    EXPECT_EQ(stats["codec"], GetParam().mimeType) << stats.dump();
    EXPECT_EQ(stats["width"], kScreenWidth);
    EXPECT_EQ(stats["height"], kScreenHeight);
    for (const Quadrant& q : kQuadrants) {
        const nlohmann::json colour = *browser->Evaluate(At(q.x, q.y));
        EXPECT_LT(Distance(colour, q.rgb), 24) << colour.dump();
    }

    // One pixel in the red quadrant turns white, and the browser's picture shows it.
    const int x = 321, y = 177;
    const std::string pixel = At((x + 0.5) / kScreenWidth, (y + 0.5) / kScreenHeight);
    {
        fixtures::XPainter painter(xvfb->display());
        painter.Fill(x, y, 1, 1, 0xFFFFFF);
        painter.Sync();
    }
    EXPECT_TRUE(browser->WaitFor("(c => c[1] > 128 && c[2] > 128)(" + pixel + ")", 10000))
        << browser->Evaluate(pixel).value_or("none").dump();

    // The tone, from the speaker the page plays into.
    ASSERT_TRUE(browser->WaitFor("viewer.stats().then(s => s.audioSamples > 3 * 48000)", 20000))
        << Stats(*browser).dump();
    EXPECT_GT(Stats(*browser)["audioEnergy"].get<double>(), 0.01) << Stats(*browser).dump();
    const std::vector<int16_t> recorded = speaker.Samples();
    ASSERT_GT(recorded.size(), 2u * 8000);
    EXPECT_NEAR(fixtures::ToneFrequency(
                    std::vector<int16_t>(recorded.end() - 2 * 8000, recorded.end()), 8000, 1000),
                kTone, kTone * 0.02);

    // A still desktop costs the viewer almost nothing.
    const double before = Stats(*browser)["videoBytes"].get<double>();
    std::this_thread::sleep_for(5s);
    const double perSecond = (Stats(*browser)["videoBytes"].get<double>() - before) / 5;
    std::printf("%s: a still desktop costs %.0f bytes a second of video\n", GetParam().name,
                perSecond);
    EXPECT_LT(perSecond, 10000);

    // DELETE ends the session; it is gone afterwards.
    EXPECT_EQ(browser->Evaluate("viewer.end()"), 200);
    EXPECT_EQ(browser->Evaluate("viewer.end()"), 404);
    PaintDesktop();
}

// The same program and desktop; one browser and codec is enough for a session's end.
class WebRtcLeaveTest : public WebRtcTest {};

TEST_P(WebRtcLeaveTest, ABrowserThatLeavesWithoutAWordIsDropped) {
    ASSERT_GT(port, 0);
    std::unique_ptr<Browser> browser = OpenViewer();
    ASSERT_TRUE(browser->ok());
    const std::string session = browser->Evaluate("viewer.location")->get<std::string>();
    browser.reset();  // killed: no DELETE, no goodbye
    std::this_thread::sleep_for(std::chrono::seconds(9));
    std::string status;
    fixtures::RunProgram(
        {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "DELETE", session}, 10000,
        &status);
    EXPECT_EQ(status, "404");
}

// The same desktop and tone, and a second program started with its microphone muted: its viewers
// get the session's sound, and it is silence.
class WebRtcMutedTest : public WebRtcTest {};

TEST_P(WebRtcMutedTest, AMutedMicrophoneSendsSilence) {
    int mutedPort = 0;
    const std::unique_ptr<fixtures::Subprocess> muted = StartProgram({}, &mutedPort);
    ASSERT_GT(mutedPort, 0);
    fixtures::SpeakerRecording speaker(*pulse);
    std::unique_ptr<Browser> browser = OpenViewer(mutedPort);
    ASSERT_TRUE(browser->ok());
    ASSERT_TRUE(browser->WaitFor(
        "viewer.stats().then(s => s.framesDecoded >= 2 && s.audioSamples > 3 * 48000)", 20000))
        << Stats(*browser).dump();
    const nlohmann::json stats = Stats(*browser);
    EXPECT_GT(stats["audioBytes"].get<double>(), 1000) << stats.dump();
    EXPECT_LT(stats["audioEnergy"].get<double>(), 1e-6) << stats.dump();
    const std::vector<int16_t> recorded = speaker.Samples();
    ASSERT_GT(recorded.size(), 2u * 8000);
    int peak = 0;
    for (auto s = recorded.end() - 2 * 8000; s != recorded.end(); ++s)
        peak = std::max(peak, std::abs(int(*s)));
    EXPECT_LT(peak, 100);
    EXPECT_EQ(browser->Evaluate("viewer.end()"), 200);
}

INSTANTIATE_TEST_SUITE_P(Codecs, WebRtcTest,
                         ::testing::Values(Codec{"H264", "video/H264"}, Codec{"VP8", "video/VP8"},
                                           Codec{"VP8", "video/VP8", Browser::Kind::Firefox}),
                         [](const auto& info) {
                             return std::string(Browser::Name(info.param.browser)) + "_" +
                                    info.param.name;
                         });
INSTANTIATE_TEST_SUITE_P(Chromium, WebRtcLeaveTest, ::testing::Values(Codec{"VP8", "video/VP8"}));
INSTANTIATE_TEST_SUITE_P(Chromium, WebRtcMutedTest, ::testing::Values(Codec{"H264", "video/H264"}));

}  // namespace
