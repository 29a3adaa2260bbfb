// Clients we did not write read a live run: curl, ffmpeg's multipart JPEG reader and headless
// Chromium showing the stream in an <img>.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "JpegImage.h"
#include "LoopRun.h"
#include "Ports.h"
#include "XPainter.h"
#include "XvfbServer.h"
#include "engine/CaptureLoop.h"

namespace {

using fixtures::RunProgram;
using fixtures::TempDir;

// The screen's four quarters are filled with these colours in SetUpTestSuite, and the tests
// compare sampled pixels against them.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, which
// the callers' size checks or part walk then reject.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Colour at (x, y) of a tightly packed top-down RGB buffer of the given width.
uint32_t RgbAt(const std::string& rgb, int width, int x, int y) {
    size_t at = (size_t(y) * width + x) * 3;
    // No 24-bit colour equals 0xFFFFFFFF, so a pixel past the buffer's end fails the colour
    // checks. Example: (100, 100) at width 1024 starts at byte (100 * 1024 + 100) * 3 = 307500.
    if (at + 2 >= rgb.size()) return 0xFFFFFFFF;
    return uint32_t(uint8_t(rgb[at])) << 16 | uint32_t(uint8_t(rgb[at + 1])) << 8 |
           uint8_t(rgb[at + 2]);
}

class StreamClients : public ::testing::Test {
protected:
    // One X server is shared by the whole suite and painted once. Each quarter is 512 x 384, so
    // (100,100) is red, (900,100) green, (100,700) blue and (900,700) white. The pointer sits at
    // (1000,750), inside the white quarter and clear of every sampled point. Sync flushes the
    // drawing before any test runs.
    static void SetUpTestSuite() {
        x_ = new fixtures::XvfbServer(1024, 768);
        x_->Export();
        fixtures::XPainter painter(x_->display());
        painter.Fill(0, 0, 512, 384, kRed);
        painter.Fill(512, 0, 512, 384, kGreen);
        painter.Fill(0, 384, 512, 384, kBlue);
        painter.Fill(512, 384, 512, 384, kWhite);
        painter.MovePointer(1000, 750);
        painter.Sync();
    }
    static void TearDownTestSuite() { delete x_; }

    // Each test gets its own run on a free port. Asserting that it listens keeps clients from
    // connecting before the server is up.
    void SetUp() override {
        ASSERT_TRUE(x_->ok());
        settings_.port = fixtures::FreePort();
        settings_.rate = 10;
        settings_.quality = 90;
        settings_.mute = 1;
        run_ = std::make_unique<engine_test::LoopRun>(settings_);
        ASSERT_TRUE(run_->listening());
        url_ = "http://127.0.0.1:" + std::to_string(settings_.port) + "/";
    }
    // Destroying the run here stops it before the next test's SetUp starts another.
    void TearDown() override { run_.reset(); }

    static fixtures::XvfbServer* x_;
    RunConfig settings_ = DefaultRunConfig();
    std::unique_ptr<engine_test::LoopRun> run_;
    std::string url_;
    TempDir dir_;
};
fixtures::XvfbServer* StreamClients::x_ = nullptr;

TEST_F(StreamClients, CurlReceivesWholeParts) {
    std::string body = dir_ / "body";
    // curl ends with "operation timed out" (28): the stream never ends by itself.
    EXPECT_EQ(RunProgram({"curl", "-sN", "--max-time", "3", "-o", body, url_}, 10000), 28);
    std::string stream = ReadFile(body);
    size_t at = 0;
    int parts = 0;
    const std::string lengthKey = "Content-Length: ";
    // The literal is 38 bytes: 14 for the boundary line and 24 for the content type. The
    // comparison fails once fewer bytes remain or anything else starts at `at`, and that ends the
    // walk.
    while (stream.compare(at, 38, "--myboundary\r\nContent-Type: image/jpeg") == 0) {
        size_t lengthAt = stream.find(lengthKey, at) + lengthKey.size();
        size_t length = std::stoul(stream.substr(lengthAt));
        // The body starts after the blank line that closes this part's headers.
        size_t bodyAt = stream.find("\r\n\r\n", at) + 4;
        if (bodyAt + length + 2 > stream.size()) break;  // the last part may be cut by the time-out
        fixtures::JpegImage image;
        EXPECT_TRUE(fixtures::DecodeJpeg(stream.substr(bodyAt, length), &image));
        EXPECT_EQ(stream.substr(bodyAt + length, 2), "\r\n");
        // The next part must begin right after the CRLF that follows this body.
        at = bodyAt + length + 2;
        ++parts;
    }
    // Three seconds of streaming must give at least five whole parts, which leaves room for
    // start-up.
    EXPECT_GE(parts, 5);
}

TEST_F(StreamClients, FfmpegDecodesThePictures) {
    std::string raw = dir_ / "frame.rgb";
    ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "mpjpeg", "-i", url_,
                          "-frames:v", "3", "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", raw},
                         30000),
              0);
    std::string frames = ReadFile(raw);
    // Three rgb24 frames of 1024 x 768 take 3 * 1024 * 768 * 3 = 7077888 bytes. RgbAt reads only
    // the first frame, and a tolerance of 8 absorbs JPEG loss at quality 90.
    ASSERT_EQ(frames.size(), 3u * 1024 * 768 * 3);
    EXPECT_LE(fixtures::ColourDistance(RgbAt(frames, 1024, 100, 100), kRed), 8);
    EXPECT_LE(fixtures::ColourDistance(RgbAt(frames, 1024, 900, 100), kGreen), 8);
    EXPECT_LE(fixtures::ColourDistance(RgbAt(frames, 1024, 100, 700), kBlue), 8);
}

TEST_F(StreamClients, ChromiumShowsTheDesktopInAnImage) {
    std::string page = dir_ / "page.html", shot = dir_ / "shot.png", raw = dir_ / "shot.rgb";
    // With no margin the image sits at the top-left, so screenshot pixels line up with desktop
    // pixels. The grey background matches none of the four colours, so a missing image fails.
    std::ofstream(page) << "<html><body style='margin:0;background:#777'><img src='" << url_
                        << "'></body></html>";
    // Chromium's exit status is not checked; the conversion and size assertions below decide the
    // outcome. --timeout gives the stream time to load before the screenshot is taken.
    RunProgram({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                "--disable-background-networking", "--disable-component-update", "--no-first-run",
                "--disable-sync", "--user-data-dir=" + (dir_ / "profile"), "--window-size=1024,768",
                "--timeout=4000", "--screenshot=" + shot, "file://" + page},
               60000, nullptr, {}, /*quietStderr=*/true);
    // convert turns the PNG into raw 8-bit RGB of 1024 * 768 * 3 = 2359296 bytes.
    ASSERT_EQ(RunProgram({"convert", shot, "-depth", "8", "rgb:" + raw}, 30000), 0);
    std::string screen = ReadFile(raw);
    ASSERT_EQ(screen.size(), 1024u * 768 * 3);
    EXPECT_LE(fixtures::ColourDistance(RgbAt(screen, 1024, 100, 100), kRed), 8);
    EXPECT_LE(fixtures::ColourDistance(RgbAt(screen, 1024, 900, 100), kGreen), 8);
    EXPECT_LE(fixtures::ColourDistance(RgbAt(screen, 1024, 100, 700), kBlue), 8);
    EXPECT_LE(fixtures::ColourDistance(RgbAt(screen, 1024, 900, 700), kWhite), 8);
}

}  // namespace
