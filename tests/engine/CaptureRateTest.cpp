// The asked rate on a fixed timeline, counted by a real loopback client over 20 s. Not run in
// the sanitizer builds, whose slowdown no rate survives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "LoopRun.h"
#include "Ports.h"
#include "StreamReader.h"
#include "XPainter.h"
#include "XvfbServer.h"
#include "engine/CaptureLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
using fixtures::StreamReader;
using fixtures::XPainter;
using fixtures::XvfbServer;

// Repaints the whole screen every 10 ms, in a colour of its own each time, until destroyed.
class Repainter {
  public:
    explicit Repainter(const std::string& display)
        : thread_([this, display] {
              XPainter p(display);
              for (uint32_t n = 0; painting_; ++n) {
                  p.Fill(0, 0, 1024, 768, (n * 0x10305) & 0xFFFFFF);
                  p.Sync();
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~Repainter() {
        painting_ = false;
        thread_.join();
    }

  private:
    std::atomic<bool> painting_{true};
    std::thread thread_;
};

using EngineRun = engine_test::LoopRun;

TEST(CaptureLoop, ThirtyAskedThirtyReceivedOnAScreenThatAlwaysChanges) {
    XvfbServer x(1024, 768);
    ASSERT_TRUE(x.ok());
    x.Export();
    RunConfig settings = DefaultRunConfig();
    settings.port = fixtures::FreePort();
    settings.rate = 30;
    settings.quality = 75;
    EngineRun run(settings);
    ASSERT_TRUE(run.listening());
    Repainter repainter(x.display());  // about three times a picture
    StreamReader reader;
    ASSERT_TRUE(reader.Connect(settings.port));
    ASSERT_EQ(reader.ReadResponseHeader(), fixtures::kResponseHeader);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(reader.ReadPart());  // past the start
    const auto end = Clock::now() + std::chrono::seconds(20);
    int pictures = 0, same = 0;
    std::string last;
    while (Clock::now() < end) {
        auto part = reader.ReadPart();
        ASSERT_TRUE(part);
        same += part->body == last;
        last = part->body;
        ++pictures;
    }
    EXPECT_NEAR(pictures, 600, 12) << "30 a second within 2 %";
    EXPECT_LE(same, 12) << "the screen changed for (almost) every picture";
}

}  // namespace
