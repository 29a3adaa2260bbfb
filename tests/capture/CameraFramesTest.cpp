// The camera's frames for the engine: the test camera's pattern at the camera size in B,G,R,X
// from cameras that offer that size, another size or JPEG, and the failures a user meets.
#include "capture/CameraFrames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "HostWindow.h"
#include "MediaTestEnvironment.h"

namespace {

using capture_test::DeviceLine;

// The media environment is registered during static initialisation, before any test in this file
// runs.
const bool registered = (capture_test::RegisterMediaEnvironment(false), true);

// Every frame is 352 by 288 pixels at 4 bytes each, so every buffer holds 405504 bytes.
constexpr CameraFrames::Size kSize{352, 288};

std::string Camera(const std::string& name, const std::string& caps, const std::string& element) {
    return DeviceLine("Video/Source", name, caps, element);
}

// Waits (bounded) for a frame after `serial`.
CameraFrames::Frame FrameAfter(const CameraFrames& camera, uint64_t serial) {
    // Polls Newest every 50 ms, up to 100 times (about five seconds), until the serial passes
    // `serial`. The last frame is returned even if it is not newer, so callers check its serial.
    CameraFrames::Frame frame = camera.Newest();
    for (int i = 0; i < 100 && frame.serial <= serial; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        frame = camera.Newest();
    }
    return frame;
}

capture_test::PixelAt PixelsOf(const CameraFrames::Frame& frame) {
    return [&frame](int x, int y) {
        // Rows are width times 4 bytes in B,G,R,X order, so byte 2 is red. For example, pixel
        // (1,0) starts at byte 4. The lambda holds `frame` by reference, so the frame must outlive
        // the returned function.
        const uint8_t* p = frame.pixels->data() + (size_t(y) * kSize.width + size_t(x)) * 4;
        return capture_test::Rgb{p[2], p[1], p[0]};
    };
}

class CameraFramesTest : public ::testing::Test {
  protected:
    // Restores the default device list, so the devices a test sets do not carry into the next
    // test.
    void TearDown() override { capture_test::DefaultTestDevices(); }
};

TEST_F(CameraFramesTest, Open_givesTheCameraPatternAtTheCameraSizeFromWhatTheCameraOffers) {
    const struct {
        const char* description;
        const char* offers;
        const char* element;
    } rows[] = {
        {"the size itself", "video/x-raw,format=I420,width=352,height=288,framerate=15/1",
         "videotestsrc is-live=true"},
        {"another size, scaled", "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
         "videotestsrc is-live=true ! capsfilter "
         "caps=video/x-raw,format=YUY2,width=640,height=480"},
        {"JPEG pictures, decoded and scaled", "image/jpeg,width=320,height=240,framerate=30/1",
         "videotestsrc is-live=true ! capsfilter caps=video/x-raw,width=320,height=240 ! jpegenc"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description);
        // Each row replaces the device list with a single camera, "Cam", that offers the row's
        // caps and is built from the row's element description.
        capture_test::SetTestDevices({Camera("Cam", row.offers, row.element)});
        auto camera = CameraFrames::Open("Cam", kSize, 15);
        ASSERT_TRUE(camera) << camera.error().step << ": " << camera.error().reason;
        // Waiting for a serial above 0 means waiting for the first frame to arrive.
        const CameraFrames::Frame first = FrameAfter(*camera, 0);
        ASSERT_TRUE(first.pixels);
        ASSERT_EQ(first.pixels->size(), size_t(kSize.width * kSize.height * 4));
        EXPECT_TRUE(capture_test::ShowsColourBars(PixelsOf(first)))
            << capture_test::Describe(PixelsOf(first));
        // The camera goes on: later frames, each its own buffer.
        const CameraFrames::Frame later = FrameAfter(*camera, first.serial + 2);
        // Waiting past first.serial + 2 shows the camera keeps streaming. A different pixels
        // pointer shows a new frame gets its own buffer instead of overwriting the first one.
        EXPECT_GT(later.serial, first.serial + 2);
        EXPECT_NE(later.pixels, first.pixels);
        EXPECT_EQ(camera->StreamError(), "");
    }
}

TEST_F(CameraFramesTest, Open_failsWithTheStepAndReason) {
    const struct {
        const char* description;
        const char* name;
        CameraFrames::Size size;
        int rate;
        const char* step;
    } rows[] = {
        {"another camera's name", "Other Camera", kSize, 15, "find the camera"},
        {"the name in other case", "test camera", kSize, 15, "find the camera"},
        {"no pictures per second", "Test Camera", kSize, 0, "set the picture format"},
        {"no picture size", "Test Camera", {0, 288}, 15, "set the picture format"},
        {"pictures neither raw nor JPEG", "Bayer Camera", kSize, 15, "set the picture format"},
    };
    // Both devices are set once for every row. The row named "test camera" fails, which shows that
    // camera names are matched with case.
    capture_test::SetTestDevices(
        {Camera("Test Camera", "video/x-raw,format=I420,width=352,height=288,framerate=15/1",
                "videotestsrc is-live=true"),
         Camera("Bayer Camera", "video/x-bayer,format=rggb,width=640,height=480,framerate=30/1",
                "videotestsrc is-live=true")});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description);
        auto camera = CameraFrames::Open(row.name, row.size, row.rate);
        ASSERT_FALSE(camera);
        EXPECT_EQ(camera.error().step, row.step);
        EXPECT_FALSE(camera.error().reason.empty());
    }
}

TEST_F(CameraFramesTest, CameraLostWhileStreaming_isSaidAndItsLastFrameKept) {
    capture_test::SetTestDevices(
        {Camera("Unplugged Camera", "video/x-raw,format=I420,width=352,height=288,framerate=15/1",
                "videotestsrc is-live=true ! identity error-after=5")});
    auto camera = CameraFrames::Open("Unplugged Camera", kSize, 15);
    ASSERT_TRUE(camera) << camera.error().reason;
    // Polls for up to about five seconds until StreamError reports something. The newest frame
    // must still hold the pattern from before the failure.
    for (int i = 0; i < 100 && camera->StreamError().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(camera->StreamError(), "");
    const CameraFrames::Frame last = camera->Newest();
    ASSERT_TRUE(last.pixels);
    EXPECT_TRUE(capture_test::ShowsColourBars(PixelsOf(last)));
}

}  // namespace
