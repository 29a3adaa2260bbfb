// The microphone with a real sound server: a private PulseAudio whose microphone is a
// pipe the test writes into.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "MediaTestEnvironment.h"
#include "PulseAudioServer.h"
#include "RecordingSink.h"
#include "capture/DeviceList.h"
#include "capture/Microphone.h"

namespace {

const bool registered = (capture_test::RegisterMediaEnvironment(true), true);

constexpr AudioFormat kRunFormat = {2, 8000, 16};

std::vector<int16_t> NoiseFrames(size_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16_t> samples(frames * 2);
    for (int16_t& s : samples) s = static_cast<int16_t>(sample(random));
    return samples;
}

class MicrophonePulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_test::SetTestDevices({});  // the sound server's microphone only
        ASSERT_TRUE(pulse.ok()) << "pulseaudio did not start";
        pulse.Export();
    }
    void TearDown() override { capture_test::DefaultTestDevices(); }

    fixtures::PulseAudioServer pulse{"Pipe Microphone"};
};

TEST_F(MicrophonePulseTest, ListDevices_showsTheSoundServersMicrophone) {
    EXPECT_EQ(ListDevices(DeviceKind::Microphone), std::vector<std::string>{"Pipe Microphone"});
}

TEST_F(MicrophonePulseTest, Open_deliversTheSamplesWrittenBitForBitInBlocksOf6400Bytes) {
    capture_test::RecordingSink sink;
    const std::vector<int16_t> samples = NoiseFrames(1600 * 8, 7);
    {
        auto microphone = Microphone::Open("Pipe Microphone", kRunFormat, 6400, sink.Callback());
        ASSERT_TRUE(microphone) << microphone.error().step << ": " << microphone.error().reason;
        pulse.Play(samples);
        ASSERT_TRUE(sink.WaitForBlocks(6));
    }
    pulse.StopPlaying();

    for (size_t length : sink.lengths()) EXPECT_EQ(length, 6400u);
    const std::string bytes = sink.bytes();
    ASSERT_LE(bytes.size(), samples.size() * 2);
    EXPECT_TRUE(bytes == std::string(reinterpret_cast<const char*>(samples.data()), bytes.size()))
        << "the recording is not the samples written";
}

}  // namespace
