// The microphone graph with a real sound server: a private PulseAudio whose microphone is a
// pipe the test writes into.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "MediaTestEnvironment.h"
#include "PulseAudioServer.h"
#include "RecordingSink.h"
#include "capture/Capture.h"
#include "capture/Device.h"

namespace {

// true leaves sound servers reachable, since the test talks to the private PulseAudio the fixture
// starts.
const bool registered = (capture_test::RegisterMediaEnvironment(true), true);

// PCM, 2 channels, 8000 frames a second, 32000 bytes a second (8000 x 4), 4-byte frames of 16-bit
// samples.
constexpr WAVEFORMATEX kRunFormat = {WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};

// Returns frames * 2 interleaved stereo samples of uniform random 16-bit values; the fixed seed
// gives the same noise each run, and noise makes any dropped, repeated or reordered byte show in
// the comparison.
std::vector<int16_t> NoiseFrames(size_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16_t> samples(frames * 2);
    for (int16_t& s : samples) s = static_cast<int16_t>(sample(random));
    return samples;
}

class CapturePulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_test::SetTestDevices({});  // the sound server's microphone only
        ASSERT_TRUE(pulse.ok()) << "pulseaudio did not start";
        pulse.Export();
    }
    void TearDown() override { capture_test::DefaultTestDevices(); }

    fixtures::PulseAudioServer pulse{"Pipe Microphone"};
};

TEST_F(CapturePulseTest, ListDevices_showsTheSoundServersMicrophone) {
    std::vector<std::u16string> list{u"(none)"};
    // Kind 1 selects microphones; the answer 1 and the kept "(none)" entry show the name is
    // appended after what the list held.
    EXPECT_EQ(CDevice::ListDevices(&list, 1), 1);
    EXPECT_EQ(list, (std::vector<std::u16string>{u"(none)", u"Pipe Microphone"}));
}

// 6400 bytes are 1600 frames of 4 bytes, a fifth of a second at 8000 Hz.
TEST_F(CapturePulseTest, BuildGraph_deliversTheSamplesWrittenBitForBitInBlocksOf6400Bytes) {
    capture_test::RecordingSink sink;
    CCapture graph;
    ASSERT_TRUE(graph.BuildGraph("Pipe Microphone", &kRunFormat, 6400, &sink));
    ASSERT_TRUE(graph.StartGraph());
    // 1600 * 8 frames are eight blocks' worth, more than the six waited for, so the wait cannot
    // outrun the written data.
    const std::vector<int16_t> samples = NoiseFrames(1600 * 8, 7);
    pulse.Play(samples);
    ASSERT_TRUE(sink.WaitForBlocks(6));
    EXPECT_TRUE(graph.StopGraph());
    pulse.StopPlaying();

    for (int32_t length : sink.lengths()) EXPECT_EQ(length, 6400);
    const std::string bytes = sink.bytes();
    // The recording may end part way through the written samples, so only its length is compared,
    // and it can never be longer than what was written.
    ASSERT_LE(bytes.size(), samples.size() * 2);
    EXPECT_TRUE(bytes == std::string(reinterpret_cast<const char*>(samples.data()), bytes.size()))
        << "the recording is not the samples written";
}

}  // namespace
