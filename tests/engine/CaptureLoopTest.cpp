// The capture loop's work in proportion to what changes, on a real X server, read by a real
// loopback client: with the server's damage reports and, on a server without DAMAGE, with row
// hashes; and the loop's own life: live settings, a quick stop, a stalled client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JpegImage.h"
#include "QuadrantDesktop.h"
#include "LoopRun.h"
#include "Ports.h"
#include "StreamReader.h"
#include "XPainter.h"
#include "XvfbServer.h"
#include "engine/CaptureLoop.h"
#include "engine/StreamRun.h"
#include "server/Server.h"

namespace {

using Clock = std::chrono::steady_clock;
using fixtures::JpegImage;
using fixtures::StreamReader;
using fixtures::XPainter;
using fixtures::XvfbServer;

struct ServerKind {
    const char* description;
    std::vector<std::string> args;
};
const ServerKind kServers[] = {{"damage reports", {}},
                               {"no DAMAGE: row hashes", {"-extension", "DAMAGE"}}};

// Each run gets a free port of its own, so one test's listener never meets another's.
RunConfig RunSettings(int32_t rate) {
    RunConfig settings = DefaultRunConfig();
    settings.port = fixtures::FreePort();
    settings.rate = rate;
    return settings;
}

using EngineRun = engine_test::LoopRun;

// Gives nothing when no part came in time, when the part is not a JPEG, or when it does not
// decode, so one ASSERT_TRUE on the result checks all three.
std::optional<JpegImage> Decode(const std::optional<StreamReader::Part>& part) {
    JpegImage image;
    if (!part || part->type != "image/jpeg" || !fixtures::DecodeJpeg(part->body, &image))
        return std::nullopt;
    return image;
}

// Returns the largest colour distance from black over a size-by-size square with its corner at
// (x0, y0), clipped to the picture; a square wholly outside gives 0. Brightest(image, px - 8, py -
// 8, 17) covers a 17x17 square centred on the pointer.
int Brightest(const JpegImage& image, int x0, int y0, int size) {
    int best = 0;
    for (int y = std::max(0, y0); y < std::min(image.height, y0 + size); ++y)
        for (int x = std::max(0, x0); x < std::min(image.width, x0 + size); ++x)
            best = std::max(best, fixtures::ColourDistance(image.At(x, y), 0));
    return best;
}

TEST(CaptureLoop, EachChangeReachesTheNextPicture) {
    struct Change {
        const char* description;
        // Points are chosen away from the pointer's parking place at (1000, 60), so a painted
        // pixel is never mistaken for the cursor.
        int x, y;  // a white pixel painted here; x < 0: the pointer moves to (-x, y)
    };
    const Change changes[] = {
        {"one pixel at the top-left corner", 0, 0}, {"one pixel in the middle", 517, 389},
        {"one pixel in the bottom row", 700, 767},  {"the cursor alone moves", -300, 200},
        {"the cursor moves again", -620, 455},
    };
    for (const ServerKind& kind : kServers) {
        SCOPED_TRACE(kind.description);
        XvfbServer x(1024, 768, kind.args);
        ASSERT_TRUE(x.ok());
        x.Export();
        XPainter painter(x.display());
        // A black screen makes every white pixel and the cursor's white outline stand out against
        // zero.
        painter.Fill(0, 0, 1024, 768, 0x000000);
        painter.MovePointer(1000, 60);
        painter.Sync();
        RunConfig settings = RunSettings(10);
        EngineRun run(settings);
        StreamReader reader;
        ASSERT_TRUE(reader.Connect(settings.port));
        ASSERT_EQ(reader.ReadResponseHeader(), fixtures::kResponseHeader);
        // The first picture is taken before any change, so each later read follows a change.
        ASSERT_TRUE(Decode(reader.ReadPart()));
        std::vector<Change> done;
        // Tracks where the pointer is, so a move can be checked at both its new and its old place.
        int pointerX = 1000, pointerY = 60;
        for (const Change& c : changes) {
            SCOPED_TRACE(c.description);
            const int oldX = pointerX, oldY = pointerY;
            // A negative x is a pointer move: {-300, 200} moves the pointer to (300, 200) and
            // paints nothing.
            if (c.x >= 0) {
                painter.Fill(c.x, c.y, 1, 1, 0xFFFFFF);
                done.push_back(c);
            } else {
                painter.MovePointer(pointerX = -c.x, pointerY = c.y);
            }
            painter.Sync();
            // A picture may be on its way already: the change is in the next one at the latest.
            reader.ReadPart(150);
            auto image = Decode(reader.ReadPart());
            ASSERT_TRUE(image);
            // Painted pixels accumulate in `done`, so every earlier pixel must still be in the
            // latest picture; 48 allows for JPEG spreading a single pixel over its block.
            for (const Change& d : done)
                EXPECT_GE(Brightest(*image, d.x, d.y, 1), 48) << d.description << " is there";
            // The cursor's white outline is where the pointer is, and nowhere else.
            EXPECT_GE(Brightest(*image, pointerX - 8, pointerY - 8, 17), 128);
            // A pixel change leaves the pointer still, so this check runs only when the pointer
            // has moved.
            if (oldX != pointerX) {
                EXPECT_LE(Brightest(*image, oldX - 8, oldY - 8, 17), 24) << "gone from before";
            }
        }
    }
}

TEST(CaptureLoop, AStaticScreenIsNeitherCopiedNorEncodedAgain) {
    for (const ServerKind& kind : kServers) {
        SCOPED_TRACE(kind.description);
        // A server started with no extra arguments keeps DAMAGE.
        const bool damage = kind.args.empty();
        XvfbServer x(1024, 768, kind.args);
        ASSERT_TRUE(x.ok());
        x.Export();
        XPainter painter(x.display());
        painter.Desktop(1024, 768);
        painter.MovePointer(500, 400);
        painter.Sync();
        RunConfig settings = RunSettings(30);
        EngineRun run(settings);
        StreamReader reader;
        ASSERT_TRUE(reader.Connect(settings.port));
        ASSERT_EQ(reader.ReadResponseHeader(), fixtures::kResponseHeader);
        auto first = reader.ReadPart();
        ASSERT_TRUE(Decode(first));
        // Counters taken after the first picture, so only the later static stretch is measured.
        const int64_t copied = run.engine->work().copiedRows,
                      scaled = run.engine->work().scaledRows,
                      encoded = run.engine->work().encodedRows;
        int identical = 0;
        // The damage case runs longer, since copies there must stay at exactly zero.
        const auto end = Clock::now() + std::chrono::seconds(damage ? 10 : 3);
        while (Clock::now() < end) {
            auto part = reader.ReadPart();
            ASSERT_TRUE(part);
            ASSERT_EQ(part->body, first->body) << "the same picture again";
            ++identical;
        }
        EXPECT_GE(identical, 10) << "pictures kept coming";
        EXPECT_EQ(run.engine->work().encodedRows - encoded, 0);
        EXPECT_EQ(run.engine->work().scaledRows - scaled, 0);
        // Without damage reports, the loop must read rows to hash them, so copies grow while
        // encoding and scaling still stay at zero.
        if (damage) {
            EXPECT_EQ(run.engine->work().copiedRows - copied, 0);
        } else {
            EXPECT_GT(run.engine->work().copiedRows - copied, 0) << "the hashes need copies";
        }
    }
}

TEST(CaptureLoop, NobodyWatchingNoPictureAndANewcomerGetsOneWithinAnInterval) {
    XvfbServer x(1024, 768);
    ASSERT_TRUE(x.ok());
    x.Export();
    XPainter painter(x.display());
    painter.Desktop(1024, 768);
    painter.Sync();
    // At rate 1 the interval is a second.
    RunConfig settings = RunSettings(1);  // an interval of a second
    EngineRun run(settings);
    CaptureLoop& engine = *run.engine;
    // A second and a half with no client: no picture was made and not one row was copied.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(engine.work().pictures, 0);
    EXPECT_EQ(engine.work().copiedRows, 0) << "not even a look at the screen";

    // The response header is sent at admission; the first picture follows within the interval,
    // for the first viewer and for one who joins a running stream.
    StreamReader first, second;
    // The second reader connects while the first is still connected, so it joins a running stream.
    for (StreamReader* reader : {&first, &second}) {
        ASSERT_TRUE(reader->Connect(settings.port));
        ASSERT_EQ(reader->ReadResponseHeader(3000), fixtures::kResponseHeader);
        const auto admitted = Clock::now();
        ASSERT_TRUE(Decode(reader->ReadPart(2000)));
        // The first picture must come less than one interval (a second) after the header.
        EXPECT_LT(Clock::now() - admitted, std::chrono::milliseconds(1000));
    }

    // Everybody gone: once the server has noticed, the pictures stop.
    first.Close();
    second.Close();
    // Polls for up to 100 x 100 ms, that is 10 s, for the server to notice both closed
    // connections.
    for (int i = 0; i < 100 && run.server->PictureViewers() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(run.server->PictureViewers(), 0);
    const int64_t pictures = engine.work().pictures;
    // 2.2 s is more than two intervals at rate 1, so an unchanged count means no picture was made.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(engine.work().pictures, pictures);
}

using engine_test::kBlue;
using engine_test::kGreen;
using engine_test::kRed;
using engine_test::kWhite;

std::optional<JpegImage> NextPicture(StreamReader& reader, int timeoutMs = 5000) {
    return Decode(reader.ReadPart(timeoutMs));
}

class CaptureLoopOnXvfb : public engine_test::QuadrantDesktop {};

TEST_F(CaptureLoopOnXvfb, StreamsPicturesThatFollowTheLiveSettings) {
    PaintQuadrants();
    RunConfig settings = RunSettings(10);
    EngineRun run(settings);
    ASSERT_TRUE(run.listening());
    StreamReader reader;
    ASSERT_TRUE(reader.Connect(settings.port));
    ASSERT_EQ(reader.ReadResponseHeader(), fixtures::kResponseHeader);

    auto picture = NextPicture(reader);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1024);
    EXPECT_EQ(picture->height, 768);
    EXPECT_EQ(picture->components, 3);
    EXPECT_LE(fixtures::ColourDistance(picture->At(100, 100), kRed), 8);
    EXPECT_LE(fixtures::ColourDistance(picture->At(900, 100), kGreen), 8);

    // Live changes take effect with the next picture (one may be on its way already).
    run.live.gray = true;
    run.live.quality = 100;
    bool changed = false;
    // Up to three parts are read, because one or two made with the old settings may already be
    // under way.
    for (int i = 0; i < 3 && !changed; ++i) {
        auto part = reader.ReadPart();
        ASSERT_TRUE(part);
        JpegImage image;
        ASSERT_TRUE(fixtures::DecodeJpeg(part->body, &image));
        changed = image.components == 1 &&
                  fixtures::LuminanceQuantTable(part->body) == std::vector<int>(64, 1);
    }
    EXPECT_TRUE(changed);

    // Still: no pictures; cleared: pictures again.
    run.live.still = true;
    // Throws away a picture that was already on its way when still was set.
    reader.ReadPart(300);  // one may have been under way
    EXPECT_FALSE(reader.ReadPart(700)) << "no picture while still";
    run.live.still = false;
    EXPECT_TRUE(NextPicture(reader, 2000));
}

TEST_F(CaptureLoopOnXvfb, AStopDuringALongPauseEndsTheThreadAtOnce) {
    // At rate 1, the loop waits up to a second between pictures; the stop must end that wait
    // within 500 ms.
    RunConfig settings = RunSettings(1);
    EngineRun run(settings);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto before = Clock::now();
    run.engine->RequestStop();
    EXPECT_EQ(run.engine->WaitForExit(30000), WAIT_OBJECT_0);
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
}

TEST_F(CaptureLoopOnXvfb, APortInUseBuildsNothing) {
    RunConfig first = RunSettings(5);
    EngineRun running(first);
    RunConfig second = RunSettings(5);
    // The second run asks for the port the first one already listens on.
    second.port = first.port;
    StreamRun refused(second);
    EXPECT_FALSE(refused.Start().listener.ok());
    // A refused listener leaves the run with no grabber and the screen not chosen; Stop must still
    // be callable on it.
    EXPECT_EQ(refused.grabber(), nullptr) << "no screen, surfaces or thread without a listener";
    EXPECT_EQ(refused.result().screen.state, PieceResult::State::NotChosen);
    refused.Stop();
}

TEST_F(CaptureLoopOnXvfb, AStalledClientIsDroppedAndStopStaysQuick) {
    // Here painter_ is the fixture's painter.
    painter_->Desktop(1024, 768);  // busy pictures fill the stalled client's buffers fast
    painter_->Sync();
    RunConfig settings = RunSettings(30);
    settings.quality = 100;
    EngineRun run(settings);
    StreamReader stalled, reading;
    // A 4096-byte receive buffer fills after little data, so the server's sends to this client
    // soon back up.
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
    // Keeps the reading client busy, up to 600 pictures, while both connections exist; the loop
    // ends once the server drops one.
    for (int i = 0; i < 600 && clients() == 2; ++i) pictures += NextPicture(reading, 3000) ? 1 : 0;
    EXPECT_EQ(clients(), 1u) << "the stalled client was dropped";
    // Ten more pictures after the drop show that the stream to the reader goes on.
    for (int i = 0; i < 10; ++i) pictures += NextPicture(reading, 3000) ? 1 : 0;
    EXPECT_GE(pictures, 10) << "the reading client kept receiving whole pictures";

    auto before = Clock::now();
    run.Stop();
    // Stopping must take under 3 s even after a stall, and the reading client must see its
    // connection closed within 2 s.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(3));
    EXPECT_TRUE(reading.WaitClosed(2000));
}

}  // namespace
