/*
 * Drives the screen grabber against virtual X servers. Tests that use a run built with false call
 * GrabScreen, DrawCursor and ScaleFrame themselves. They read the frame's YCbCr 4:2:0 planes back
 * to R,G,B through FramePixel, to check frame sizes per zoom, colour placement, the drawn cursor
 * and the averaging of fine stripes. The other tests connect readers to the run's port and decode
 * each multipart part, to check live settings, pausing, a quick stop, a refused port and a stalled
 * client. The fixture shares one 1024 x 768 server across its tests, each of which paints the
 * screen it needs; the other tests start their own server.
 */
#include "engine/ScreenGrabber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "JpegImage.h"
#include "LoopRun.h"
#include "Ports.h"
#include "StreamReader.h"
#include "XPainter.h"
#include "XvfbServer.h"
#include "engine/StreamRun.h"
#include "platform/x11/ScreenCapture.h"
#include "server/Server.h"

namespace {

using Clock = std::chrono::steady_clock;
using fixtures::JpegImage;
using fixtures::StreamReader;
using fixtures::XPainter;
using fixtures::XvfbServer;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// The window's defaults for a run without devices.
RunConfig RunSettings(int32_t zoom = 0, int32_t rate = 5) {
    // Each run gets a port the fixture found free; only zoom and rate differ from the defaults.
    RunConfig settings = DefaultRunConfig();
    settings.port = fixtures::FreePort();
    settings.zoom = zoom;
    settings.rate = rate;
    return settings;
}

using EngineRun = engine_test::LoopRun;

// Colour of a picture pixel of the frame's YCbCr 4:2:0 planes, from the top-left corner, as
// 0xRRGGBB (full-range BT.601 back to R,G,B, as a JPEG decoder does it).
uint32_t FramePixel(const CScreenGrabber& engine, int x, int y) {
    // Every caller runs ScaleFrame first, so the planes hold the current picture.
    const PlanarPicture& p = *engine.frame;
    // The chroma planes are half size both ways, so pixel (x, y) shares Cb and Cr with its 2 x 2
    // block at (x / 2, y / 2). Subtracting 128 centres them on zero.
    const double luma = p.luma(y)[x], cb = p.cb(y / 2)[x / 2] - 128.0,
                 cr = p.cr(y / 2)[x / 2] - 128.0;
    // Each channel is rounded and clamped to 0..255. For example, Y 76 and Cr 255 give R = 76 +
    // 1.402 * 127 = 254.05, which rounds to 254.
    auto level = [](double v) { return uint32_t(std::clamp(std::lround(v), 0L, 255L)); };
    return level(luma + 1.402 * cr) << 16 | level(luma - 0.344136 * cb - 0.714136 * cr) << 8 |
           level(luma + 1.772 * cb);
}

// Within two levels per channel: the colour went through YCbCr and back.
testing::AssertionResult Near(uint32_t got, uint32_t want) {
    // A distance of 2 or less passes; anything more fails and prints both colours in hex.
    if (fixtures::ColourDistance(got, want) <= 2) return testing::AssertionSuccess();
    return testing::AssertionFailure() << std::hex << got << " is not " << want;
}

// Returns empty on a timeout, on a part that is not image/jpeg or on a body that does not decode,
// so callers treat all three as no picture.
std::optional<JpegImage> NextPicture(StreamReader& reader, int timeoutMs = 5000) {
    auto part = reader.ReadPart(timeoutMs);
    JpegImage image;
    if (!part || part->type != "image/jpeg" || !fixtures::DecodeJpeg(part->body, &image))
        return std::nullopt;
    return image;
}

TEST(ScreenGrabber, PictureSizesFollowTheZoomInMultiplesOf64) {
    struct Case {
        int screenWidth, screenHeight, zoom, frameWidth, frameHeight;
    };
    // Zooms 1 to 4 give 75, 50, 25 and 10 percent, rounded down to multiples of 64. For example,
    // 1920 * 0.75 = 1440 becomes 1408, and 1080 becomes 1024 at zoom 0. At 800 x 600 and zoom 4,
    // 10 percent would be 80 x 60, but the frame is still 64 x 64.
    const Case cases[] = {
        {1920, 1080, 0, 1920, 1024}, {1920, 1080, 1, 1408, 768}, {1920, 1080, 2, 960, 512},
        {1920, 1080, 3, 448, 256},   {1920, 1080, 4, 192, 64},   {1366, 768, 0, 1344, 768},
        {1366, 768, 1, 1024, 576},   {1366, 768, 4, 128, 64},    {800, 600, 4, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight) +
                     " zoom " + std::to_string(c.zoom));
        XvfbServer x(c.screenWidth, c.screenHeight);
        ASSERT_TRUE(x.ok());
        x.Export();
        RunConfig settings = RunSettings(c.zoom);
        EngineRun run(settings, false);
        EXPECT_EQ(run.engine->screenWidth, c.screenWidth);
        EXPECT_EQ(run.engine->screenHeight, c.screenHeight);
        EXPECT_EQ(run.engine->frameWidth, c.frameWidth);
        EXPECT_EQ(run.engine->frameHeight, c.frameHeight);
        // Grabbing and scaling must also succeed at every size, down to 64-pixel sides.
        ASSERT_TRUE(run.engine->GrabScreen());
        EXPECT_TRUE(run.engine->ScaleFrame());
    }
}

class ScreenGrabberOnXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        x_ = new XvfbServer(1024, 768);
        x_->Export();
    }
    static void TearDownTestSuite() { delete x_; }
    void SetUp() override {
        ASSERT_TRUE(x_->ok());
        painter_ = std::make_unique<XPainter>(x_->display());
        ASSERT_TRUE(painter_->ok());
    }
    // Four known quadrants; the pointer parked on the white one.
    void PaintQuadrants() {
        painter_->Fill(0, 0, 512, 384, kRed);
        painter_->Fill(512, 0, 512, 384, kGreen);
        painter_->Fill(0, 384, 512, 384, kBlue);
        painter_->Fill(512, 384, 512, 384, kWhite);
        painter_->MovePointer(1000, 750);
        painter_->Sync();
    }
    static XvfbServer* x_;
    std::unique_ptr<XPainter> painter_;
};
// One server serves the whole suite: SetUpTestSuite makes it and TearDownTestSuite deletes it.
XvfbServer* ScreenGrabberOnXvfb::x_ = nullptr;

TEST_F(ScreenGrabberOnXvfb, KnownColoursComeBackInPlace) {
    PaintQuadrants();
    for (int zoom : {0, 2, 3}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        RunConfig settings = RunSettings(zoom);
        EngineRun run(settings, false);
        ASSERT_TRUE(run.engine->GrabScreen());
        ASSERT_TRUE(run.engine->ScaleFrame());
        int w = run.engine->frameWidth, h = run.engine->frameHeight;
        // Samples at the quadrant centres catch swapped red and blue channels and a bottom-up
        // frame. The corner pixels check that the edges keep their colour at each zoom.
        EXPECT_TRUE(Near(FramePixel(*run.engine, w / 4, h / 4), kRed))
            << "no red-blue swap, no flip";
        EXPECT_TRUE(Near(FramePixel(*run.engine, 3 * w / 4, h / 4), kGreen));
        EXPECT_TRUE(Near(FramePixel(*run.engine, w / 4, 3 * h / 4), kBlue));
        EXPECT_TRUE(Near(FramePixel(*run.engine, 0, 0), kRed));
        EXPECT_TRUE(Near(FramePixel(*run.engine, w - 1, 0), kGreen));
        EXPECT_TRUE(Near(FramePixel(*run.engine, 0, h - 1), kBlue));
    }
}

TEST_F(ScreenGrabberOnXvfb, TheCursorIsDrawnAtItsHotspotAndClippedAtTheEdge) {
    // On a white screen, anything else in the frame is the cursor.
    painter_->Fill(0, 0, 1024, 768, kWhite);
    struct Case {
        const char* description;
        int x, y;
    };
    const Case cases[] = {{"in the middle", 500, 400}, {"at the bottom-right corner", 1023, 767}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        painter_->MovePointer(c.x, c.y);
        painter_->Sync();
        RunConfig settings = RunSettings(0);
        EngineRun run(settings, false);
        ASSERT_TRUE(run.engine->GrabScreen());
        // The cursor is drawn between the grab and the scale, so it becomes part of the scaled
        // frame.
        run.engine->DrawCursor();
        ASSERT_TRUE(run.engine->ScaleFrame());
        // The bounding box of everything that is not white is the cursor's visible part.
        int left = 1024, top = 768, right = -1, bottom = -1;
        // Zoom 0 keeps 1024 x 768, since both are multiples of 64, so frame and screen coordinates
        // match.
        for (int y = 0; y < 768; ++y)
            for (int x = 0; x < 1024; ++x)
                if (fixtures::ColourDistance(FramePixel(*run.engine, x, y), kWhite) > 2) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, 0) << "a cursor was drawn";
        // Xvfb's root cursor is 16 x 16 with its hotspot at (7, 7).
        EXPECT_GE(left, c.x - 7);
        EXPECT_GE(top, c.y - 7);
        // At (1023, 767) the cursor would reach 1031 and 775, so the box is limited to the last
        // column and row.
        EXPECT_LE(right, std::min(c.x + 8, 1023));
        EXPECT_LE(bottom, std::min(c.y + 8, 767));
        // Clipping moves the visible part's centre. If the cursor filled its box at the corner,
        // columns 1016..1023 would centre on 1019, 4 left of the hotspot, so up to 8 is allowed
        // there.
        EXPECT_LE(std::abs((left + right) / 2 - c.x), c.x == 500 ? 2 : 8);
    }
}

TEST(ScreenGrabber, FineStripesAverageToTheirMeanGrey) {
    XvfbServer x(2560, 1280);  // 25 % and 10 % are whole ratios of this screen
    ASSERT_TRUE(x.ok());
    x.Export();
    XPainter painter(x.display());
    painter.Stripes(0, 0, 2560, 1280, 0x000000, kWhite);
    painter.MovePointer(0, 0);
    painter.Sync();
    for (int zoom : {3, 4}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        RunConfig settings = RunSettings(zoom);
        EngineRun run(settings, false);
        ASSERT_TRUE(run.engine->GrabScreen());
        ASSERT_TRUE(run.engine->ScaleFrame());
        int worst = 0;
        // Starting at 16 keeps the pointer parked at the top-left out of the samples. Steps of 7
        // and 5 spread the samples over the frame without reading every pixel.
        for (int y = 16; y < run.engine->frameHeight; y += 7)
            for (int x = 16; x < run.engine->frameWidth; x += 5)
                worst = std::max(worst,
                                 fixtures::ColourDistance(FramePixel(*run.engine, x, y), 0x808080));
        EXPECT_LE(worst, 2) << "one-pixel stripes shrink to grey, not to black or white";
    }
}

TEST_F(ScreenGrabberOnXvfb, StreamsPicturesThatFollowTheLiveSettings) {
    PaintQuadrants();
    RunConfig settings = RunSettings(0, 10);
    EngineRun run(settings);
    ASSERT_TRUE(run.listening());
    StreamReader reader;
    ASSERT_TRUE(reader.Connect(settings.port));
    ASSERT_EQ(reader.ReadResponseHeader(), fixtures::kResponseHeader);

    auto picture = NextPicture(reader);
    ASSERT_TRUE(picture);
    // Zoom 0 keeps the full 1024 x 768, and 3 components mean a colour picture.
    EXPECT_EQ(picture->width, 1024);
    EXPECT_EQ(picture->height, 768);
    EXPECT_EQ(picture->components, 3);
    EXPECT_LE(fixtures::ColourDistance(picture->At(100, 100), kRed), 8);
    EXPECT_LE(fixtures::ColourDistance(picture->At(900, 100), kGreen), 8);

    // Live changes take effect with the next picture (one may be on its way already).
    run.live.gray = true;
    run.live.quality = 100;
    bool changed = false;
    // Up to three parts are read, since pictures encoded with the old settings may come first.
    for (int i = 0; i < 3 && !changed; ++i) {
        auto part = reader.ReadPart();
        ASSERT_TRUE(part);
        JpegImage image;
        ASSERT_TRUE(fixtures::DecodeJpeg(part->body, &image));
        // Grey shows as one component, and quality 100 shows as a luminance quantisation table of
        // all ones.
        changed = image.components == 1 &&
                  fixtures::LuminanceQuantTable(part->body) == std::vector<int>(64, 1);
    }
    EXPECT_TRUE(changed);

    // Still: no pictures; cleared: pictures again.
    run.live.still = true;
    // The first read drains at most one picture already under way; the second, 700 ms long, must
    // find none.
    reader.ReadPart(300);  // one may have been under way
    EXPECT_FALSE(reader.ReadPart(700)) << "no picture while still";
    run.live.still = false;
    EXPECT_TRUE(NextPicture(reader, 2000));
}

TEST_F(ScreenGrabberOnXvfb, AStopDuringALongPauseEndsTheThreadAtOnce) {
    // Rate 1 leaves a long pause between pictures, and the 200 ms sleep lets the thread reach that
    // pause before the stop.
    RunConfig settings = RunSettings(0, 1);
    EngineRun run(settings);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto before = Clock::now();
    run.engine->RequestStop();
    // WAIT_OBJECT_0 says the thread ended within the wait, and the whole stop must take under 500
    // ms.
    EXPECT_EQ(run.engine->WaitForExit(30000), WAIT_OBJECT_0);
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
}

TEST_F(ScreenGrabberOnXvfb, APortInUseBuildsNothing) {
    RunConfig first = RunSettings();
    EngineRun running(first);
    RunConfig second = RunSettings();
    // Reusing the running run's port makes the second listener fail.
    second.port = first.port;
    StreamRun refused(second);
    EXPECT_FALSE(refused.Start().listener.ok());
    // With its listener refused, the run builds no grabber and leaves the screen piece NotChosen.
    EXPECT_EQ(refused.grabber(), nullptr) << "no screen, surfaces or thread without a listener";
    EXPECT_EQ(refused.result().screen.state, PieceResult::State::NotChosen);
    refused.Stop();
}

TEST_F(ScreenGrabberOnXvfb, AStalledClientIsDroppedAndStopStaysQuick) {
    painter_->Desktop(1024, 768);  // busy pictures fill the stalled client's buffers fast
    painter_->Sync();
    RunConfig settings = RunSettings(0, 30);
    settings.quality = 100;
    EngineRun run(settings);
    StreamReader stalled, reading;
    // A 4096-byte receive buffer fills fast once this client stops reading.
    stalled.SetReceiveBuffer(4096);
    ASSERT_TRUE(stalled.Connect(settings.port));
    ASSERT_EQ(stalled.ReadResponseHeader().size(), 83u);  // then it never reads again
    ASSERT_TRUE(reading.Connect(settings.port));
    ASSERT_EQ(reading.ReadResponseHeader(), fixtures::kResponseHeader);

    CServer& server = *run.server;
    auto clients = [&server] {
        size_t n = server.ClientSockets().size();
        return n;
    };
    int pictures = 0;
    // Up to 600 pictures are read while both clients are connected; the loop ends as soon as the
    // server is down to one.
    for (int i = 0; i < 600 && clients() == 2; ++i) pictures += NextPicture(reading, 3000) ? 1 : 0;
    EXPECT_EQ(clients(), 1u) << "the stalled client was dropped";
    // Ten more reads after the drop also count toward the 10 whole pictures required.
    for (int i = 0; i < 10; ++i) pictures += NextPicture(reading, 3000) ? 1 : 0;
    EXPECT_GE(pictures, 10) << "the reading client kept receiving whole pictures";

    auto before = Clock::now();
    // Stop must end within 3 seconds, and the reading client's connection must then close within
    // 2000 ms.
    run.Stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(3));
    EXPECT_TRUE(reading.WaitClosed(2000));
}

}  // namespace
