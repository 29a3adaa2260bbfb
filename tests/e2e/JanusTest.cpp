// Past one machine: the real program sends its WebRTC media as plain RTP (--rtp-out) to Debian's
// Janus, started here with a minimal configuration (the streaming plugin with a mountpoint per
// codec, the HTTP transport), and three viewers in headless Chromium watch through Janus: the
// desktop's colours and the microphone's tone. The viewers join after the program's first
// keyframe and the desktop stands still, so their pictures come from keyframes Janus asked for
// over RTCP. The test runs in a network namespace of its own with a veth pair (10.200.0.1, with a
// default route, so that Chromium gathers on it), as Janus offers no loopback candidates; the
// viewers open the page and Janus by that address, as viewers on other machines do.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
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

constexpr int kScreenWidth = 1280, kScreenHeight = 704;
constexpr int kViewers = 3;
// Janus and the viewers' page on the address of this namespace's interface other than loopback
// (as the test's CMake rule makes it), as viewers on other machines open them: an insecure page.
constexpr const char* kAddress = "10.200.0.1";
const std::string kJanus = std::string("http://") + kAddress + ":8088/janus";

struct Mountpoint {
    const char* codec;     // as --rtp-codec and Janus name it
    const char* mimeType;  // as the browser's statistics name it
    int id, videoPort, audioPort;
};
constexpr Mountpoint kMountpoints[] = {{"h264", "video/H264", 1, 5004, 5002},
                                       {"vp8", "video/VP8", 2, 5014, 5012}};

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Janus's configuration: only the streaming plugin and the HTTP transport, ICE on the veth.
void WriteJanusConfig(const fixtures::TempDir& dir) {
    const std::string lib = "/usr/lib/x86_64-linux-gnu/janus";
    for (const char* folder : {"plugins", "transports", "empty"})
        mkdir((dir / folder).c_str(), 0700);
    symlink((lib + "/plugins/libjanus_streaming.so").c_str(),
            (dir / "plugins/libjanus_streaming.so").c_str());
    symlink((lib + "/transports/libjanus_http.so").c_str(),
            (dir / "transports/libjanus_http.so").c_str());
    Write(dir / "janus.jcfg", "general: { configs_folder = \"" + dir.path() +
                                  "\" plugins_folder = \"" + (dir / "plugins") +
                                  "\" transports_folder = \"" + (dir / "transports") +
                                  "\" events_folder = \"" + (dir / "empty") +
                                  "\" loggers_folder = \"" + (dir / "empty") +
                                  "\" debug_level = 4 }\n"
                                  "media: { rtp_port_range = \"20000-20999\" }\n"
                                  "nat: { ignore_mdns = true ice_enforce_list = \"v0\" }\n");
    Write(dir / "janus.transport.http.jcfg",
          "general: { base_path = \"/janus\" http = true port = 8088 ip = \"" +
              std::string(kAddress) + "\" }\n");
    std::string mountpoints;
    for (const Mountpoint& m : kMountpoints) {
        const std::string fmtp = std::string(m.codec) == "h264"
                                     ? "fmtp = \"profile-level-id=42e01f;packetization-mode=1\""
                                     : "";
        mountpoints += std::string("desktop-") + m.codec +
                       ": { type = \"rtp\" id = " + std::to_string(m.id) + " media = (\n" +
                       "  { type = \"video\" mid = \"v\" pt = 96 codec = \"" + m.codec +
                       "\" port = " + std::to_string(m.videoPort) +
                       " rtcpport = " + std::to_string(m.videoPort + 1) + " " + fmtp + " },\n" +
                       "  { type = \"audio\" mid = \"a\" pt = 111 codec = \"opus\" port = " +
                       std::to_string(m.audioPort) +
                       " rtcpport = " + std::to_string(m.audioPort + 1) + " }) }\n";
    }
    Write(dir / "janus.plugin.streaming.jcfg", mountpoints);
}

// The UDP sockets a process holds, from its descriptors and the namespace's socket tables.
int UdpSockets(pid_t pid) {
    std::set<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fds.c_str())) {
        while (dirent* entry = readdir(dir)) {
            char target[64] = {};
            if (readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1) > 0) {
                std::smatch match;
                const std::string link = target;
                if (std::regex_match(link, match, std::regex("socket:\\[(\\d+)\\]")))
                    inodes.insert(match[1]);
            }
        }
        closedir(dir);
    }
    int count = 0;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 10 && fields >> field; ++i) {
            }
            if (inodes.count(field)) ++count;
        }
    }
    return count;
}

class JanusTest : public ::testing::TestWithParam<Mountpoint> {
  protected:
    static void SetUpTestSuite() {
        xvfb = new fixtures::XvfbServer(kScreenWidth, kScreenHeight);
        fixtures::PaintQuadrants(xvfb->display(), kScreenWidth, kScreenHeight);
        pulse = new fixtures::PulseAudioServer();
        pulse->AddSpeaker();
        pulse->Play(ToneFrames(300));
        janusDir = new fixtures::TempDir();
        WriteJanusConfig(*janusDir);
        janus = new fixtures::Subprocess(
            {"janus", "-C", *janusDir / "janus.jcfg", "-F", janusDir->path(), "-o"}, {}, false,
            true);
        for (int i = 0; i < 100 && !JanusAnswers(); ++i) std::this_thread::sleep_for(100ms);
        pagePort = fixtures::FreePort();
        pages = new fixtures::Subprocess(
            {"/usr/bin/python3", "-m", "http.server", std::to_string(pagePort), "--bind", kAddress,
             "--directory", WEBRTC_PAGE_DIR},
            {}, false, true);
    }
    static void TearDownTestSuite() {
        delete pages;
        delete janus;
        delete janusDir;
        delete pulse;
        delete xvfb;
    }
    static bool JanusAnswers() {
        return fixtures::RunProgram({"curl", "-sf", "-o", "/dev/null", kJanus + "/info"}, 5000) ==
               0;
    }

    // The program, headless, sending this mountpoint's codec and the tone to Janus.
    std::unique_ptr<fixtures::Subprocess> StartProgram(const Mountpoint& m) {
        runtime = std::make_unique<fixtures::TempDir>();
        auto program = std::make_unique<fixtures::Subprocess>(
            std::vector<std::string>{
                DESKCAST_PROGRAM, "--headless", "--port", "0", "--rate", "10", "--microphone",
                "Test Microphone", "--unmute", "--no-aec", "--rtp-codec", m.codec, "--rtp-out",
                "127.0.0.1:" + std::to_string(m.videoPort) + ":" + std::to_string(m.audioPort)},
            std::vector<std::string>{
                "DISPLAY=" + xvfb->display(), "XDG_RUNTIME_DIR=" + runtime->path(),
                "GST_PLUGIN_FEATURE_RANK=v4l2deviceprovider:NONE,alsadeviceprovider:NONE",
                pulse->ClientEnvironment()},
            true);
        const std::string line = program->FirstLine();
        EXPECT_NE(line.find("http://"), std::string::npos) << line;
        return program;
    }

    static std::unique_ptr<Browser> OpenViewers(const Mountpoint& m) {
        Browser::Options options;
        options.environment = {pulse->ClientEnvironment()};
        options.arguments = {"--disable-features=WebRtcHideLocalIpsWithMdns"};
        auto browser = Browser::Start(Browser::Kind::Chromium, options);
        EXPECT_TRUE(browser->ok());
        EXPECT_TRUE(browser->Navigate(std::string("http://") + kAddress + ":" +
                                      std::to_string(pagePort) +
                                      "/janus-viewer.html?n=" + std::to_string(kViewers) +
                                      "&janus=" + kJanus + "&id=" + std::to_string(m.id)));
        return browser;
    }

    static fixtures::XvfbServer* xvfb;
    static fixtures::PulseAudioServer* pulse;
    static fixtures::TempDir* janusDir;
    static fixtures::Subprocess* janus;
    static fixtures::Subprocess* pages;
    static int pagePort;
    std::unique_ptr<fixtures::TempDir> runtime;
};

fixtures::XvfbServer* JanusTest::xvfb = nullptr;
fixtures::PulseAudioServer* JanusTest::pulse = nullptr;
fixtures::TempDir* JanusTest::janusDir = nullptr;
fixtures::Subprocess* JanusTest::janus = nullptr;
fixtures::Subprocess* JanusTest::pages = nullptr;
int JanusTest::pagePort = 0;

// Every viewer's statistics, as one array.
const std::string kAllStats = "Promise.all(viewers.map(v => v.stats()))";

bool AllOf(Browser& browser, const std::string& condition) {
    return browser.WaitFor("viewers.length == " + std::to_string(kViewers) +
                               " && viewers.every(v => v) && " + kAllStats +
                               ".then(all => all.every(" + condition + "))",
                           30000);
}

TEST_P(JanusTest, ThreeViewersWatchTheDesktopAndHearTheToneThroughJanus) {
    const Mountpoint& m = GetParam();
    ASSERT_TRUE(JanusAnswers());
    std::unique_ptr<fixtures::Subprocess> program = StartProgram(m);
    std::this_thread::sleep_for(2s);  // the first keyframe goes before any viewer is there
    fixtures::SpeakerRecording speaker(*pulse);
    std::unique_ptr<Browser> browser = OpenViewers(m);
    ASSERT_TRUE(browser->ok());
    EXPECT_EQ(browser->Evaluate("window.isSecureContext"), false);
    EXPECT_TRUE(AllOf(*browser, "s => s.framesDecoded >= 2"))
        << browser->Evaluate(kAllStats).value_or("none").dump() << " "
        << browser->Evaluate("viewers.map(v => v && [v.state, v.error])").value_or("none").dump();
    const nlohmann::json stats = browser->Evaluate(kAllStats).value_or(nlohmann::json::array());
    ASSERT_EQ(stats.size(), size_t(kViewers)) << stats.dump();
    for (int v = 0; v < kViewers; ++v) {
        EXPECT_EQ(stats[v]["codec"], m.mimeType) << stats.dump();
        EXPECT_EQ(stats[v]["width"], kScreenWidth);
        EXPECT_EQ(stats[v]["height"], kScreenHeight);
        for (const Quadrant& q : kQuadrants) {
            const nlohmann::json colour =
                browser
                    ->Evaluate("viewers[" + std::to_string(v) + "].colourAt(" +
                               std::to_string(q.x) + ", " + std::to_string(q.y) + ")")
                    .value_or("none");
            EXPECT_LT(Distance(colour, q.rgb), 24) << "viewer " << v << ": " << colour.dump();
        }
    }

    // Every viewer plays sound; the speaker they all play into carries the tone.
    EXPECT_TRUE(AllOf(*browser, "s => s.audioSamples > 3 * 48000"))
        << browser->Evaluate(kAllStats).value_or("none").dump();
    const std::vector<int16_t> recorded = speaker.Samples();
    ASSERT_GT(recorded.size(), 2u * 8000);
    EXPECT_NEAR(fixtures::ToneFrequency(
                    std::vector<int16_t>(recorded.end() - 2 * 8000, recorded.end()), 8000, 1000),
                kTone, kTone * 0.02);

    // However many watch, the program sends one stream: one socket for the video, one for the
    // sound (and no WebRTC session of its own).
    EXPECT_EQ(UdpSockets(program->pid()), 2);
    EXPECT_EQ(program->Terminate(5000), 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, JanusTest, ::testing::ValuesIn(kMountpoints),
                         [](const auto& info) { return std::string(info.param.codec); });

}  // namespace
