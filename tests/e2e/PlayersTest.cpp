// The routes as users meet them: the real program, headless on a test X server with a pipe
// microphone that plays a known tone, read by independent players (ffmpeg, VLC, mpv,
// GStreamer), curl and raw sockets. Pictures must show the painted colours, sound must have the
// tone's frequency. One program run serves each group of checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "JpegImage.h"
#include "PulseAudioServer.h"
#include "StreamReader.h"
#include "Subprocess.h"
#include "XPainter.h"
#include "XvfbServer.h"

namespace {

using fixtures::RunProgram;
using fixtures::Subprocess;
using fixtures::TempDir;
namespace fs = std::filesystem;

constexpr double kTone = 440.0;
constexpr int kSampleRate = 8000;
// Left and right halves of the screen, and the same two colours swapped.
constexpr uint32_t kLeft = 0xD02828, kRight = 0x2848D0;

// ---- what the players wrote ----

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t At(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2];
    }
};

// Any picture file ImageMagick reads, decoded to RGB.
std::optional<Picture> ReadPicture(const std::string& file) {
    std::string ppm;
    if (RunProgram({"convert", file + "[0]", "-depth", "8", "ppm:-"}, 30000, &ppm, {}, true) != 0) {
        return std::nullopt;
    }
    std::smatch header;
    if (!std::regex_search(ppm, header, std::regex("^P6\\s+(\\d+)\\s+(\\d+)\\s+255\\s"))) {
        return std::nullopt;
    }
    Picture picture;
    picture.width = std::stoi(header[1].str());
    picture.height = std::stoi(header[2].str());
    picture.rgb.assign(ppm.begin() + header.length(0), ppm.end());
    if (picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height * 3) {
        return std::nullopt;
    }
    return picture;
}

// The pictures are the screen scaled to half and cut to 960 x 512: the painted halves meet in
// the middle.
void ExpectPaintedHalves(const Picture& picture, uint32_t left, uint32_t right) {
    EXPECT_EQ(picture.width, 960);
    EXPECT_EQ(picture.height, 512);
    if (picture.width < 960 || picture.height < 512) return;
    EXPECT_LT(fixtures::ColourDistance(picture.At(240, 300), left), 40);
    EXPECT_LT(fixtures::ColourDistance(picture.At(720, 300), right), 40);
}

// Files in a folder whose names end in `suffix`, sorted.
std::vector<std::string> FilesIn(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            files.push_back(name);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Any sound file ffmpeg reads, as 16-bit mono samples at 8 kHz.
std::vector<int16_t> ReadSound(const std::string& file) {
    std::string raw;
    RunProgram({"ffmpeg", "-v", "error", "-i", file, "-f", "s16le", "-ac", "1", "-ar", "8000", "-"},
               60000, &raw, {}, true);
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

// The share of the signal's energy at `frequency` (Goertzel): 1 for a pure tone of that
// frequency, near 0 for one a few hertz away over a second or more, or for noise.
double ShareAt(const std::vector<int16_t>& samples, double frequency) {
    const double w = 2 * M_PI * frequency / kSampleRate, coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (int16_t sample : samples) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += static_cast<double>(sample) * sample;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return energy > 0 ? 2 * power / (samples.size() * energy) : 0;
}

void ExpectTheTone(const std::vector<int16_t>& samples) {
    ASSERT_GE(samples.size(), static_cast<size_t>(kSampleRate)) << "less than a second of sound";
    int loudest = 0;
    for (int16_t sample : samples) loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
    EXPECT_GT(loudest, 4000) << "silence";
    EXPECT_GT(ShareAt(samples, kTone), 0.5);
    EXPECT_LT(ShareAt(samples, kTone * 1.5), 0.05);
}

// ---- the program and its clients ----

// Waits (bounded) for the program's first line of output, the stream's address, and returns
// the port in it, or 0.
int PortOf(Subprocess& program) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           program.Running()) {
        text = program.ReadStdout(100);
    }
    std::smatch match;
    const std::string line = text.substr(0, text.find('\n'));
    return std::regex_match(line, match, std::regex("http://[0-9.]+:(\\d+)"))
               ? std::stoi(match[1].str())
               : 0;
}

// Runs a client for at most `seconds`, then asks it to end (SIGINT, as Ctrl+C) if it still
// runs; every client is gone when this returns.
void RunClient(std::vector<std::string> argv, int seconds,
               std::vector<std::string> environment = {}) {
    Subprocess client(std::move(argv), std::move(environment), false, true);
    if (client.Wait(seconds * 1000) == -1) {
        client.Signal(SIGINT);
        if (client.Wait(5000) == -1) client.Terminate(2000);
    }
}

// VLC refuses to run as root: as root it runs as `nobody` with a home of its own.
std::vector<std::string> Vlc(const TempDir& folder, std::vector<std::string> args) {
    std::vector<std::string> argv = {"cvlc", "--no-one-instance", "--intf", "dummy"};
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        const std::string id = std::to_string(nobody != nullptr ? nobody->pw_uid : 65534);
        const std::string group = std::to_string(nobody != nullptr ? nobody->pw_gid : 65534);
        argv.insert(argv.begin(), {"setpriv", "--reuid", id, "--regid", group, "--clear-groups",
                                   "env", "HOME=" + folder.path()});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A folder that a client running as `nobody` may write into.
void OpenToEveryone(const TempDir& folder) {
    chmod(folder.path().c_str(), 0777);
}

// A plain blocking loopback connection to ip:port; -1 when refused.
int ConnectTo(const char* ip, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

// A raw client that sends `request` (if any) once connected.
void Request(fixtures::StreamReader& client, int port, const std::string& request) {
    ASSERT_TRUE(client.Connect(port));
    if (!request.empty()) {
        ASSERT_EQ(send(client.fd(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
    }
}

// curl's verdict on a URL: the status code, and the headers and body it got in `seconds`.
struct Fetched {
    std::string status, headers, body;
};
Fetched Fetch(const std::string& url, std::vector<std::string> options = {}, int seconds = 5) {
    TempDir folder;
    std::vector<std::string> argv = {
        "curl", "-s",           "-o",         folder / "body",        "-D", folder / "headers",
        "-w",   "%{http_code}", "--max-time", std::to_string(seconds)};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    Fetched fetched;
    RunProgram(argv, (seconds + 10) * 1000, &fetched.status);
    std::ifstream body(folder / "body", std::ios::binary), headers(folder / "headers");
    fetched.body.assign(std::istreambuf_iterator<char>(body), {});
    fetched.headers.assign(std::istreambuf_iterator<char>(headers), {});
    return fetched;
}

class PlayersTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        xvfb = new fixtures::XvfbServer(1920, 1080);
        runtime = new TempDir;
        pulse = new fixtures::PulseAudioServer("Test Microphone");
        Paint(kLeft, kRight);
        program = Start({"--rate", "10", "--zoom", "50", "--microphone", "Test Microphone",
                         "--unmute", "--no-aec", "--accept-interval", "0"});
        port = PortOf(*program);
        if (port == 0) return;
        // A minute and a half of the tone on the microphone's channel, the echo reference
        // silent, written at the pace of real time. Only while the program records: nobody
        // else drains the pipe, and a writer into a full pipe would block.
        std::vector<int16_t> frames(2 * kSampleRate * 90, 0);
        for (size_t i = 0; i < frames.size() / 2; ++i) {
            frames[2 * i] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * kTone * i / kSampleRate));
        }
        pulse->Play(std::move(frames));
    }
    static void TearDownTestSuite() {
        pulse->StopPlaying();  // while the program still records: the pipe is drained
        if (program) {
            program->Signal(SIGTERM);
            EXPECT_EQ(program->Wait(15000), 0);
        }
        delete program;
        delete pulse;
        delete runtime;
        delete xvfb;
    }
    void SetUp() override {
        ASSERT_TRUE(xvfb->ok() && pulse->ok());
        ASSERT_NE(port, 0) << "the program did not start";
    }

    static void Paint(uint32_t left, uint32_t right) {
        fixtures::XPainter painter(xvfb->display());
        painter.Fill(0, 0, 960, 1080, left);
        painter.Fill(960, 0, 960, 1080, right);
        painter.MovePointer(1910, 1070);  // the cursor out of the pictures
        painter.Sync();
    }

  public:
    // The program, headless, on the test's X server and sound server.
    static Subprocess* Start(std::vector<std::string> options) {
        pulse->Export();
        std::vector<std::string> argv = {DESKCAST_PROGRAM, "--headless", "--port", "0", "--quiet"};
        argv.insert(argv.end(), options.begin(), options.end());
        return new Subprocess(argv,
                              {"DISPLAY=" + xvfb->display(), "XDG_RUNTIME_DIR=" + runtime->path(),
                               "PULSE_SERVER=" + std::string(std::getenv("PULSE_SERVER")),
                               "GST_PLUGIN_FEATURE_RANK=v4l2deviceprovider:NONE,"
                               "alsadeviceprovider:NONE"},
                              true);
    }
    static std::string Url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    static fixtures::XvfbServer* xvfb;
    static TempDir* runtime;
    static fixtures::PulseAudioServer* pulse;
    static Subprocess* program;
    static int port;
};

fixtures::XvfbServer* PlayersTest::xvfb = nullptr;
TempDir* PlayersTest::runtime = nullptr;
fixtures::PulseAudioServer* PlayersTest::pulse = nullptr;
Subprocess* PlayersTest::program = nullptr;
int PlayersTest::port = 0;

// Every player reads both streams; a row per player, with the pictures and the sound it wrote.
TEST_F(PlayersTest, PlayersShowThePicturesAndPlayTheTone) {
    struct Player {
        const char* name;
        std::function<std::vector<std::string>(const TempDir&)> video, audio;
        const char* pictureSuffix;
        // How long each client may run: most end by themselves; VLC's picture client and
        // GStreamer's sound client are ended by SIGINT.
        int videoSeconds, audioSeconds;
    };
    const Player players[] = {
        {"ffmpeg",
         [](const TempDir& d) {
             return std::vector<std::string>{"ffmpeg",      "-v",        "error", "-i",
                                             Url("/video"), "-frames:v", "3",     d / "v%02d.ppm"};
         },
         [](const TempDir& d) {
             return std::vector<std::string>{"ffmpeg",      "-v", "error", "-i",
                                             Url("/audio"), "-t", "4",     d / "a.wav"};
         },
         ".ppm", 30, 30},
        {"mpv",
         [](const TempDir& d) {
             return std::vector<std::string>{"mpv",
                                             "--no-config",
                                             "--no-audio",
                                             "--vo=image",
                                             "--vo-image-format=png",
                                             "--vo-image-outdir=" + d.path(),
                                             "--frames=3",
                                             Url("/video")};
         },
         [](const TempDir& d) {
             return std::vector<std::string>{"mpv",
                                             "--no-config",
                                             "--no-video",
                                             "--ao=pcm",
                                             "--ao-pcm-file=" + (d / "a.wav"),
                                             "--end=4",
                                             Url("/audio")};
         },
         ".png", 30, 30},
        {"VLC",
         [](const TempDir& d) {
             return Vlc(d, {"--no-audio", "--vout", "dummy", "--video-filter", "scene",
                            "--scene-format", "png", "--scene-ratio", "10", "--scene-prefix", "v",
                            "--scene-path", d.path(), Url("/video")});
         },
         [](const TempDir& d) {
             return Vlc(d, {"--no-video", "--aout", "afile", "--audiofile-file", d / "a.wav",
                            "--run-time", "4", Url("/audio"), "vlc://quit"});
         },
         ".png", 8, 30},
        {"GStreamer",
         [](const TempDir& d) {
             return std::vector<std::string>{"gst-launch-1.0",
                                             "-q",
                                             "souphttpsrc",
                                             "location=" + Url("/video"),
                                             "is-live=true",
                                             "!",
                                             "multipartdemux",
                                             "!",
                                             "jpegdec",
                                             "!",
                                             "videoconvert",
                                             "!",
                                             "identity",
                                             "eos-after=3",
                                             "!",
                                             "pngenc",
                                             "!",
                                             "multifilesink",
                                             "location=" + (d / "v%02d.png")};
         },
         [](const TempDir& d) {
             return std::vector<std::string>{"gst-launch-1.0",
                                             "-q",
                                             "-e",
                                             "souphttpsrc",
                                             "location=" + Url("/audio"),
                                             "is-live=true",
                                             "!",
                                             "wavparse",
                                             "!",
                                             "audioconvert",
                                             "!",
                                             "wavenc",
                                             "!",
                                             "filesink",
                                             "location=" + (d / "a.wav")};
         },
         ".png", 30, 6},
    };
    // Every player reads both streams at once, as a user plays them side by side, and all
    // players at the same time. Players probe a live stream for a few seconds before they
    // play (ffmpeg and mpv read five seconds of sound first): their bound is generous.
    std::vector<std::unique_ptr<TempDir>> folders;
    std::vector<std::thread> clients;
    for (const Player& player : players) {
        folders.push_back(std::make_unique<TempDir>());
        OpenToEveryone(*folders.back());
        const TempDir& folder = *folders.back();
        clients.emplace_back(
            [&player, &folder] { RunClient(player.video(folder), player.videoSeconds); });
        clients.emplace_back(
            [&player, &folder] { RunClient(player.audio(folder), player.audioSeconds); });
    }
    for (std::thread& client : clients) client.join();

    for (size_t i = 0; i < std::size(players); ++i) {
        SCOPED_TRACE(players[i].name);
        const TempDir& folder = *folders[i];
        const std::vector<std::string> pictures = FilesIn(folder.path(), players[i].pictureSuffix);
        EXPECT_FALSE(pictures.empty()) << "no picture";
        if (!pictures.empty()) {
            const std::optional<Picture> picture = ReadPicture(pictures.back());
            ASSERT_TRUE(picture.has_value()) << pictures.back();
            ExpectPaintedHalves(*picture, kLeft, kRight);
        }
        ExpectTheTone(ReadSound(folder / "a.wav"));
    }
}

TEST_F(PlayersTest, NoRequestAndGetSlashGetTheOriginalStreamByteForByte) {
    fixtures::StreamReader silent, asking;
    Request(silent, port, "");
    Request(asking, port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n");
    ASSERT_EQ(silent.ReadResponseHeader(), fixtures::kResponseHeader);
    ASSERT_EQ(asking.ReadResponseHeader(), fixtures::kResponseHeader);
    // Two seconds of parts from each: pictures and sound, framed as the original stream.
    std::vector<std::string> parts[2];
    fixtures::StreamReader* clients[2] = {&silent, &asking};
    for (int round = 0; round < 30; ++round) {
        for (int i = 0; i < 2; ++i) {
            auto part = clients[i]->ReadPart(3000);
            ASSERT_TRUE(part.has_value());
            ASSERT_TRUE(part->crlf);
            EXPECT_EQ(part->header, "--myboundary\r\nContent-Type: " + part->type +
                                        "\r\nContent-Length: " + std::to_string(part->body.size()) +
                                        "\r\n\r\n");
            parts[i].push_back(part->header + part->body);
        }
    }
    int pictures = 0, sounds = 0;
    for (const std::string& part : parts[0]) {
        pictures += part.find("image/jpeg") == 28;
        sounds += part.find("audio/basic") == 28;
    }
    EXPECT_GT(pictures, 5);
    EXPECT_GT(sounds, 3);
    // The tone repeats every block and the screen stands still, so parts repeat: the last
    // twenty of each client, read over the same time, are the same set of bytes.
    const std::set<std::string> silentParts(parts[0].end() - 20, parts[0].end()),
        askingParts(parts[1].end() - 20, parts[1].end());
    EXPECT_TRUE(silentParts == askingParts);
}

TEST_F(PlayersTest, SnapshotIsTheCurrentScreen) {
    for (const auto& [left, right] : {std::pair{kLeft, kRight}, std::pair{kRight, kLeft}}) {
        Paint(left, right);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a picture of it is due
        const Fetched snapshot = Fetch(Url("/snapshot.jpg"));
        EXPECT_EQ(snapshot.status, "200");
        EXPECT_NE(snapshot.headers.find("Content-Type: image/jpeg\r\n"), std::string::npos);
        EXPECT_NE(snapshot.headers.find("Cache-Control: no-store\r\n"), std::string::npos);
        EXPECT_NE(snapshot.headers.find("Content-Length: " + std::to_string(snapshot.body.size())),
                  std::string::npos);
        fixtures::JpegImage jpeg;
        ASSERT_TRUE(fixtures::DecodeJpeg(snapshot.body, &jpeg));
        Picture picture{jpeg.width, jpeg.height, jpeg.rgb};
        ExpectPaintedHalves(picture, left, right);
    }
    Paint(kLeft, kRight);
}

TEST_F(PlayersTest, StateTellsTheRunAndItsClients) {
    fixtures::StreamReader video, audio;
    Request(video, port, "GET /video HTTP/1.1\r\nHost: x\r\n\r\n");
    Request(audio, port, "GET /audio HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(video.Read(200, 3000).empty());
    EXPECT_FALSE(audio.Read(200, 3000).empty());
    // Clients of earlier checks may take a moment to be noticed gone: ask again (bounded).
    const std::string expected = "True " + std::to_string(port) +
                                 " 1920x1080 960x512 10 50 Test Microphone None False False "
                                 "video=1 audio=1 stream=0 True";
    std::string seen;
    for (int i = 0; i < 10 && seen != expected; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Fetched state = Fetch(Url("/state"));
        EXPECT_EQ(state.status, "200");
        EXPECT_NE(state.headers.find("Content-Type: application/json"), std::string::npos);
        TempDir folder;
        std::ofstream(folder / "state.json") << state.body;
        RunProgram({"python3", "-c",
                    "import json, sys\n"
                    "d = json.load(open(sys.argv[1]))\n"
                    "c = d['clients']\n"
                    "videos = [x for x in d['connections'] if x['route'] == 'video']\n"
                    "print(d['running'], d['port'], '%dx%d' % (d['screen']['width'], "
                    "d['screen']['height']), '%dx%d' % (d['picture']['width'], "
                    "d['picture']['height']), d['rate'], d['zoom'], d['microphone'], d['camera'], "
                    "d['muted'], d['aec'], 'video=%d audio=%d stream=%d' % (c['video'], "
                    "c['audio'], c['stream']), all(x['bytesSent'] > 0 for x in videos) and "
                    "d['picturesSent'] > 0, end='')",
                    folder / "state.json"},
                   30000, &seen);
    }
    EXPECT_EQ(seen, expected);
}

// The pictures one stream delivered over a while, read on a thread of its own.
struct PictureLog {
    std::vector<std::string> pictures;  // bodies, in order of arrival
    int soundParts = 0;
    bool wellFormed = true;
};

// Reads `path` (the original stream for "") until `until` is set; /video and /live are read
// with their own framing.
std::thread Collect(int port, const std::string& path, PictureLog* log,
                    const std::atomic<bool>* until) {
    return std::thread([port, path, log, until] {
        const std::string tail =
            "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n--deskcastframe\r\n";
        std::string header = fixtures::kResponseHeader;
        if (path == "/video") {
            header =
                "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; "
                "boundary=deskcastframe" +
                tail;
        } else if (path == "/live") {
            header =
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "X-Content-Type-Options: nosniff" +
                tail;
        }
        fixtures::StreamReader reader;
        Request(reader, port, path.empty() ? "" : "GET " + path + " HTTP/1.1\r\n\r\n");
        log->wellFormed = reader.Read(header.size(), 5000) == header;
        while (!*until && log->wellFormed) {
            auto part = path.empty() ? reader.ReadPart(2000) : reader.ReadFramedPart(2000);
            if (!part) continue;
            log->wellFormed = part->crlf;
            if (part->type == "image/jpeg") {
                log->pictures.push_back(part->body);
            } else {
                ++log->soundParts;
            }
        }
    });
}

// The first picture whose bytes differ from the one before it; empty when none does.
std::string FirstChange(const std::vector<std::string>& pictures) {
    for (size_t i = 1; i < pictures.size(); ++i) {
        if (pictures[i] != pictures[i - 1]) return pictures[i];
    }
    return "";
}

TEST_F(PlayersTest, VideoAndLiveGetAStillScreenOnceASecondAndEachChangeAtOnce) {
    std::atomic<bool> stillOver{false}, changeOver{false};
    PictureLog still[3], changed[3];
    const std::string paths[3] = {"", "/video", "/live"};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.push_back(Collect(port, paths[i], &still[i], &stillOver));
    std::this_thread::sleep_for(std::chrono::seconds(4));  // the screen stands still
    stillOver = true;
    for (std::thread& reader : readers) reader.join();
    readers.clear();

    for (int i = 0; i < 3; ++i)
        readers.push_back(Collect(port, paths[i], &changed[i], &changeOver));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // One picture pixel (two by two screen pixels at this zoom) turns white.
    fixtures::XPainter painter(xvfb->display());
    painter.Fill(480, 256, 2, 2, 0xFFFFFF);
    painter.Sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    changeOver = true;
    for (std::thread& reader : readers) reader.join();
    Paint(kLeft, kRight);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(paths[i].empty() ? "/" : paths[i]);
        EXPECT_TRUE(still[i].wellFormed && changed[i].wellFormed);
    }
    // Four seconds at ten pictures a second asked.
    EXPECT_GE(still[0].pictures.size(), 25u) << "the original stream: every picture";
    EXPECT_GT(still[0].soundParts, 10);
    EXPECT_GT(still[2].soundParts, 10) << "/live carries the sound as it comes";
    EXPECT_EQ(still[1].soundParts, 0);
    for (int i : {1, 2}) {
        SCOPED_TRACE(paths[i]);
        // The first (on /video one more, as after every change), then one a second.
        EXPECT_GE(still[i].pictures.size(), 3u);
        EXPECT_LE(still[i].pictures.size(), i == 1 ? 7u : 6u);
        // The change goes to /video and /live in the very picture that carries it on /.
        const std::string change = FirstChange(changed[0].pictures);
        ASSERT_FALSE(change.empty()) << "the original stream shows no change";
        EXPECT_TRUE(change == FirstChange(changed[i].pictures));
    }
}

// Without --bind the program listens on every local address: 127.0.0.2 reaches it too.
TEST_F(PlayersTest, WithoutBindEveryLoopbackAddressReachesTheProgram) {
    const int fd = ConnectTo("127.0.0.2", port);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

TEST_F(PlayersTest, BindAndTokenKeepTheStreamPrivate) {
    const std::string secret = "s3cret-Token";
    std::unique_ptr<Subprocess> locked(
        Start({"--bind", "127.0.0.1", "--token", secret, "--accept-interval", "0"}));
    const int lockedPort = PortOf(*locked);
    ASSERT_NE(lockedPort, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(lockedPort);

    // Another loopback address is refused; the bound one answers.
    EXPECT_EQ(ConnectTo("127.0.0.2", lockedPort), -1);
    const int bound = ConnectTo("127.0.0.1", lockedPort);
    EXPECT_GE(bound, 0);
    if (bound >= 0) close(bound);

    const struct {
        const char* description;
        std::string path;
        std::vector<std::string> options;
        const char* status;
        bool streams;
    } rows[] = {
        {"no token", "/", {}, "401", false},
        {"a wrong token", "/?token=s3cret-token", {}, "401", false},
        {"a wrong Basic password", "/video", {"-u", "viewer:" + secret + "x"}, "401", false},
        {"the token in the query", "/?token=" + secret, {}, "200", true},
        {"the token as Basic password", "/video", {"-u", "viewer:" + secret}, "200", true},
        {"no microphone: no sound route", "/audio?token=" + secret, {}, "404", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description);
        const Fetched fetched = Fetch(base + row.path, row.options, 3);
        EXPECT_EQ(fetched.status, row.status);
        if (row.streams) {
            EXPECT_NE(fetched.headers.find("multipart/x-mixed-replace"), std::string::npos);
            EXPECT_NE(fetched.body.find("Content-Type: image/jpeg\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(fetched.body.find("Content-Type: image/jpeg"), std::string::npos);
        }
    }
    // A client that sends nothing is closed without a byte.
    fixtures::StreamReader silent;
    ASSERT_TRUE(silent.Connect(lockedPort));
    EXPECT_EQ(silent.Read(1, 3000), "");
    EXPECT_TRUE(silent.WaitClosed(3000));

    locked->Signal(SIGTERM);
    EXPECT_EQ(locked->Wait(15000), 0);
}

}  // namespace
