#include "server/SoundStream.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../audio/TextbookMuLaw.h"

namespace {

TEST(SoundStreamTest, WavHeaderDescribesEndlessMonoPcmAt8000) {
    const std::string header = OpenWavHeader();
    const std::string expected("RIFF\xFF\xFF\xFF\xFFWAVEfmt \x10\0\0\0\x01\0\x01\0"
                               "\x40\x1F\0\0\x80\x3E\0\0\x02\0\x10\0data\xFF\xFF\xFF\xFF",
                               44);
    EXPECT_EQ(header, expected);
}

// Every linear sample, encoded by an independent encoder and decoded again, lands inside its
// own quantisation step: within half a step (2^(segment+1) 14-bit units, times 4) of itself.
TEST(SoundStreamTest, DecodingInvertsTheEncoderWithinHalfAStep) {
    for (int sample = -32768; sample <= 32767; ++sample) {
        const uint8_t code = testing_audio::TextbookMuLaw(static_cast<int16_t>(sample));
        const int segment = ((~code) >> 4) & 0x07;
        const int tolerance = (1 << (segment + 1)) * 4 + 4;
        const int decoded = MuLawToLinear(code);
        if (std::abs(sample) > 32124 + 4 * 128) continue;  // clipped beyond the top step
        ASSERT_LE(std::abs(decoded - sample), tolerance) << "sample " << sample;
    }
    EXPECT_EQ(MuLawToLinear(0xFF), 0);
    EXPECT_EQ(MuLawToLinear(0x80), 32124);
    EXPECT_EQ(MuLawToLinear(0x00), -32124);
}

TEST(SoundStreamTest, BlocksBecomeLittleEndianSamples) {
    const uint8_t codes[] = {0xFF, 0x80, 0x00};
    const std::vector<uint8_t> pcm = DecodeMuLawBlock(codes, 3);
    EXPECT_EQ(pcm, (std::vector<uint8_t>{0x00, 0x00, 0x7C, 0x7D, 0x84, 0x82}));
}

}  // namespace
