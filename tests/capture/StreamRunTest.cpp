// The run object: what it answers and logs for each piece that fails, at start and while the
// run goes on, against a real X server, the real device monitor with test devices, and a
// private PulseAudio server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "HostWindow.h"
#include "MediaTestEnvironment.h"
#include "Ports.h"
#include "PulseAudioServer.h"
#include "StderrCapture.h"
#include "StreamReader.h"
#include "XvfbServer.h"
#include "engine/StreamRun.h"

namespace {

const bool registered = (capture_test::RegisterMediaEnvironment(true), true);

constexpr const char* kCamera352 = "video/x-raw,format=I420,width=352,height=288,framerate=15/1";

class StreamRunTest : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok());
        xvfb.Export();
        ASSERT_TRUE(pulse.ok());
        pulse.Export();
        settings.port = fixtures::FreePort();
        settings.rate = 10;
    }
    void TearDown() override { capture_test::DefaultTestDevices(); }

    void WithMicrophone(const std::string& name) { settings.microphone = MicrophoneChoice{name}; }
    void WithCamera(const std::string& name, WindowHandle host) {
        settings.camera = CameraChoice{name, CameraPlace::TopLeft, host};
    }

    fixtures::XvfbServer xvfb{640, 480};
    fixtures::PulseAudioServer pulse{"Pipe Microphone"};
    RunConfig settings = DefaultRunConfig();
};

TEST_F(StreamRunTest, EachFailureAtStartIsAnsweredAndLoggedWithItsStep) {
    capture_test::HostWindow host(xvfb.display());
    const std::string display = xvfb.display();
    const struct Row {
        const char* description;
        std::function<void(StreamRunTest*)> prepare;
        PieceResult RunResult::*piece;
        const char* step;
        const char* status;  // the status line starts so
        const char* logged;
    } rows[] = {
        {"screen not capturable", [](StreamRunTest*) { setenv("DISPLAY", ":", 1); },
         &RunResult::screen, "open the screen",
         "OK. No pictures: cannot open the screen: cannot open X display",
         "screen: cannot open the screen: cannot open X display"},
        {"microphone not found", [](StreamRunTest* t) { t->WithMicrophone("Gone Microphone"); },
         &RunResult::microphone, "find the microphone",
         "OK. No sound: cannot find the microphone: no microphone of that name is connected.",
         "microphone 'Gone Microphone': cannot find the microphone"},
        {"camera refuses its format",
         [&host](StreamRunTest* t) {
             capture_test::SetTestDevices({capture_test::DeviceLine(
                 "Video/Source", "Big Camera",
                 "video/x-raw,format=I420,width=640,height=480,framerate=30/1",
                 "videotestsrc is-live=true")});
             t->WithCamera("Big Camera", host.window());
         },
         &RunResult::camera, "set the picture format",
         "OK. No camera picture: cannot set the picture format: ",
         "camera 'Big Camera': cannot set the picture format"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        settings = DefaultRunConfig();
        settings.port = fixtures::FreePort();
        settings.rate = 10;
        row.prepare(this);
        fixtures::StderrCapture log;
        StreamRun run(settings);
        const RunResult& result = run.Start();
        setenv("DISPLAY", display.c_str(), 1);
        EXPECT_TRUE(result.streaming()) << "a missing piece does not stop the run";
        EXPECT_TRUE((result.*row.piece).failed());
        EXPECT_EQ((result.*row.piece).step, row.step);
        EXPECT_FALSE((result.*row.piece).reason.empty());
        EXPECT_EQ(run.StatusText().rfind(row.status, 0), 0u) << run.StatusText();
        EXPECT_NE(log.Text().find(row.logged), std::string::npos) << log.Text();
        // The listener still streams: a client gets the response header.
        fixtures::StreamReader client;
        ASSERT_TRUE(client.Connect(run.BoundPort()));
        EXPECT_EQ(client.ReadResponseHeader(), fixtures::kResponseHeader);
    }
}

TEST_F(StreamRunTest, PortInUse_isANetworkErrorWithTheSystemsReason) {
    const fixtures::TakenPort taken(settings.port);
    ASSERT_TRUE(taken.ok());
    fixtures::StderrCapture log;
    StreamRun run(settings);
    const RunResult& result = run.Start();
    EXPECT_FALSE(result.streaming());
    EXPECT_TRUE(result.listener.failed());
    EXPECT_EQ(result.thread.state, PieceResult::State::NotChosen) << "no thread without a listener";
    EXPECT_EQ(run.StatusText(), "Network error. Cannot start server.");
    EXPECT_NE(log.Text().find("listener: cannot open the listener on port " +
                              std::to_string(settings.port) + ": Address already in use"),
              std::string::npos)
        << log.Text();
}

TEST_F(StreamRunTest, DevicesLostDuringTheRun_areSaidAndThePicturesGoOn) {
    capture_test::SetTestDevices(
        {capture_test::DeviceLine("Video/Source", "Unplugged Camera", kCamera352,
                                  "videotestsrc is-live=true ! identity error-after=10")});
    capture_test::HostWindow host(xvfb.display());
    WithMicrophone("Pipe Microphone");
    WithCamera("Unplugged Camera", host.window());
    fixtures::StderrCapture log;
    StreamRun run(settings);
    const RunResult& result = run.Start();
    ASSERT_TRUE(result.streaming());
    ASSERT_TRUE(result.microphone.ok()) << result.microphone.reason;
    ASSERT_TRUE(result.camera.ok()) << result.camera.reason;
    fixtures::StreamReader client;
    ASSERT_TRUE(client.Connect(run.BoundPort()));
    ASSERT_EQ(client.ReadResponseHeader(), fixtures::kResponseHeader);

    pulse.Kill();  // the sound server goes, as when it crashes
    RunResult now;
    for (int i = 0; i < 100; ++i) {
        now = run.CurrentResult();
        if (now.microphone.failed() && now.camera.failed()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(now.microphone.failed());
    EXPECT_TRUE(now.camera.failed());
    // Pictures keep coming after both losses.
    int pictures = 0;
    for (int i = 0; i < 10; ++i) {
        std::optional<fixtures::StreamReader::Part> part = client.ReadPart();
        ASSERT_TRUE(part);
        pictures += part->type == "image/jpeg";
    }
    EXPECT_EQ(pictures, 10);
    std::printf(
        "drill: sound server killed and camera unplugged during a run: both said lost "
        "(%s; %s), %d of the next 10 parts are pictures\n",
        now.microphone.reason.c_str(), now.camera.reason.c_str(), pictures);
    const std::string text = log.Text();
    EXPECT_NE(text.find("microphone 'Pipe Microphone' failed: "), std::string::npos) << text;
    EXPECT_NE(text.find("camera 'Unplugged Camera' failed: "), std::string::npos) << text;
    EXPECT_NE(text.find("the run goes on without it"), std::string::npos) << text;
}

}  // namespace
