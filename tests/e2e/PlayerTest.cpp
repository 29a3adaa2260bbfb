// The player page in real browsers: the real program streams a painted Xvfb desktop and a
// PulseAudio pipe microphone playing a known tone; headless Chromium and Firefox open /player and
// must show the desktop's colours and play the tone, recorded from the sound server's speaker.
// The page prefers WebRTC; the program runs with --no-webrtc unless a test asks for it, so the
// tests of the HTTP stream play that.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <thread>

#include "Browser.h"
#include "PulseAudioServer.h"
#include "QuadrantScene.h"
#include "SpeakerRecording.h"
#include "Subprocess.h"
#include "TestAuthority.h"
#include "UiFixture.h"
#include "XPainter.h"
#include "XvfbServer.h"

namespace {

using fixtures::Browser;
using fixtures::Distance;
using fixtures::kQuadrants;
using fixtures::kTone;
using fixtures::Quadrant;
using fixtures::ToneFrames;

constexpr int kScreenWidth = 1280, kScreenHeight = 720;

// A script that reads the colours at the quadrants' centres from a canvas or an image.
std::string QuadrantColours(const std::string& source) {
    std::string points;
    for (const Quadrant& q : kQuadrants)
        points += "[" + std::to_string(q.x) + "," + std::to_string(q.y) + "],";
    return "(() => { const s = " + source +
           "; const w = s.videoWidth || s.width || s.naturalWidth,"
           " h = s.videoHeight || s.height || s.naturalHeight;"
           " const c = document.createElement('canvas'); c.width = w; c.height = h;"
           " const g = c.getContext('2d'); g.drawImage(s, 0, 0);"
           " return [" +
           points +
           "].map(([x, y]) =>"
           " Array.from(g.getImageData(Math.floor(x * w), Math.floor(y * h), 1, 1).data)); })()";
}

// The ways of opening the page: on loopback (a secure page to browsers), by a name that is not
// localhost over plain HTTP (an insecure page, which browsers give no AudioWorklet), and by that
// name over HTTPS with a trusted certificate (a secure page again).
constexpr const char* kName = fixtures::TestAuthority::kHostName;
struct Opening {
    const char* description;
    bool https;
    const char* host;
    bool secure;            // what window.isSecureContext must say
    const char* soundPath;  // which way the page must play
};
constexpr Opening kOpenings[] = {
    {"on 127.0.0.1 (a secure page)", false, "127.0.0.1", true, "worklet"},
    {"by name over plain HTTP (an insecure page)", false, kName, false, "buffers"},
    {"by name over HTTPS (a secure page)", true, kName, true, "worklet"},
};
// The rows over plain HTTP: the two ways of playing (HTTPS plays as loopback does).
const std::span<const Opening> kPlainOpenings(kOpenings, 2);

// The page's address on the program of the right kind: `ports` has the plain and the HTTPS one.
std::string Address(const Opening& opening, const int (&ports)[2]) {
    return std::string(opening.https ? "https://" : "http://") + opening.host + ":" +
           std::to_string(ports[opening.https]);
}

// The ways the page can play, as the page's stats and its overlay name them.
struct PlayPath {
    const char* stat;     // window.deskcastPlayer.stats.path
    const char* overlay;  // how the overlay's path begins
};
constexpr PlayPath kHttpPath = {"http", "HTTP stream"};
constexpr PlayPath kWebRtcPath = {"webrtc", "WebRTC "};

// Opens the player and waits until the tab holds it (a navigation may commit only later, and the
// page before stays in the tab meanwhile).
bool OpenPlayer(Browser& browser, const std::string& url) {
    return browser.Navigate(url) &&
           browser.WaitFor("location.href === '" + url + "' && !!window.deskcastPlayer", 30000);
}

class PlayerTest : public ::testing::TestWithParam<Browser::Kind> {
  protected:
    static void SetUpTestSuite() {
        xvfb = new fixtures::XvfbServer(kScreenWidth, kScreenHeight);
        fixtures::PaintQuadrants(xvfb->display(), kScreenWidth, kScreenHeight);
    }
    static void TearDownTestSuite() { delete xvfb; }

    void SetUp() override {
        ASSERT_TRUE(xvfb->ok());
        ASSERT_TRUE(pulse.ok());
        ASSERT_TRUE(pulse.AddSpeaker());
        pulse.Play(ToneFrames(120));
    }

    // Starts the program with the pipe microphone unmuted, and WebRTC off unless `webrtc`; its
    // port, or 0. One started before goes on running.
    int StartProgram(int port = 0, std::vector<std::string> extra = {}, bool webrtc = false) {
        if (program) earlier.push_back(std::move(program));
        std::vector<std::string> argv = {
            DESKCAST_PROGRAM, "--headless", "--port",       std::to_string(port),
            "--rate",         "10",         "--microphone", "Test Microphone",
            "--unmute",       "--no-aec"};
        if (!webrtc) argv.push_back("--no-webrtc");
        argv.insert(argv.end(), extra.begin(), extra.end());
        program = std::make_unique<fixtures::Subprocess>(
            argv,
            std::vector<std::string>{"DISPLAY=" + xvfb->display(),
                                     "XDG_RUNTIME_DIR=" + runtime.path(),
                                     "GST_PLUGIN_FEATURE_RANK=v4l2deviceprovider:NONE,"
                                     "alsadeviceprovider:NONE",
                                     pulse.ClientEnvironment()},
            true);
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (text.find('\n') == std::string::npos && program->Running() &&
               std::chrono::steady_clock::now() < deadline) {
            text = program->ReadStdout(100);
        }
        std::smatch match;
        const std::string line = text.substr(0, text.find('\n'));
        return std::regex_match(line, match, std::regex("https?://[^:]+:(\\d+)"))
                   ? std::stoi(match[1].str())
                   : 0;
    }

    // The same program on HTTPS, with a certificate of a test authority that browsers started
    // from now on trust; its port, or 0.
    int StartHttpsProgram() {
        authority = std::make_unique<fixtures::TestAuthority>();
        if (!authority->ok()) {
            ADD_FAILURE() << authority->error();
            return 0;
        }
        return StartProgram(
            0, {"--tls-cert", authority->certificateFile(), "--tls-key", authority->keyFile()});
    }

    // A browser that resolves kName to loopback (and trusts the test authority, if any).
    std::unique_ptr<Browser> StartBrowser(bool autoplay = true) {
        Browser::Options options;
        options.environment = {pulse.ClientEnvironment()};
        options.autoplay = autoplay;
        options.hostName = kName;
        // Chromium's switches and Firefox's prefs that take the loopback candidate of a program
        // bound to 127.0.0.1.
        options.arguments = {"--allow-loopback-in-peer-connection",
                             "--disable-features=WebRtcHideLocalIpsWithMdns"};
        options.preferences = {"\"media.peerconnection.ice.loopback\", true",
                               "\"media.peerconnection.ice.obfuscate_host_addresses\", false"};
        if (authority) options.caCertificate = authority->authorityFile();
        auto browser = Browser::Start(GetParam(), options);
        EXPECT_TRUE(browser->ok()) << browser->name() << " did not start";
        return browser;
    }

    static fixtures::XvfbServer* xvfb;
    fixtures::TempDir runtime;
    fixtures::PulseAudioServer pulse;
    std::unique_ptr<fixtures::TestAuthority> authority;
    std::unique_ptr<fixtures::Subprocess> program;
    std::vector<std::unique_ptr<fixtures::Subprocess>> earlier;
};

fixtures::XvfbServer* PlayerTest::xvfb = nullptr;

// What the page must show and play, opened one way, playing by `path`.
// The RMS level of each 20 ms of `samples`, for a message: where sound was missing.
std::string Envelope(const std::vector<int16_t>& samples, int rate) {
    std::string levels;
    const size_t chunk = size_t(rate / 50);
    for (size_t start = 0; start + chunk <= samples.size(); start += chunk) {
        double energy = 0;
        for (size_t i = start; i < start + chunk; ++i) energy += double(samples[i]) * samples[i];
        levels += std::to_string(int(std::sqrt(energy / double(chunk)))) + " ";
    }
    return levels;
}

void ExpectDesktopAndTone(Browser& browser, fixtures::SpeakerRecording& speaker,
                          const Opening& opening, const PlayPath& path = kHttpPath) {
    // The path, named by the overlay, and (for the HTTP stream) why not WebRTC.
    ASSERT_TRUE(browser.WaitFor("window.deskcastPlayer?.stats.path !== null", 30000));
    const nlohmann::json chosen = *browser.Evaluate(
        "(({path, pathNote}) => ({path, pathNote,"
        " overlay: document.getElementById('path').textContent}))(deskcastPlayer.stats)");
    SCOPED_TRACE("path: " + chosen.dump());
    ASSERT_EQ(chosen["path"], path.stat);
    // WebRTC's codec and bitrate join the overlay with the first second's statistics.
    EXPECT_TRUE(browser.WaitFor("document.getElementById('path').textContent.startsWith(" +
                                    nlohmann::json(path.overlay).dump() + ")",
                                5000));
    EXPECT_EQ(chosen["pathNote"].is_string(), &path == &kHttpPath);
    const bool http = &path == &kHttpPath;
    const std::string shown =
        http ? "document.querySelector('canvas')" : "document.getElementById('webrtc')";

    // Pictures: the desktop's colours where they are on the screen, shown at the screen's
    // proportions although the picture is cut to multiples of 64 (1280 x 704). On a still
    // desktop a picture comes once a second.
    ASSERT_TRUE(browser.WaitFor("window.deskcastPlayer?.stats.pictures >= 3", 30000))
        << browser.Evaluate("window.deskcastPlayer?.stats").value_or("no page").dump();
    EXPECT_EQ(browser.Evaluate("window.isSecureContext"), opening.secure);
    const nlohmann::json stats = *browser.Evaluate("deskcastPlayer.stats");
    if (http) {
        EXPECT_EQ(stats["pictureWidth"], 1280);
        EXPECT_EQ(stats["pictureHeight"], 704);
    }
    const nlohmann::json colours = *browser.Evaluate(QuadrantColours(shown));
    for (size_t i = 0; i < std::size(kQuadrants); ++i) {
        SCOPED_TRACE("quadrant " + std::to_string(i) + ": " + colours.dump());
        EXPECT_LT(Distance(colours[i], kQuadrants[i].rgb), 24);
    }
    EXPECT_TRUE(browser.WaitFor("deskcastPlayer.stats.screenWidth > 0", 10000));
    const nlohmann::json proportions =
        *browser.Evaluate("(() => { const r = " + shown +
                          ".getBoundingClientRect(); return r.width / r.height; })()");
    EXPECT_NEAR(proportions.get<double>(), double(kScreenWidth) / kScreenHeight, 0.01);

    // Sound: the page plays the tone at its frequency, continuously, by the expected path, and
    // its overlay says which.
    const std::string soundPath = http ? opening.soundPath : "webrtc";
    ASSERT_TRUE(browser.WaitFor("deskcastPlayer.stats.audio?.played >= 24000", 30000))
        << browser.Evaluate("deskcastPlayer.stats.sound").value_or("none").dump();
    EXPECT_EQ(browser.Evaluate("deskcastPlayer.stats.soundPath"), soundPath);
    EXPECT_TRUE(
        browser.WaitFor("document.getElementById('sound-state').textContent"
                        ".startsWith('on (" +
                            soundPath + ")')",
                        5000));
    // The page's last report holds the last few hundred milliseconds of output; a moment
    // between two packets (WebRTC's jitter buffer refilling on a busy machine) is not the tone
    // missing, so a report that sounds the tone at its frequency and near its full level (RMS
    // 0.17) throughout is awaited first, for a few seconds at most.
    browser.WaitFor("(a => a && Math.abs(a.frequency - " + std::to_string(kTone) + ") < " +
                        std::to_string(kTone * 0.02) +
                        " && Math.sqrt(a.recent.reduce((e, x) => e + x * x, 0)"
                        " / a.recent.length) > 0.12)(deskcastPlayer.stats.audio)",
                    10000);
    const nlohmann::json audio = *browser.Evaluate(
        "(({audio}) => ({rate: audio.sampleRate, recent: Array.from(audio.recent),"
        " underruns: audio.underruns, frequency: audio.frequency}))(deskcastPlayer.stats)");
    std::vector<int16_t> played;
    for (const auto& sample : audio["recent"])
        played.push_back(static_cast<int16_t>(sample.get<double>() * 32767));
    EXPECT_NEAR(fixtures::ToneFrequency(played, audio["rate"].get<int>(), 3000), kTone,
                kTone * 0.02)
        << "RMS of each 20 ms: " << Envelope(played, audio["rate"].get<int>()) << "; "
        << played.size() << " samples at " << audio["rate"];
    EXPECT_NEAR(audio["frequency"].get<double>(), kTone, kTone * 0.02);

    // What the sound server's speaker played: the last two seconds, all from this page (it has
    // played three), are the tone.
    const std::vector<int16_t> recorded = speaker.Samples();
    ASSERT_GT(recorded.size(), 2u * 8000) << browser.name() << ": too little recorded";
    const double frequency = fixtures::ToneFrequency(
        std::vector<int16_t>(recorded.end() - 2 * 8000, recorded.end()), 8000, 2000);
    EXPECT_NEAR(frequency, kTone, kTone * 0.02)
        << browser.name() << ": " << recorded.size() << " samples recorded";
}

// One browser and the program on plain HTTP and on HTTPS, the page opened each way in turn.
TEST_P(PlayerTest, PlayerShowsTheDesktopAndPlaysTheMicrophoneHoweverOpened) {
    const int ports[2] = {StartProgram(), StartHttpsProgram()};
    ASSERT_GT(ports[0], 0);
    ASSERT_GT(ports[1], 0);
    std::unique_ptr<Browser> browser = StartBrowser();
    ASSERT_TRUE(browser->ok());
    fixtures::SpeakerRecording speaker(pulse);
    for (const Opening& opening : kOpenings) {
        SCOPED_TRACE(std::string(browser->name()) + ", " + opening.description);
        ASSERT_TRUE(OpenPlayer(*browser, Address(opening, ports) + "/player"));
        ExpectDesktopAndTone(*browser, speaker, opening);
        if (HasFailure()) {
            browser->Screenshot(std::string("player-") + browser->name() + "-" +
                                (opening.https ? "https-" : "") + opening.host + ".png");
            return;
        }
    }
}

// Which way the page plays follows what the program offers: with WebRTC off (and on a program
// that has no /whep at all) it falls back to the HTTP stream within a few seconds and plays as
// ever; with WebRTC on, over WebRTC where the browser can connect, and over the HTTP stream
// again where UDP cannot pass. Opened on loopback, and the program bound to it, so that its only
// candidate is there: Chromium takes it with --allow-loopback-in-peer-connection, Firefox with
// the pref media.peerconnection.ice.loopback (and an interface other than loopback with a
// default route, which the test's namespace has). Opened as a viewer on another machine opens
// it, by that interface's address, the page is insecure and plays over WebRTC all the same.
// WebKitGTK's MiniBrowser has no RTCPeerConnection and always plays the HTTP stream.
bool PlaysWebRtc(Browser::Kind kind) {
    return kind != Browser::Kind::WebKit;
}

// Drops every UDP datagram sent in this network namespace while it lives. Only in a namespace of
// the test's own (as ctest runs it), never in the machine's.
class UdpBlock {
  public:
    UdpBlock() {
        std::string own, machine;
        fixtures::RunProgram({"readlink", "/proc/self/ns/net"}, 5000, &own);
        fixtures::RunProgram({"readlink", "/proc/1/ns/net"}, 5000, &machine);
        if (own.empty() || own == machine) {
            error_ = "not in a network namespace of the test's own";
            return;
        }
        fixtures::RunProgram({"nft", "delete", "table", "inet", kTable}, 5000, nullptr, {}, true);
        if (fixtures::RunProgram({"nft", "add table inet", kTable, "; add chain inet", kTable,
                                  "out { type filter hook output priority 0; } ;", "add rule inet",
                                  kTable, "out meta l4proto udp drop"},
                                 5000, &error_) != 0) {
            error_ = "nft: " + error_;
            return;
        }
        error_.clear();
        active_ = true;
    }
    ~UdpBlock() {
        if (active_) fixtures::RunProgram({"nft", "delete", "table", "inet", kTable}, 5000);
    }
    UdpBlock(const UdpBlock&) = delete;
    UdpBlock& operator=(const UdpBlock&) = delete;
    // Empty while UDP is blocked; else why not.
    const std::string& error() const { return error_; }

  private:
    static constexpr const char* kTable = "deskcast_test_udp_block";
    std::string error_;
    bool active_ = false;
};

// The address of this namespace's interface other than loopback (as the test's CMake rule makes
// it): the page opened by it is what a viewer on another machine opens, an insecure page, and the
// program bound to it offers it as its only candidate.
constexpr Opening kByAddress = {"by the machine's address (an insecure page)", false, "10.200.0.1",
                                false, "buffers"};

struct WebRtcCase {
    const char* description;
    bool webrtc;             // the program started without --no-webrtc
    bool udpBlocked;         // no UDP datagram passes, so ICE cannot connect
    const Opening& opening;  // how the page is opened; the program is bound to its host
    // --accept-interval 0, as for many viewers: a connection the browser opens ahead and sends
    // nothing on is given the stream at once, and must not be taken for the answer to a request
    const bool admittedAtOnce = false;
};
constexpr WebRtcCase kWebRtcCases[] = {
    {"WebRTC off", false, false, kOpenings[0]},
    {"WebRTC on", true, false, kOpenings[0]},
    {"WebRTC on, UDP blocked", true, true, kOpenings[0]},
    {"WebRTC on, opened by the machine's address, every connection admitted at once", true, false,
     kByAddress, true}};

TEST_P(PlayerTest, PlayerPrefersWebRtcAndFallsBackToTheHttpStream) {
    std::unique_ptr<Browser> browser = StartBrowser();
    ASSERT_TRUE(browser->ok());
    fixtures::SpeakerRecording speaker(pulse);
    for (const WebRtcCase& row : kWebRtcCases) {
        SCOPED_TRACE(std::string(browser->name()) + ", " + row.description);
        std::optional<UdpBlock> block;
        if (row.udpBlocked) {
            block.emplace();
            ASSERT_EQ(block->error(), "");
        }
        std::vector<std::string> options = {"--bind", row.opening.host};
        if (row.admittedAtOnce) options.insert(options.end(), {"--accept-interval", "0"});
        const int port = StartProgram(0, options, row.webrtc);
        ASSERT_GT(port, 0) << "is " << row.opening.host << " an address of this namespace?";
        const int ports[2] = {port, 0};
        ASSERT_TRUE(OpenPlayer(*browser, Address(row.opening, ports) + "/player"));
        const bool webrtc = row.webrtc && !row.udpBlocked && PlaysWebRtc(GetParam());
        ExpectDesktopAndTone(*browser, speaker, row.opening, webrtc ? kWebRtcPath : kHttpPath);
        std::printf(
            "%s, %s: first picture %s ms after the page began\n", browser->name(), row.description,
            browser->Evaluate("deskcastPlayer.stats.firstPictureMs").value_or("?").dump().c_str());
        if (HasFailure()) {
            browser->Screenshot(std::string("player-") + browser->name() + "-" +
                                (row.webrtc ? "webrtc-on" : "webrtc-off") +
                                (row.udpBlocked ? "-udp-blocked" : "") + "-" + row.opening.host +
                                ".png");
            return;
        }
    }

    // The ICE servers of OPTIONS /whep's Link headers, as the page hands them to its
    // RTCPeerConnection; other links are not servers.
    const struct {
        const char* header;
        const char* servers;
    } links[] = {
        {R"(<stun:stun.example.org:3478>; rel="ice-server")",
         R"([{"urls": "stun:stun.example.org:3478"}])"},
        {R"(<turn:t.example.org:3478?transport=udp>; rel="ice-server"; username="u;1,2";)"
         R"( credential="p<a\"ss>"; credential-type="password", <stun:s>; rel=ice-server)",
         R"([{"urls": "turn:t.example.org:3478?transport=udp", "username": "u;1,2",)"
         R"( "credential": "p<a\"ss>"}, {"urls": "stun:s"}])"},
        {R"(</next>; rel="next")", "[]"},
        {"", "[]"},
    };
    for (const auto& row : links) {
        SCOPED_TRACE(row.header);
        EXPECT_EQ(browser->Evaluate("DeskcastWhep.iceServersOf(" +
                                    nlohmann::json(row.header).dump() + ")"),
                  nlohmann::json::parse(row.servers));
    }
}

// Every connection admitted at once (as for many viewers): the connection a browser opens ahead
// of a page and leaves silent gets the stream, as a client that sends no request does, and the
// page's question sent on it later gets the stream for its answer. The page, opened first thing
// in a new browser, still plays over WebRTC.
TEST_P(PlayerTest, PlayerPlaysOverWebRtcWithEveryConnectionAdmittedAtOnce) {
    if (!PlaysWebRtc(GetParam())) GTEST_SKIP() << "this browser has no WebRTC";
    const int port = StartProgram(0, {"--bind", "127.0.0.1", "--accept-interval", "0"}, true);
    ASSERT_GT(port, 0);
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<Browser> browser = StartBrowser();
        ASSERT_TRUE(browser->ok());
        ASSERT_TRUE(OpenPlayer(*browser, "http://127.0.0.1:" + std::to_string(port) + "/player"));
        EXPECT_TRUE(browser->WaitFor("deskcastPlayer.stats.path !== null", 30000));
        EXPECT_EQ(browser->Evaluate("deskcastPlayer.stats.path"), "webrtc")
            << browser->Evaluate("deskcastPlayer.stats.pathNote").value_or("").dump();
    }
}

TEST_P(PlayerTest, VideoShowsInAnImageWhileSoundIsOn) {
    const int port = StartProgram();
    ASSERT_GT(port, 0);
    std::unique_ptr<Browser> browser = StartBrowser();
    ASSERT_TRUE(browser->ok());
    // A page of the program's own origin, so that the image's pixels may be read.
    ASSERT_TRUE(browser->Navigate("http://127.0.0.1:" + std::to_string(port) + "/player.css"));
    ASSERT_TRUE(browser->WaitFor(
        "document.readyState === 'complete' && document.body.innerHTML.includes('#stage')", 20000));
    ASSERT_TRUE(
        browser->Evaluate("(() => { document.body.innerHTML = '<img id=\"video\" src=\"/video\">'; "
                          "return true; })()"));
    ASSERT_TRUE(browser->WaitFor("document.getElementById('video').naturalWidth === 1280", 20000));

    // The sound is on and flowing: the program has sent sound parts meanwhile.
    EXPECT_TRUE(browser->WaitFor(
        "fetch('/state').then(r => r.json()).then(s => s.microphone === 'Test Microphone' &&"
        " s.muted === false)",
        10000));
    // Still showing pictures (Chromium blanks an image for good at the first sound part).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const nlohmann::json colours =
        *browser->Evaluate(QuadrantColours("document.getElementById('video')"));
    for (size_t i = 0; i < std::size(kQuadrants); ++i) {
        SCOPED_TRACE("quadrant " + std::to_string(i) + ": " + colours.dump());
        EXPECT_LT(Distance(colours[i], kQuadrants[i].rgb), 24);
    }
    EXPECT_EQ(browser->Evaluate("document.getElementById('video').naturalHeight"), 704);
    if (HasFailure()) browser->Screenshot(std::string("video-") + browser->name() + ".png");
}

// Where the browser does not let a page start sound by itself, the page shows pictures at once,
// offers a button, and plays after a click on it, by either path (a page opened anew, by another
// name, needs its own click).
TEST_P(PlayerTest, PlayerStartsSoundOnAClickWhereTheBrowserRequiresOne) {
    const int ports[2] = {StartProgram(), 0};
    ASSERT_GT(ports[0], 0);
    std::unique_ptr<Browser> browser = StartBrowser(false);
    ASSERT_TRUE(browser->ok());
    for (const Opening& opening : kPlainOpenings) {
        SCOPED_TRACE(std::string(browser->name()) + ", " + opening.description);
        ASSERT_TRUE(OpenPlayer(*browser, Address(opening, ports) + "/player"));
        ASSERT_TRUE(browser->WaitFor("window.deskcastPlayer?.stats.pictures >= 3", 30000));
        ASSERT_TRUE(
            browser->WaitFor("deskcastPlayer.stats.sound === 'blocked' &&"
                             " !document.getElementById('sound').hidden",
                             20000))
            << browser->Evaluate("deskcastPlayer.stats.sound").value_or("none").dump();
        EXPECT_EQ(browser->Evaluate("deskcastPlayer.stats.audio?.played ?? 0"), 0);

        const nlohmann::json centre = *browser->Evaluate(
            "(() => { const r = document.getElementById('sound').getBoundingClientRect();"
            " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()");
        ASSERT_TRUE(browser->Click(centre[0].get<int>(), centre[1].get<int>()));
        EXPECT_TRUE(
            browser->WaitFor("deskcastPlayer.stats.sound === 'on' &&"
                             " document.getElementById('sound').hidden",
                             10000));
        EXPECT_TRUE(browser->WaitFor("deskcastPlayer.stats.audio?.played >= 8000", 20000));
        EXPECT_EQ(browser->Evaluate("deskcastPlayer.stats.soundPath"), opening.soundPath);
    }
}

// The sender's clock runs 0.2 % fast against the browser's sound card (twenty times a common
// crystal's error): the page plays a little faster instead of letting the sound pile up, and
// neither drops sound nor runs dry once settled, by either path.
TEST_P(PlayerTest, PlayerFollowsASenderWhoseClockRunsFast) {
    pulse.Play(ToneFrames(180), 1.002);
    const int ports[2] = {StartProgram(), 0};
    ASSERT_GT(ports[0], 0);
    std::unique_ptr<Browser> browser = StartBrowser();
    ASSERT_TRUE(browser->ok());
    for (const Opening& opening : kPlainOpenings) {
        SCOPED_TRACE(std::string(browser->name()) + ", " + opening.description);
        ASSERT_TRUE(OpenPlayer(*browser, Address(opening, ports) + "/player"));
        ASSERT_TRUE(browser->WaitFor("deskcastPlayer.stats.audio?.played >= 8000", 30000));
        EXPECT_EQ(browser->Evaluate("deskcastPlayer.stats.soundPath"), opening.soundPath);
        std::this_thread::sleep_for(std::chrono::seconds(5));  // the first backlog is gone
        const std::string report =
            "(({droppedMs, underruns, marginMs, ratio}) => ({droppedMs, underruns, marginMs,"
            " ratio}))(deskcastPlayer.stats.audio)";
        const nlohmann::json settled = *browser->Evaluate(report);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const nlohmann::json later = *browser->Evaluate(report);
        SCOPED_TRACE(settled.dump() + " then " + later.dump());
        EXPECT_EQ(later["droppedMs"], settled["droppedMs"]);
        EXPECT_EQ(later["underruns"], settled["underruns"]);
        EXPECT_NEAR(later["marginMs"].get<double>(), 130, 70);
        EXPECT_GT(later["ratio"].get<double>(), 1.001);
    }
}

// With --token, the page passes its own address's token on to the stream and the state.
// Every request of the page carries the token: the HTTP stream's, and WebRTC's (OPTIONS, the
// offer and the session's DELETE), so that it plays over WebRTC where the browser can.
TEST_P(PlayerTest, PlayerPassesItsTokenOn) {
    std::unique_ptr<Browser> browser = StartBrowser();
    ASSERT_TRUE(browser->ok());
    for (const bool webrtc : {false, true}) {
        SCOPED_TRACE(webrtc ? "WebRTC on" : "WebRTC off");
        const int port = StartProgram(0, {"--bind", "127.0.0.1", "--token", "s3cret"}, webrtc);
        ASSERT_GT(port, 0);
        ASSERT_TRUE(OpenPlayer(
            *browser, "http://127.0.0.1:" + std::to_string(port) + "/player?token=s3cret"));
        EXPECT_TRUE(browser->WaitFor("window.deskcastPlayer?.stats.pictures >= 3", 30000));
        EXPECT_EQ(browser->Evaluate("deskcastPlayer.stats.path"),
                  webrtc && PlaysWebRtc(GetParam()) ? "webrtc" : "http")
            << browser->Evaluate("deskcastPlayer.stats.pathNote").value_or("").dump();
        EXPECT_TRUE(browser->WaitFor("deskcastPlayer.stats.screenWidth === 1280", 10000));
        EXPECT_TRUE(browser->WaitFor("deskcastPlayer.stats.audio?.played >= 8000", 30000));
    }
}

// The stream ends when the program stops; the page tries again, backing off, and plays the
// program started again on the same port.
TEST_P(PlayerTest, PlayerReconnectsWhenTheProgramComesBack) {
    const int port = uitest::FreePortInRange();
    ASSERT_EQ(StartProgram(port), port);
    std::unique_ptr<Browser> browser = StartBrowser();
    ASSERT_TRUE(browser->ok());
    ASSERT_TRUE(browser->Navigate("http://127.0.0.1:" + std::to_string(port) + "/player"));
    ASSERT_TRUE(browser->WaitFor("window.deskcastPlayer?.stats.pictures >= 3", 30000));

    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(15000), 0);
    EXPECT_TRUE(browser->WaitFor("deskcastPlayer.stats.connection === 'waiting'", 15000));
    const int before = browser->Evaluate("deskcastPlayer.stats.pictures")->get<int>();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // a few failed tries
    // A restart on the port just left must work at once, although the closed viewers' connections
    // still linger there (TIME_WAIT, up to a minute); should it not, the page's reconnection is
    // still checked after a bounded wait.
    int restarted = StartProgram(port);
    EXPECT_EQ(restarted, port) << "the listener cannot bind the port it has just left";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
    while (restarted != port && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        restarted = StartProgram(port);
    }
    ASSERT_EQ(restarted, port);
    EXPECT_TRUE(
        browser->WaitFor("deskcastPlayer.stats.connections === 2 &&"
                         " deskcastPlayer.stats.pictures >= " +
                             std::to_string(before + 3),
                         30000));
    EXPECT_TRUE(browser->WaitFor("deskcastPlayer.stats.audio?.played >= 8000", 30000));
}

INSTANTIATE_TEST_SUITE_P(Browsers, PlayerTest,
                         ::testing::Values(Browser::Kind::Chromium, Browser::Kind::Firefox,
                                           Browser::Kind::WebKit),
                         [](const auto& info) { return Browser::Name(info.param); });

}  // namespace
