// The sink's mu-law encoder: known values, and every 16-bit input against an independent
// formulation of G.711.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "TextbookMuLaw.h"
#include "audio/AudioIn.h"

namespace {

using testing_audio::TextbookMuLaw;

// Samples 1 to 3 give the same code as 0 because the magnitude is the sample divided by 4.
// Negative magnitudes round up, so -1 becomes magnitude 1 and lands in interval 1, the same
// interval as 4. That interval gives 0xFE with the sign bit clear and 0x7E with it set.
TEST(MuLaw, KnownValues) {
    struct {
        int16_t sample;
        uint8_t code;
    } const cases[] = {
        {0, 0xFF},     {1, 0xFF},      {2, 0xFF},      {3, 0xFF},      {4, 0xFE},
        {-1, 0x7E},    {-4, 0x7E},     {-8, 0x7E},     {100, 0xF2},    {-100, 0x72},
        {1000, 0xCE},  {-1000, 0x4E},  {8000, 0xA0},   {31611, 0x81},  {31612, 0x80},
        {32767, 0x80}, {-31608, 0x01}, {-31609, 0x00}, {-32768, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        EXPECT_EQ(CAudioIn::LinearToMuLaw(c.sample), c.code);
    }
}

TEST(MuLaw, SaturatesAtTheEndsOfTheRange) {
    // Every sample from 31612 up must give 0x80, and every sample from -31609 down must give 0x00.
    // ASSERT stops at the first sample that differs, and the streamed value names it.
    for (int s = 31612; s <= 32767; ++s) ASSERT_EQ(CAudioIn::LinearToMuLaw(s), 0x80) << s;
    for (int s = -31609; s >= -32768; --s) ASSERT_EQ(CAudioIn::LinearToMuLaw(s), 0x00) << s;
}

TEST(MuLaw, AgreesWithTheTextbookEncoderOnEveryInput) {
    // The loop counter is an int so that it can go past 32767 and end. An int16_t counter would
    // wrap around and never stop.
    for (int s = -32768; s <= 32767; ++s) {
        const auto sample = static_cast<int16_t>(s);
        ASSERT_EQ(CAudioIn::LinearToMuLaw(sample), TextbookMuLaw(sample)) << "sample " << s;
    }
}

TEST(MuLaw, EncodeBlockGivesOneHeapByteForEachSample) {
    // A fixed seed gives the same block of samples on every run.
    std::mt19937 generator(1);
    std::uniform_int_distribution<int> uniform(-32768, 32767);
    std::vector<int16_t> samples(CAudioIn::kFrames);
    for (int16_t& s : samples) s = static_cast<int16_t>(uniform(generator));
    // The block comes back as one heap byte per sample, and the caller must release it with
    // std::free. A count of -1 must give nullptr instead.
    uint8_t* bytes = CAudioIn::EncodeMuLawBlock(samples.data(), CAudioIn::kFrames);
    ASSERT_NE(bytes, nullptr);
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(bytes[i], TextbookMuLaw(samples[i])) << "byte " << i;
    }
    std::free(bytes);
    EXPECT_EQ(CAudioIn::EncodeMuLawBlock(samples.data(), -1), nullptr);
}

}  // namespace
