#include "capture/Microphone.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "MediaTestEnvironment.h"
#include "RecordingSink.h"

namespace {

using capture_test::DeviceLine;
using capture_test::kStereo8k;
using capture_test::RecordingSink;

const bool registered = (capture_test::RegisterMediaEnvironment(false), true);

constexpr AudioFormat kRunFormat = {2, 8000, 16};
constexpr size_t kBlockBytes = 6400;

std::string MicrophoneLine(const std::string& name, const std::string& element,
                           const std::string& caps = kStereo8k) {
    return DeviceLine("Audio/Source", name, caps, element);
}

// The bytes a source description gives when it runs on its own, as fast as it can.
std::string ReferenceBytes(const std::string& source, size_t count) {
    const std::string description = source + " ! " + kStereo8k + " ! appsink name=out sync=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::string bytes;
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

class MicrophoneTest : public ::testing::Test {
  protected:
    void TearDown() override { capture_test::DefaultTestDevices(); }

    Expected<Microphone> Open(RecordingSink& sink, const std::string& name = "Test Microphone",
                              AudioFormat format = kRunFormat, size_t blockBytes = kBlockBytes) {
        return Microphone::Open(name, format, blockBytes, sink.Callback());
    }
};

TEST_F(MicrophoneTest, Open_deliversWholeBlocksOfTheFormatWhateverTheSourceBuffers) {
    // The source's own buffer sizes: the run's block, smaller, larger and not a multiple.
    for (int samplesPerBuffer : {1600, 1000, 2500, 441}) {
        SCOPED_TRACE(samplesPerBuffer);
        const std::string source =
            "audiotestsrc wave=sine freq=350 samplesperbuffer=" + std::to_string(samplesPerBuffer);
        capture_test::SetTestDevices({MicrophoneLine("Test Microphone", source + " is-live=true")});
        RecordingSink sink;
        {
            auto microphone = Open(sink);
            ASSERT_TRUE(microphone) << microphone.error().step << ": " << microphone.error().reason;
            ASSERT_TRUE(sink.WaitForBlocks(6));
        }
        for (size_t length : sink.lengths()) EXPECT_EQ(length, kBlockBytes);
        const std::string bytes = sink.bytes();
        EXPECT_TRUE(bytes == ReferenceBytes(source, bytes.size()))
            << "the blocks are not the source's samples in order";
    }
}

TEST_F(MicrophoneTest, Open_convertsOtherRawPcmToTheFormat) {
    // A mono 16 kHz device: converters bring it to 8 kHz stereo.
    capture_test::SetTestDevices({MicrophoneLine(
        "Test Microphone", "audiotestsrc is-live=true wave=sine samplesperbuffer=3200",
        "audio/x-raw,format=S16LE,layout=interleaved,rate=16000,channels=1")});
    RecordingSink sink;
    auto microphone = Open(sink);
    ASSERT_TRUE(microphone) << microphone.error().reason;
    ASSERT_TRUE(sink.WaitForBlocks(3));
    for (size_t length : sink.lengths()) EXPECT_EQ(length, kBlockBytes);
    EXPECT_NE(sink.bytes().find_first_not_of('\0'), std::string::npos);
}

TEST_F(MicrophoneTest, Destruction_returnsOnlyWhenNoMoreBlocksCanArrive) {
    // A slow sink is inside its callback most of the time when the microphone closes.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RecordingSink sink(150);
        {
            auto microphone = Open(sink);
            ASSERT_TRUE(microphone);
            ASSERT_TRUE(sink.WaitForBlocks(2));
        }
        sink.stopped = true;
        const size_t atStop = sink.lengths().size();
        EXPECT_FALSE(sink.WaitForBlocks(atStop + 1, 700));
        EXPECT_EQ(sink.lateCalls.load(), 0);
    }
}

TEST_F(MicrophoneTest, Open_failsAtTheStepThatCannotBeDoneAndSaysWhy) {
    const std::string sine = "audiotestsrc is-live=true samplesperbuffer=1600";
    struct Case {
        const char* description;
        std::string device;
        std::string name;
        AudioFormat format;
        size_t blockBytes;
        const char* step;
        const char* reason;  // a part of it
    };
    const Case cases[] = {
        {"no device of the name", MicrophoneLine("Test Microphone", sine), "Other Microphone",
         kRunFormat, kBlockBytes, "find the microphone", "no microphone of that name"},
        {"the name differs only in case", MicrophoneLine("Test Microphone", sine),
         "test microphone", kRunFormat, kBlockBytes, "find the microphone",
         "no microphone of that name"},
        {"a prefix of the name", MicrophoneLine("Test Microphone", sine), "Test", kRunFormat,
         kBlockBytes, "find the microphone", "no microphone of that name"},
        {"the device delivers no raw samples",
         MicrophoneLine("Test Microphone", sine + " ! alawenc",
                        "audio/x-alaw,rate=8000,channels=2"),
         "Test Microphone", kRunFormat, kBlockBytes, "set the capture format",
         "does not offer that format"},
        {"a sample size PCM does not have", MicrophoneLine("Test Microphone", sine),
         "Test Microphone", AudioFormat{2, 8000, 12}, kBlockBytes, "set the capture format", "PCM"},
        {"no channels", MicrophoneLine("Test Microphone", sine), "Test Microphone",
         AudioFormat{0, 8000, 16}, kBlockBytes, "set the capture format", "PCM"},
        {"no block size", MicrophoneLine("Test Microphone", sine), "Test Microphone", kRunFormat, 0,
         "set the buffer size", "whole number of frames"},
        {"a block that splits a frame", MicrophoneLine("Test Microphone", sine), "Test Microphone",
         kRunFormat, 6402, "set the buffer size", "whole number of frames"},
    };
    RecordingSink sink;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        capture_test::SetTestDevices({c.device});
        auto microphone = Open(sink, c.name, c.format, c.blockBytes);
        ASSERT_FALSE(microphone);
        EXPECT_EQ(microphone.error().step, c.step);
        EXPECT_NE(microphone.error().reason.find(c.reason), std::string::npos)
            << microphone.error().reason;
    }
    EXPECT_TRUE(sink.lengths().empty());
}

TEST_F(MicrophoneTest, Open_takesTheFirstOfTwoDevicesWithTheSameName) {
    capture_test::SetTestDevices(
        {MicrophoneLine("Twin", "audiotestsrc is-live=true wave=silence samplesperbuffer=1600"),
         MicrophoneLine("Twin", "audiotestsrc is-live=true wave=sine samplesperbuffer=1600")});
    RecordingSink sink;
    {
        auto microphone = Open(sink, "Twin");
        ASSERT_TRUE(microphone);
        ASSERT_TRUE(sink.WaitForBlocks(2));
    }
    EXPECT_EQ(sink.bytes().find_first_not_of('\0'), std::string::npos);
}

TEST_F(MicrophoneTest, StreamError_saysWhatTheDeviceReportedWhileStreaming) {
    // A source that fails after a few buffers, as a device that is pulled out.
    capture_test::SetTestDevices(
        {MicrophoneLine("Test Microphone",
                        "audiotestsrc is-live=true samplesperbuffer=1600 ! "
                        "identity error-after=2")});
    RecordingSink sink;
    auto microphone = Open(sink);
    ASSERT_TRUE(microphone) << microphone.error().reason;
    EXPECT_EQ(microphone->StreamError(), "");
    for (int i = 0; i < 100 && microphone->StreamError().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(microphone->StreamError(), "");
}

TEST_F(MicrophoneTest, MovedMicrophone_keepsStreamingIntoTheSameCallback) {
    RecordingSink sink;
    auto opened = Open(sink);
    ASSERT_TRUE(opened);
    std::optional<Microphone> kept(std::move(*opened));
    ASSERT_TRUE(sink.WaitForBlocks(2));
    kept.reset();
    sink.stopped = true;
    EXPECT_FALSE(sink.WaitForBlocks(sink.lengths().size() + 1, 500));
    EXPECT_EQ(sink.lateCalls.load(), 0);
}

}  // namespace
