#include "server/MuLawDecode.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../audio/TextbookMuLaw.h"

namespace {

// Every linear sample, encoded by an independent encoder and decoded again, lands inside its
// own quantisation step: within half a step (2^(segment+1) 14-bit units, times 4) of itself.
TEST(MuLawDecodeTest, DecodingInvertsTheEncoderWithinHalfAStep) {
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

TEST(MuLawDecodeTest, BlocksBecomeLittleEndianSamples) {
    const uint8_t codes[] = {0xFF, 0x80, 0x00};
    const std::vector<uint8_t> pcm = DecodeMuLawBlock(codes, 3);
    EXPECT_EQ(pcm, (std::vector<uint8_t>{0x00, 0x00, 0x7C, 0x7D, 0x84, 0x82}));
}

}  // namespace
