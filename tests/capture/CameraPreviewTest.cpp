// The camera preview against a real X server: the test camera's picture must show in a host
// window on the Xvfb desktop, read back from the server.
#include "capture/CameraPreview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "MediaTestEnvironment.h"
#include "XvfbServer.h"

#include "HostWindow.h"

namespace {

using capture_test::AllBlack;
using capture_test::Describe;
using capture_test::DeviceLine;
using capture_test::HostWindow;
using capture_test::kHeight;
using capture_test::kWidth;
using capture_test::ShowsColourBars;

// Evaluating this at static initialisation registers the media environment before any test runs;
// false keeps the machine's sound server away, so the camera list holds only the test devices.
const bool registered = (capture_test::RegisterMediaEnvironment(false), true);

// The default element is a live test source, so frames come at the source's own pace rather than
// as fast as the pipeline can take them.
std::string Camera(const std::string& name, const std::string& caps,
                   const std::string& element = "videotestsrc is-live=true") {
    return DeviceLine("Video/Source", name, caps, element);
}

class CameraPreviewTest : public ::testing::Test {
  protected:
    // The assertion ends the test before its body when the X server failed to start, so Export is
    // only reached for a running server.
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok());
        xvfb.Export();
    }
    // Restores the default devices so a list set by one test cannot leak into the next.
    void TearDown() override { capture_test::DefaultTestDevices(); }

    fixtures::XvfbServer xvfb{640, 480};
};

// No device list is set here, so "Test Camera" is the default test camera.
TEST_F(CameraPreviewTest, Open_showsTheCameraPictureInTheHostWindow) {
    HostWindow desktop(xvfb.display());
    auto preview = CameraPreview::Open("Test Camera", desktop.window(), {352, 288}, 15);
    ASSERT_TRUE(preview) << preview.error().step << ": " << preview.error().reason;
    // Shows retries the check, giving the pipeline time to draw its first frame; Describe reports
    // the bar colours actually read when it never does.
    EXPECT_TRUE(desktop.Shows([&] { return ShowsColourBars(desktop.Pixels()); }))
        << "the host window does not show the test pattern: " << Describe(desktop.Pixels());
    EXPECT_EQ(preview->StreamError(), "");
}

// The camera offers four exact size, rate and format combinations, and Open must match one
// exactly: 176 x 144 is offered at 30000/1001, so asking for 30 is refused, and 320 x 240 exists
// only as YUY2, so it is refused too.
TEST_F(CameraPreviewTest, Open_needsTheExactSizeAndRateFromTheCamera) {
    const std::string offers =
        "video/x-raw,format=I420,width=640,height=480,framerate=30/1;"
        "video/x-raw,format=I420,width=352,height=288,framerate=15/1;"
        "video/x-raw,format=I420,width=176,height=144,framerate=30000/1001;"
        "video/x-raw,format=YUY2,width=320,height=240,framerate=15/1";
    struct Case {
        const char* description;
        int width, height, fps;
        bool opened;
    };
    const Case cases[] = {
        {"352 x 288 at 15", 352, 288, 15, true},
        {"640 x 480 at 30", 640, 480, 30, true},
        {"a size the camera does not offer", 300, 200, 15, false},
        {"a size offered only in another pixel format", 320, 240, 15, false},
        {"an offered size at another rate", 352, 288, 30, false},
        {"29.97 is not 30", 176, 144, 30, false},
        {"no pictures per second", 352, 288, 0, false},
        {"no picture size", 0, 288, 15, false},
    };
    capture_test::SetTestDevices({Camera("Test Camera", offers)});
    HostWindow desktop(xvfb.display());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        auto preview =
            CameraPreview::Open("Test Camera", desktop.window(), {c.width, c.height}, c.fps);
        // The result converts to true only when the preview opened.
        EXPECT_EQ(static_cast<bool>(preview), c.opened);
        if (!preview) {
            // Every refusal, including a zero size or zero rate, is reported at the same step.
            EXPECT_EQ(preview.error().step, "set the picture format");
        }
    }
}

TEST_F(CameraPreviewTest, RefusedFormat_leavesTheHostWindowBlack) {
    capture_test::SetTestDevices(
        {Camera("Test Camera", "video/x-raw,format=I420,width=640,height=480,framerate=30/1")});
    HostWindow desktop(xvfb.display());
    auto preview = CameraPreview::Open("Test Camera", desktop.window(), {352, 288}, 15);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().step, "set the picture format");
    EXPECT_NE(preview.error().reason.find("does not offer"), std::string::npos);
    // The half-second wait gives any picture that might still reach the window time to be drawn
    // before the pixels are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(AllBlack(desktop.Pixels()));
}

TEST_F(CameraPreviewTest, UnknownCamera_failsToFindIt) {
    HostWindow desktop(xvfb.display());
    // A name differing only in case or by a trailing space is not found, so the lookup compares
    // names exactly.
    for (const char* name : {"Other Camera", "test camera", "Test Camera "}) {
        SCOPED_TRACE(name);
        auto preview = CameraPreview::Open(name, desktop.window(), {352, 288}, 15);
        ASSERT_FALSE(preview);
        EXPECT_EQ(preview.error().step, "find the camera");
        EXPECT_EQ(preview.error().reason, "no camera of that name is connected");
    }
}

}  // namespace
