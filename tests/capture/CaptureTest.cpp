/*
 * Runs the microphone capture graph against test devices plugged in through the media environment,
 * with the machine's sound server out of reach. Each test builds a CCapture with BuildGraph for a
 * device name, the run format and 6400-byte blocks, handing it a RecordingSink that keeps each
 * delivered block's length, time and bytes. StartGraph and StopGraph run and halt the graph, and
 * the sink's WaitForBlocks lets a test wait for a count of blocks or check that none more come.
 * The tests cover block size and spacing, what a stop guarantees, what a failing build leaves
 * behind, duplicate names, the sample grabber and destruction while running.
 */
#include "capture/Capture.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>

#include "MediaTestEnvironment.h"
#include "RecordingSink.h"
#include "platform/gst/Filter.h"
#include "platform/gst/SampleGrabber.h"

namespace {

using capture_test::DeviceLine;
using capture_test::kStereo8k;
using capture_test::RecordingSink;

// false keeps the machine's sound server away, so device lists hold only what a test plugs in.
const bool registered = (capture_test::RegisterMediaEnvironment(false), true);

// At 32000 bytes a second, each 6400-byte block spans 0.2 s.
constexpr WAVEFORMATEX kRunFormat = {WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};

std::string Microphone(const std::string& name, const std::string& element,
                       const std::string& caps = kStereo8k) {
    return DeviceLine("Audio/Source", name, caps, element);
}

// The bytes a source description gives when it runs on its own, as fast as it can.
std::string ReferenceBytes(const std::string& source, size_t count) {
    // The caps filter forces the graph's own format, so the reference bytes are comparable with
    // the recording; sync=false lets the appsink pull without waiting for the clock.
    const std::string description = source + " ! " + kStereo8k + " ! appsink name=out sync=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::string bytes;
    // Pulls until count bytes are collected or a pull waits five seconds for nothing; the last
    // buffer can overshoot, so the result is cut to count.
    while (bytes.size() < count) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
        if (sample == nullptr) break;
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        bytes.append(reinterpret_cast<const char*>(map.data), map.size);
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return bytes.substr(0, count);
}

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        UseDevice("Test Microphone");
        sink = std::make_unique<RecordingSink>();
    }
    void TearDown() override { capture_test::DefaultTestDevices(); }

    void UseDevice(const std::string& name) { deviceName = name; }
    // Builds the graph as a run does, for the device, format and sink the test chose.
    bool Build(CCapture& graph) { return graph.BuildGraph(deviceName, format, 6400, sink.get()); }

    std::string deviceName;
    const WAVEFORMATEX* format = &kRunFormat;
    std::unique_ptr<RecordingSink> sink;
};

TEST_F(CaptureTest, BuildGraph_deliversWholeBlocksOfTheRunFormatWhateverTheSourceBuffers) {
    // The source's own buffer sizes: the run's block, smaller, larger and not a multiple.
    for (int samplesPerBuffer : {1600, 1000, 2500, 441}) {
        SCOPED_TRACE(samplesPerBuffer);
        // The device line adds is-live, the reference runs without it; the comparison expects the
        // same sample sequence either way.
        const std::string source =
            "audiotestsrc wave=sine freq=350 samplesperbuffer=" + std::to_string(samplesPerBuffer);
        capture_test::SetTestDevices({Microphone("Test Microphone", source + " is-live=true")});
        // A fresh sink per case keeps lengths and bytes to this case alone.
        sink = std::make_unique<RecordingSink>();
        {
            // The graph goes out of scope before the recording is read.
            CCapture graph;
            ASSERT_TRUE(Build(graph));
            EXPECT_EQ(graph.lastResult, S_OK);
            EXPECT_TRUE(graph.captureFilter && graph.grabberFilter && graph.rendererFilter &&
                        graph.control);
            ASSERT_TRUE(graph.StartGraph());
            ASSERT_TRUE(sink->WaitForBlocks(6));
            EXPECT_TRUE(graph.StopGraph());
        }
        const std::vector<int32_t> lengths = sink->lengths();
        for (int32_t length : lengths) EXPECT_EQ(length, 6400);
        const std::vector<double> times = sink->times();
        // 6400 bytes at 32000 bytes a second put consecutive block times 0.2 s apart, whatever the
        // source's own buffer size.
        for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.2, 1e-6);
        const std::string bytes = sink->bytes();
        EXPECT_TRUE(bytes == ReferenceBytes(source, bytes.size()))
            << "the blocks are not the source's samples in order";
    }
}

TEST_F(CaptureTest, StopGraph_returnsOnlyWhenNoMoreBlocksCanArrive) {
    // A slow sink is inside BufferCB most of the time when the stop comes.
    sink = std::make_unique<RecordingSink>(150);
    CCapture graph;
    ASSERT_TRUE(Build(graph));
    // Two rounds on one graph check that a stopped graph starts again and that the stop guarantee
    // holds each time.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sink->stopped = false;
        const size_t before = sink->lengths().size();
        ASSERT_TRUE(graph.StartGraph());
        // Waiting for two more blocks makes the stop land while blocks are flowing.
        ASSERT_TRUE(sink->WaitForBlocks(before + 2));
        EXPECT_TRUE(graph.StopGraph());
        // lateCalls must stay zero, so no BufferCB may be under way or begin once stopped is set
        // after StopGraph returns.
        sink->stopped = true;
        const size_t atStop = sink->lengths().size();
        EXPECT_FALSE(sink->WaitForBlocks(atStop + 1, 700));
        EXPECT_EQ(sink->lateCalls.load(), 0);
    }
}

TEST_F(CaptureTest, BuildGraph_failingStepLeavesWhatWasMadeAndNoMediaControl) {
    const std::string sine = "audiotestsrc is-live=true samplesperbuffer=1600";
    struct Case {
        const char* description;
        std::string device;
        std::string name;
        bool withFormat;
        bool captureFilter;
    };
    // Only the last two cases find the device, so only they get a capture filter.
    const Case cases[] = {
        {"no device of the name", Microphone("Test Microphone", sine), "Other Microphone", true,
         false},
        {"the name differs only in case", Microphone("Test Microphone", sine), "test microphone",
         true, false},
        {"a prefix of the name", Microphone("Test Microphone", sine), "Test", true, false},
        {"the device delivers no raw samples",
         Microphone("Test Microphone", sine + " ! alawenc", "audio/x-alaw,rate=8000,channels=2"),
         "Test Microphone", true, true},
        {"the run has no format", Microphone("Test Microphone", sine), "Test Microphone", false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        capture_test::SetTestDevices({c.device});
        UseDevice(c.name);
        // A null format makes the build fail after the device is found.
        format = c.withFormat ? &kRunFormat : nullptr;
        CCapture graph;
        EXPECT_FALSE(Build(graph));
        // A name that is not found is no failing call: only the found device's steps fail.
        if (c.captureFilter) {
            EXPECT_TRUE(Failed(graph.lastResult));
        }
        // The graph, builder, grabber and renderer are made before the device lookup and stay even
        // when a later step fails.
        EXPECT_TRUE(graph.graph && graph.builder && graph.grabberFilter && graph.rendererFilter);
        EXPECT_EQ(static_cast<bool>(graph.captureFilter), c.captureFilter);
        EXPECT_FALSE(graph.control);
        const HRESULT lastResult = graph.lastResult;
        // Without a media control both calls must fail without calling anything, which the
        // unchanged lastResult confirms.
        EXPECT_FALSE(graph.StartGraph());
        EXPECT_FALSE(graph.StopGraph());
        EXPECT_EQ(graph.lastResult, lastResult) << "StartGraph or StopGraph called something";
        if (!c.captureFilter) {
            // ShowProperties fails when there is no capture filter to show.
            EXPECT_FALSE(graph.ShowProperties(0));
        }
    }
    // No case delivered a single block to the shared sink.
    EXPECT_TRUE(sink->lengths().empty());
}

TEST_F(CaptureTest, BuildGraph_takesTheFirstOfTwoDevicesWithTheSameName) {
    // The first twin is silent and the second a sine, so an all-zero recording proves the first
    // was taken.
    capture_test::SetTestDevices(
        {Microphone("Twin", "audiotestsrc is-live=true wave=silence samplesperbuffer=1600"),
         Microphone("Twin", "audiotestsrc is-live=true wave=sine samplesperbuffer=1600")});
    UseDevice("Twin");
    CCapture graph;
    ASSERT_TRUE(Build(graph));
    ASSERT_TRUE(graph.StartGraph());
    ASSERT_TRUE(sink->WaitForBlocks(2));
    graph.StopGraph();
    // find_first_not_of('\0') finding nothing means every recorded byte is zero.
    EXPECT_EQ(sink->bytes().find_first_not_of('\0'), std::string::npos);
}

TEST_F(CaptureTest, Grabber_keepsTheLatestBlockAndCanStopAfterOne) {
    CCapture graph;
    ASSERT_TRUE(Build(graph));
    std::unique_ptr<media::SampleGrabber> grabber;
    ASSERT_EQ(graph.grabberFilter->QuerySampleGrabber(&grabber), S_OK);
    int32_t size = 6400;
    std::vector<uint8_t> latest(6400);
    // Before any run the grabber holds no block, so it answers E_UNEXPECTED.
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, latest.data()), media::E_UNEXPECTED);
    EXPECT_EQ(grabber->SetCallback(sink.get(), 0), media::E_INVALIDARG);  // buffers only
    ASSERT_TRUE(graph.StartGraph());
    ASSERT_TRUE(sink->WaitForBlocks(3));
    graph.StopGraph();
    size = 100;
    // A 100-byte buffer cannot take the 6400-byte block, so the call answers E_OUTOFMEMORY.
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, latest.data()), E_OUTOFMEMORY);
    size = 6400;
    ASSERT_EQ(grabber->GetCurrentBuffer(&size, latest.data()), S_OK);
    const std::string bytes = sink->bytes();
    EXPECT_EQ(size, 6400);
    // The grabber's block equals the last 6400 bytes the sink recorded.
    EXPECT_TRUE(std::string(latest.begin(), latest.end()) == bytes.substr(bytes.size() - 6400));

    // One shot: the first block of the next run, then nothing.
    EXPECT_EQ(grabber->SetOneShot(true), S_OK);
    const size_t before = sink->lengths().size();
    ASSERT_TRUE(graph.StartGraph());
    EXPECT_TRUE(sink->WaitForBlocks(before + 1));
    // A 700 ms wait with no second block shows one-shot mode stopped delivery after the first.
    EXPECT_FALSE(sink->WaitForBlocks(before + 2, 700));
    graph.StopGraph();
}

TEST_F(CaptureTest, Graph_neverBuiltOrStoppedBeforeDestructionGoesQuietly) {
    { CCapture unused; }
    {
        // Destroyed while running: the graph stops before its elements go.
        CCapture running;
        // Built and running when the scope ends, so destruction must stop the graph itself.
        ASSERT_TRUE(Build(running));
        ASSERT_TRUE(running.StartGraph());
        ASSERT_TRUE(sink->WaitForBlocks(1));
    }
    const size_t after = sink->lengths().size();
    // No block arrives in the 500 ms after destruction.
    EXPECT_FALSE(sink->WaitForBlocks(after + 1, 500));
}

}  // namespace
