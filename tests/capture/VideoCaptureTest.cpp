// The camera preview against a real X server: the test camera's picture must show in a host
// window on the Xvfb desktop, read back from the server.
#include "capture/VideoCapture.h"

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

// Registers the media test environment at static initialisation; the comma expression yields true
// so the call can run from a namespace-scope initializer.
const bool registered = (capture_test::RegisterMediaEnvironment(false), true);

// Builds a "Video/Source" device line whose caps string decides which formats, sizes and rates the
// camera offers; by default the picture comes from a live test source.
std::string Camera(const std::string& name, const std::string& caps,
                   const std::string& element = "videotestsrc is-live=true") {
    return DeviceLine("Video/Source", name, caps, element);
}

class VideoCaptureTest : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body, so no test runs without a working X server.
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok());
        xvfb.Export();
        UseDevice("Test Camera");
    }
    // Restores the default devices, so a SetTestDevices call in one test does not carry over into
    // the next.
    void TearDown() override { capture_test::DefaultTestDevices(); }

    void UseDevice(const std::string& name) { deviceName = name; }

    fixtures::XvfbServer xvfb{640, 480};
    std::string deviceName;
};

TEST_F(VideoCaptureTest, Preview_showsTheCameraPictureInTheHostWindow) {
    HostWindow desktop(xvfb.display());
    {
        // The inner scope destroys the graph while the host window still exists.
        CVideoCapture graph(deviceName);
        ASSERT_TRUE(graph.BuildGraph(352, 288, 15));
        EXPECT_TRUE(graph.captureFilter && graph.rendererFilter && graph.control);
        // The window is placed before the graph starts; Shows is given a predicate over the
        // read-back pixels rather than a single snapshot.
        graph.PlaceWindow(desktop.window(), 0, 0, 352, 288);
        ASSERT_TRUE(graph.StartGraph());
        EXPECT_TRUE(desktop.Shows([&] { return ShowsColourBars(desktop.Pixels()); }))
            << "the host window does not show the test pattern: " << Describe(desktop.Pixels());
        EXPECT_TRUE(graph.StopGraph());
    }
}

TEST_F(VideoCaptureTest, BuildGraph_needsTheExactSizeAndRateFromTheCamera) {
    const std::string offers =
        "video/x-raw,format=I420,width=640,height=480,framerate=30/1;"
        "video/x-raw,format=I420,width=352,height=288,framerate=15/1;"
        "video/x-raw,format=I420,width=176,height=144,framerate=30000/1001;"
        "video/x-raw,format=YUY2,width=320,height=240,framerate=15/1";
    struct Case {
        const char* description;
        int width, height, fps;
        bool built;
    };
    // Frame times are in 100 ns units: 10,000,000 / 15 = 666666, and 10,000,000 × 1001 / 30000 =
    // 333666, so the 29.97 offer does not match a request for 30 (333333).
    const Case cases[] = {
        {"352 x 288 at 15: frame time 666666", 352, 288, 15, true},
        {"640 x 480 at 30", 640, 480, 30, true},
        {"a size the camera does not offer", 300, 200, 15, false},
        {"a size offered only in another pixel format", 320, 240, 15, false},
        {"an offered size at another rate", 352, 288, 30, false},
        {"29.97 is not 30 (frame time 333333 against 333666)", 176, 144, 30, false},
        {"no pictures per second", 352, 288, 0, false},
    };
    capture_test::SetTestDevices({Camera("Test Camera", offers)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        CVideoCapture graph(deviceName);
        EXPECT_EQ(graph.BuildGraph(c.width, c.height, c.fps), c.built);
        // The capture filter and media control exist whatever the outcome; only the renderer
        // depends on a match.
        EXPECT_TRUE(graph.captureFilter && graph.control);
        EXPECT_EQ(static_cast<bool>(graph.rendererFilter), c.built);
    }
}

TEST_F(VideoCaptureTest, RefusedFormat_leavesTheHostWindowBlackButTheGraphRunnable) {
    // The camera offers only 640 x 480 at 30, so the 352 x 288 at 15 request below is refused.
    capture_test::SetTestDevices(
        {Camera("Test Camera", "video/x-raw,format=I420,width=640,height=480,framerate=30/1")});
    HostWindow desktop(xvfb.display());
    CVideoCapture graph(deviceName);
    EXPECT_FALSE(graph.BuildGraph(352, 288, 15));
    EXPECT_TRUE(Failed(graph.lastResult));
    EXPECT_TRUE(graph.captureFilter && graph.control);
    EXPECT_FALSE(graph.rendererFilter);
    graph.PlaceWindow(desktop.window(), 0, 0, 352, 288);
    // The media control exists from the first step on: the unconnected graph runs and stops.
    EXPECT_TRUE(graph.StartGraph());
    // Gives any stray picture half a second to arrive before checking that none did.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(AllBlack(desktop.Pixels()));
    EXPECT_TRUE(graph.StopGraph());
}

TEST_F(VideoCaptureTest, UnknownCamera_buildsAControlButNoCamera) {
    // Names match exactly: case and a trailing space both make the camera unknown.
    for (const char* name : {"Other Camera", "test camera", "Test Camera "}) {
        SCOPED_TRACE(name);
        UseDevice(name);
        CVideoCapture graph(deviceName);
        EXPECT_FALSE(graph.BuildGraph(352, 288, 15));
        EXPECT_FALSE(graph.captureFilter);
        EXPECT_FALSE(graph.ShowProperties(0));
        graph.PlaceWindow(1, 0, 0, 352, 288);  // no renderer: nothing to place
        EXPECT_TRUE(graph.StartGraph());
        EXPECT_TRUE(graph.StopGraph());
    }
    // A graph never built has no media control, so starting and stopping it fail.
    CVideoCapture neverBuilt(deviceName);
    neverBuilt.PlaceWindow(1, 0, 0, 352, 288);
    EXPECT_FALSE(neverBuilt.StartGraph());
    EXPECT_FALSE(neverBuilt.StopGraph());
}

}  // namespace
