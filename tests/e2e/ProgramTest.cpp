// The whole program as a user runs it: the window under Xvfb driven by xdotool, the headless
// mode read by curl, and the command line's errors. Clients are independent of our code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "JpegImage.h"
#include "Ports.h"
#include "StreamReader.h"
#include "Subprocess.h"
#include "UiFixture.h"
#include "XPainter.h"
#include "XvfbServer.h"

namespace {

using fixtures::RunProgram;
using fixtures::Subprocess;

// The window's status line and Start button on the screen (no window manager: the window's
// client area is at the screen's top-left corner).
constexpr int kStatusX = 4, kStatusY = 295, kStatusWidth = 418, kStatusHeight = 13;
constexpr int kStartButtonX = 4 + 130 + 40, kStartButtonY = 259 + 8 + 12;

class ProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { xvfb = new fixtures::XvfbServer(1920, 1080); }
    static void TearDownTestSuite() { delete xvfb; }

    // The program's environment: the test server, and the test devices (by default "Test Camera"
    // and "Test Microphone"; `devices` lists others, one a line, or none when empty).
    std::vector<std::string> Environment(std::optional<std::string> devices = std::nullopt) const {
        std::vector<std::string> environment = {
            "DISPLAY=" + xvfb->display(), "XDG_RUNTIME_DIR=" + runtime.path(),
            "GST_PLUGIN_PATH=" DESKCAST_TEST_DEVICES_DIR,
            std::string("GST_PLUGIN_FEATURE_RANK=") + uitest::kOnlyTestDevices,
            "PULSE_SERVER=unix:/nonexistent/deskcast-test"};
        if (devices) environment.push_back("DESKCAST_TEST_DEVICES=" + *devices);
        return environment;
    }
    // Runs the program to its end; its exit status, standard output and error together.
    int Run(std::vector<std::string> args, std::string* output,
            const std::vector<std::string>& environment) const {
        std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", DESKCAST_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, 60000, output, environment);
    }

    // Dark pixels in a rectangle of the screen (text on the light status line).
    int DarkPixels(int x, int y, int width, int height) const {
        std::string gray;
        const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
        RunProgram({"sh", "-c",
                    "xwd -display \"$0\" -root -silent | convert xwd:- -crop \"$1\" "
                    "-depth 8 gray:-",
                    xvfb->display(), crop},
                   30000, &gray);
        EXPECT_EQ(gray.size(), static_cast<size_t>(width * height));
        int dark = 0;
        for (unsigned char level : gray) dark += level < 100;
        return dark;
    }

    static fixtures::XvfbServer* xvfb;
    fixtures::TempDir runtime;
};

fixtures::XvfbServer* ProgramTest::xvfb = nullptr;

std::string Xdotool(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::string output;
    RunProgram(args, 15000, &output, {"DISPLAY=" + display});
    return output;
}

// The first whole JPEG picture in a captured stream.
std::string FirstPicture(const std::string& stream) {
    std::smatch match;
    if (!std::regex_search(
            stream, match,
            std::regex("Content-Type: image/jpeg\r\nContent-Length: (\\d+)\r\n\r\n"))) {
        return {};
    }
    const size_t start = match.position(0) + match.length(0);
    const size_t length = std::stoul(match[1].str());
    return stream.size() >= start + length ? stream.substr(start, length) : std::string();
}

bool ConnectSoon(fixtures::StreamReader& client, int port) {
    for (int i = 0; i < 100; ++i) {
        if (client.Connect(port, 200)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST_F(ProgramTest, WindowStartsOnEnterStreamsAndStopsOnAClick) {
    Subprocess program({DESKCAST_PROGRAM}, Environment(""));
    const std::string d = xvfb->display();
    std::string window = Xdotool(d, {"search", "--sync", "--onlyvisible", "--name", "^Deskcast"});
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(DarkPixels(kStatusX, kStatusY, kStatusWidth, kStatusHeight), 0);

    // A free port typed into the Network page's port box, then Enter: the default button starts.
    const int port = uitest::FreePortInRange();
    Xdotool(d, {"mousemove", "--window", window, "124", "24", "click", "1"});   // Network tab
    Xdotool(d, {"mousemove", "--window", window, "286", "147", "click", "1"});  // port box
    Xdotool(d, {"windowfocus", "--sync", window});
    Xdotool(d, {"key", "--window", window, "ctrl+a"});
    Xdotool(d, {"type", "--window", window, std::to_string(port)});
    Xdotool(d, {"key", "--window", window, "Return"});

    fixtures::StreamReader clients[3];
    for (auto& client : clients) {
        ASSERT_TRUE(ConnectSoon(client, port));
        EXPECT_EQ(client.ReadResponseHeader(), fixtures::kResponseHeader);
    }
    auto part = clients[0].ReadPart(5000);
    ASSERT_TRUE(part.has_value());
    fixtures::JpegImage picture;
    ASSERT_TRUE(fixtures::DecodeJpeg(part->body, &picture));
    EXPECT_EQ(picture.width, 1920);
    EXPECT_EQ(picture.height, 1024);
    // "OK." on the status line; the whole screen is kept for a look.
    EXPECT_GT(DarkPixels(kStatusX, kStatusY, 20, kStatusHeight), 10);
    EXPECT_EQ(DarkPixels(kStatusX + 20, kStatusY, kStatusWidth - 20, kStatusHeight), 0);
    xvfb->Screenshot("program-window-running.png");

    Xdotool(d, {"mousemove", "--window", window, std::to_string(kStartButtonX),
                std::to_string(kStartButtonY), "click", "1"});
    for (auto& client : clients) EXPECT_TRUE(client.WaitClosed(10000));
    EXPECT_EQ(DarkPixels(kStatusX, kStatusY, kStatusWidth, kStatusHeight), 0);
    fixtures::StreamReader late;
    EXPECT_FALSE(late.Connect(port, 500));

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(15000), 0);
}

TEST_F(ProgramTest, HeadlessStreamsToCurlAndStopsCleanlyOnASignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const int port = uitest::FreePortInRange();
        Subprocess program({DESKCAST_PROGRAM, "--headless", "--port", std::to_string(port),
                            "--rate", "10", "--zoom", "50"},
                           Environment(), true);
        const std::string address = program.FirstLine();
        ASSERT_TRUE(std::regex_match(address, std::regex("http://[0-9.]+:" + std::to_string(port))))
            << address;

        fixtures::TempDir folder;
        const std::string file = folder / "stream";
        Subprocess curl({"curl", "-sN", "--max-time", "20", "-D", folder / "headers", "-o", file,
                         "http://127.0.0.1:" + std::to_string(port) + "/"});
        // Waits (bounded) until curl has the response header and a picture or two.
        for (int i = 0; i < 100; ++i) {
            std::error_code error;
            const auto size = std::filesystem::file_size(file, error);
            if (!error && size >= 20000) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }

        program.Signal(signal);
        EXPECT_EQ(program.Wait(15000), 0);
        // The stop ends the response: curl ends by itself, content with what it got.
        EXPECT_EQ(curl.Wait(10000), 0);
        std::ifstream in(file, std::ios::binary);
        const std::string stream{std::istreambuf_iterator<char>(in), {}};
        std::ifstream headerFile(folder / "headers", std::ios::binary);
        const std::string headers{std::istreambuf_iterator<char>(headerFile), {}};
        EXPECT_EQ(headers, fixtures::kResponseHeader);
        EXPECT_EQ(stream.rfind("--myboundary\r\nContent-Type: image/jpeg\r\n", 0), 0u);
        fixtures::JpegImage picture;
        ASSERT_TRUE(fixtures::DecodeJpeg(FirstPicture(stream), &picture));
        EXPECT_EQ(picture.width, 960);
        EXPECT_EQ(picture.height, 512);
    }
}

TEST_F(ProgramTest, HeadlessCameraShowsInTheChosenCornerOfThePictures) {
    const int port = uitest::FreePortInRange();
    Subprocess program({DESKCAST_PROGRAM, "--headless", "--port", std::to_string(port), "--camera",
                        "Test Camera", "--corner", "top-right"},
                       Environment(), true);
    ASSERT_FALSE(program.FirstLine().empty());
    fixtures::StreamReader client;
    ASSERT_TRUE(client.Connect(port));
    client.ReadResponseHeader();
    // The camera window is black until its first frame: read until the bars show (bounded).
    fixtures::JpegImage picture;
    bool bars = false;
    for (int i = 0; i < 30 && !bars; ++i) {
        auto part = client.ReadPart(5000);
        ASSERT_TRUE(part.has_value());
        ASSERT_TRUE(fixtures::DecodeJpeg(part->body, &picture));
        // The test pattern's first bar is white or light grey, the last of its top row blue.
        const uint32_t first = picture.At(1560 + 20, 8 + 60), last = picture.At(1560 + 332, 8 + 60);
        bars = fixtures::ColourDistance(first, 0xE0E0E0) < 64 &&
               fixtures::ColourDistance(last, 0x0000E0) < 64;
    }
    EXPECT_TRUE(bars);
    EXPECT_LT(fixtures::ColourDistance(picture.At(1560 - 40, 8 + 60), 0x000000), 40);  // desktop
    // No widget and no Qt connection: the camera's window is the program's only X window.
    std::string windows;
    RunProgram({"xwininfo", "-root", "-tree"}, 15000, &windows, {"DISPLAY=" + xvfb->display()});
    EXPECT_NE(windows.find("\"Deskcast camera\""), std::string::npos) << windows;
    EXPECT_EQ(windows.find("Qt "), std::string::npos) << windows;
    EXPECT_EQ(windows.find("Deskcast, "), std::string::npos) << windows;
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(15000), 0);
}

// With --camera-in-picture the engine draws the camera into the pictures at the chosen corner
// (no window on the desktop), read by ffmpeg: the pattern at the corner, the desktop's colour
// around it and everywhere else.
TEST_F(ProgramTest, HeadlessCameraInPictureIsDrawnAtEachCorner) {
    constexpr int kWidth = 1024, kHeight = 768;
    constexpr uint32_t kDesktop = 0x406080;
    fixtures::XvfbServer desktop(kWidth, kHeight);
    ASSERT_TRUE(desktop.ok());
    fixtures::XPainter painter(desktop.display());
    painter.Fill(0, 0, kWidth, kHeight, kDesktop);
    painter.MovePointer(kWidth / 2, kHeight - 40);
    painter.Sync();
    std::vector<std::string> environment = Environment();
    environment[0] = "DISPLAY=" + desktop.display();
    const struct {
        const char* corner;
        int left, top;  // the camera's 352 x 288 on the screen
    } rows[] = {{"top-left", 8, 8},
                {"top-right", kWidth - 360, 8},
                {"bottom-left", 8, kHeight - 296},
                {"bottom-right", kWidth - 360, kHeight - 296},
                {"center", (kWidth - 352) / 2, (kHeight - 288) / 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.corner);
        const int port = uitest::FreePortInRange();
        Subprocess program(
            {DESKCAST_PROGRAM, "--headless", "--port", std::to_string(port), "--rate", "10",
             "--camera", "Test Camera", "--corner", row.corner, "--camera-in-picture"},
            environment, true);
        ASSERT_FALSE(program.FirstLine().empty());
        // The camera changes all the time: /video carries every picture; the last of a few has
        // the camera's frames for sure.
        fixtures::TempDir pictures;
        std::string output;
        RunProgram({"ffmpeg", "-loglevel", "error", "-f", "mpjpeg", "-i",
                    "http://127.0.0.1:" + std::to_string(port) + "/video", "-frames:v", "10",
                    "-c:v", "copy", "-f", "image2", pictures / "p%d.jpg"},
                   30000, &output);
        std::ifstream file(pictures / "p10.jpg", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), {});
        fixtures::JpegImage picture;
        ASSERT_TRUE(fixtures::DecodeJpeg(bytes, &picture)) << output;
        ASSERT_EQ(picture.width, kWidth);
        // The pattern's seven bars across the camera's top: white, cyan third, blue last.
        const int barY = row.top + 72;
        EXPECT_LT(fixtures::ColourDistance(picture.At(row.left + 25, barY), 0xFFFFFF), 48);
        EXPECT_LT(fixtures::ColourDistance(picture.At(row.left + 125, barY), 0x00FFFF), 48);
        EXPECT_LT(fixtures::ColourDistance(picture.At(row.left + 327, barY), 0x0000FF), 48);
        // The desktop just around the camera and far from it.
        const std::pair<int, int> around[] = {{row.left - 5, barY},
                                              {row.left + 357, barY},
                                              {row.left + 170, row.top - 5},
                                              {row.left + 170, row.top + 293},
                                              {kWidth / 2, kHeight / 2 + 200}};
        for (auto [x, y] : around) {
            if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
            if (x >= row.left && x < row.left + 352 && y >= row.top && y < row.top + 288) continue;
            EXPECT_LT(fixtures::ColourDistance(picture.At(x, y), kDesktop), 16) << x << "," << y;
        }
        std::string windows;
        RunProgram({"xwininfo", "-root", "-tree"}, 15000, &windows,
                   {"DISPLAY=" + desktop.display()});
        EXPECT_EQ(windows.find("Deskcast camera"), std::string::npos) << windows;
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(15000), 0);
    }
}

// The X server killed during a headless run (with the camera's window every other time): a
// clear message and exit status 1 every time, never a signal, and the client's stream ends.
TEST_F(ProgramTest, XServerGoneDuringAHeadlessRun_endsWithStatus1AndClosesClients) {
    for (int attempt = 1; attempt <= 20; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fixtures::XvfbServer own(640, 480);
        ASSERT_TRUE(own.ok());
        std::vector<std::string> environment = Environment();
        environment[0] = "DISPLAY=" + own.display();
        const int port = uitest::FreePortInRange();
        std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", DESKCAST_PROGRAM,
                                         "--headless", "--port", std::to_string(port),
                                         "--rate", "20"};
        if (attempt % 2 == 0) argv.insert(argv.end(), {"--camera", "Test Camera"});
        Subprocess program(argv, environment, true);
        ASSERT_FALSE(program.FirstLine().empty());
        fixtures::StreamReader client;
        ASSERT_TRUE(ConnectSoon(client, port));
        ASSERT_EQ(client.ReadResponseHeader(), fixtures::kResponseHeader);

        own.Kill();
        EXPECT_EQ(program.Wait(10000), 1);
        const std::string output = program.ReadStdout(1000);
        EXPECT_NE(output.find("the connection to the X server"), std::string::npos) << output;
        bool closed = false;
        for (int i = 0; i < 50 && !closed; ++i) closed = !client.ReadPart(1000).has_value();
        EXPECT_TRUE(closed) << "the client's connection stayed open";
    }
}

// In a network of its own (a veth pair, one end with a documentation address) under a host name of
// its own, the headless mode lists what a viewer on that network opens, and not loopback.
TEST_F(ProgramTest, HeadlessListsTheAddressesViewersOpen) {
    const std::string script =
        "ip link set lo up && ip link add dc0 type veth peer name dc1 && "
        "ip addr add 192.0.2.10/24 dev dc0 && ip link set dc0 up && ip link set dc1 up && hostname deskcast-test-host && exec \"$0\" \"$@\"";
    Subprocess program({"unshare", "-n", "-u", "sh", "-c", script, DESKCAST_PROGRAM, "--headless",
                        "--port", "8089"},
                       Environment(), true);
    std::string output;
    for (int i = 0; i < 200 && output.find("192.0.2.10") == std::string::npos && program.Running();
         ++i)
        output = program.ReadStdout(100);
    output = program.ReadStdout(300);  // the lines after it
    EXPECT_NE(output.find("  http://deskcast-test-host:8089/player\n"), std::string::npos) << output;
    EXPECT_NE(output.find("  http://192.0.2.10:8089/player\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("127.0.0.1:8089/player"), std::string::npos) << output;
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(15000), 0);
}

// With no viewer the capture loop makes no X call; the server's end is still noticed at once.
TEST_F(ProgramTest, XServerGoneWhileNobodyWatches_endsWithStatus1AtOnce) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fixtures::XvfbServer own(640, 480);
        ASSERT_TRUE(own.ok());
        std::vector<std::string> environment = Environment();
        environment[0] = "DISPLAY=" + own.display();
        Subprocess program({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", DESKCAST_PROGRAM, "--headless",
                            "--port", std::to_string(uitest::FreePortInRange())},
                           environment, true);
        ASSERT_FALSE(program.FirstLine().empty());
        own.Kill();
        // Before, it ran on until a viewer came; the bound is generous for a loaded machine.
        EXPECT_EQ(program.Wait(5000), 1);
        const std::string output = program.ReadStdout(1000);
        EXPECT_NE(output.find("the connection to the X server"), std::string::npos) << output;
    }
}

// The same through Qt's own connection: the window's program ends with status 1 and a message.
TEST_F(ProgramTest, XServerGoneUnderTheWindow_endsWithStatus1) {
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fixtures::XvfbServer own(1024, 768);
        ASSERT_TRUE(own.ok());
        std::vector<std::string> environment = Environment();
        environment[0] = "DISPLAY=" + own.display();
        Subprocess program({"sh", "-c", "exec \"$0\" 2>&1", DESKCAST_PROGRAM}, environment, true);
        std::string found;
        for (int i = 0; i < 100 && found.empty(); ++i) {
            RunProgram({"xdotool", "search", "--name", "Deskcast"}, 5000, &found,
                       {"DISPLAY=" + own.display()});
            if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(found.empty()) << "the window did not appear";
        own.Kill();
        EXPECT_EQ(program.Wait(10000), 1);
        const std::string output = program.ReadStdout(1000);
        EXPECT_NE(output.find("the connection to the X server"), std::string::npos) << output;
    }
}

TEST_F(ProgramTest, BadOptionsExitWithStatus2AndAMessage) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {{"--headless", "--port", "40000"}, "--port"},
        {{"--headless", "--rate", "0"}, "--rate"},
        {{"--headless", "--zoom", "30"}, "--zoom"},
        {{"--headless", "--quality", "high"}, "--quality"},
        {{"--headless", "--corner", "left"}, "--corner"},
        {{"--headless", "--frobnicate"}, "--frobnicate"},
        {{"--gray"}, "--headless"},
        {{"--headless", "--microphone", "No Such Microphone"}, "No Such Microphone"},
        {{"--headless", "--camera", "No Such Camera"}, "No Such Camera"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.back());
        std::string output;
        EXPECT_EQ(Run(row.args, &output, Environment()), 2);
        EXPECT_NE(output.find(row.message), std::string::npos) << output;
    }
}

TEST_F(ProgramTest, HeadlessRunThatCannotStartExitsWithStatus1) {
    const int port = uitest::FreePortInRange();
    const fixtures::TakenPort taken(port);
    ASSERT_TRUE(taken.ok());
    std::string output;
    EXPECT_EQ(Run({"--headless", "--port", std::to_string(port)}, &output, Environment()), 1);
    EXPECT_NE(output.find("Network error. Cannot start server."), std::string::npos) << output;

    std::vector<std::string> noDisplay = Environment();
    noDisplay[0] = "DISPLAY=";
    EXPECT_EQ(Run({"--headless"}, &output, noDisplay), 1);
    EXPECT_NE(output.find("DISPLAY"), std::string::npos) << output;
}

TEST_F(ProgramTest, ListDevicesAndHelpNeedNoDisplay) {
    std::vector<std::string> environment = Environment(
        "Video/Source|Cam One|video/x-raw|videotestsrc\n"
        "Audio/Source|Mic One|audio/x-raw|audiotestsrc");
    environment[0] = "DISPLAY=";
    std::string output;
    EXPECT_EQ(Run({"--list-devices"}, &output, environment), 0);
    EXPECT_EQ(output, "Cameras:\n  Cam One\nMicrophones:\n  Mic One\n");
    EXPECT_EQ(Run({"--help"}, &output, environment), 0);
    for (const char* option : {"--headless", "--port", "--rate", "--zoom", "--quality", "--gray",
                               "--smoothing", "--microphone", "--unmute", "--no-aec", "--camera",
                               "--corner", "--camera-in-picture", "--list-devices", "--no-webrtc",
                               "--webrtc-bitrate", "--ice-server", "--rtp-out", "--rtp-codec",
                               "SIGTERM"}) {
        EXPECT_NE(output.find(option), std::string::npos) << option;
    }
}

}  // namespace
