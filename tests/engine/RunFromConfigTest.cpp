// A run built from a configuration of plain values alone (no window, no device list, no record
// shared with anybody) streams the screen, read by a client we did not write.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "JpegImage.h"
#include "Ports.h"
#include "Subprocess.h"
#include "XPainter.h"
#include "XvfbServer.h"
#include "engine/RunConfig.h"
#include "engine/StreamRun.h"

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads pixel (x, y) of packed R,G,B bytes as 0xRRGGBB. An index past the data gives 0xFFFFFFFF,
// which has its top byte set and so lies outside any 0xRRGGBB colour, and a short file fails the
// colour checks.
uint32_t RgbAt(const std::string& rgb, int width, int x, int y) {
    const size_t at = (size_t(y) * width + x) * 3;
    if (at + 2 >= rgb.size()) return 0xFFFFFFFF;
    return uint32_t(uint8_t(rgb[at])) << 16 | uint32_t(uint8_t(rgb[at + 1])) << 8 |
           uint8_t(rgb[at + 2]);
}

// The grey level BT.601 gives a colour, as a grey-scale JPEG carries it.
int Luma(uint32_t rgb) {
    // Adding 0.5 before the cast rounds to the nearest level. Red gives 0.299 * 255 + 0.5 = 76.7,
    // so 76; green gives 0.587 * 255 + 0.5 = 150.2, so 150.
    return int(0.299 * (rgb >> 16) + 0.587 * ((rgb >> 8) & 0xFF) + 0.114 * (rgb & 0xFF) + 0.5);
}

TEST(RunFromConfig, StreamsTheScreenAsConfigured) {
    fixtures::XvfbServer x(1024, 768);
    ASSERT_TRUE(x.ok());
    x.Export();
    fixtures::XPainter painter(x.display());
    painter.Fill(0, 0, 512, 768, kRed);
    painter.Fill(512, 0, 512, 768, kGreen);
    // Red fills the left half and green the right half, and the pointer is parked at the
    // bottom-right, away from both sample points.
    painter.MovePointer(1000, 750);
    painter.Sync();

    const struct Row {
        const char* description;
        std::string bind;  // the listener's address, and the one the client opens
        int zoom;
        bool gray;
        int width, height;
    } rows[] = {
        {"defaults on every IPv4 address", "", 0, false, 1024, 768},
        {"half size, grey, on IPv6 loopback", "::1", 2, true, 512, 384},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        RunConfig config = DefaultRunConfig();
        config.port = 0;  // the system's pick: the run says which
        config.listen.bindAddress = row.bind;
        config.listen.acceptInterval = 0;
        config.rate = 10;
        config.zoom = row.zoom;
        config.gray = row.gray;
        StreamRun run(config);
        // The run must report streaming after Start; if it does not, its status text is printed to
        // show why.
        ASSERT_TRUE(run.Start().streaming()) << run.StatusText();
        EXPECT_EQ(run.StatusText(), "OK.");
        ASSERT_GT(run.BoundPort(), 0);

        // An empty bind address listens on every IPv4 address, so the client opens the IPv4
        // loopback. An IPv6 literal needs brackets in a URL.
        const std::string host = row.bind.empty() ? "127.0.0.1" : "[" + row.bind + "]";
        const std::string url = "http://" + host + ":" + std::to_string(run.BoundPort()) + "/";
        fixtures::TempDir dir;
        const std::string raw = dir / "frames.rgb";
        // ffmpeg reads the multipart JPEG stream, keeps two frames and writes them as raw rgb24;
        // it must exit with status 0.
        ASSERT_EQ(fixtures::RunProgram(
                      {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "mpjpeg", "-i", url,
                       "-frames:v", "2", "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", raw},
                      30000),
                  0);
        const std::string frames = ReadFile(raw);
        // Two frames at 3 bytes a pixel: 2 * 1024 * 768 * 3 = 4718592 bytes for the defaults. Zoom
        // 2 must halve both sides to 512 x 384.
        ASSERT_EQ(frames.size(), 2u * row.width * row.height * 3);
        // Both samples come from the first frame's middle row, at one eighth of the width (red
        // half) and five eighths (green half).
        const uint32_t left = RgbAt(frames, row.width, row.width / 8, row.height / 2);
        const uint32_t right = RgbAt(frames, row.width, row.width * 5 / 8, row.height / 2);
        if (row.gray) {
            // Multiplying a grey level by 0x010101 copies it into all three channels, so red is
            // expected near 0x4C4C4C.
            EXPECT_LE(fixtures::ColourDistance(left, uint32_t(Luma(kRed) * 0x010101)), 8);
            EXPECT_LE(fixtures::ColourDistance(right, uint32_t(Luma(kGreen) * 0x010101)), 8);
        } else {
            EXPECT_LE(fixtures::ColourDistance(left, kRed), 8);
            EXPECT_LE(fixtures::ColourDistance(right, kGreen), 8);
        }
        // Each row stops its own run before the next row builds another.
        run.Stop();
    }
}

}  // namespace
