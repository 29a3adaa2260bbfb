#include "server/Framing.h"

#include <gtest/gtest.h>

namespace {

TEST(FramingTest, WavHeaderDescribesEndlessMonoPcmAt8000) {
    const std::string header = OpenWavHeader();
    const std::string expected(
        "RIFF\xFF\xFF\xFF\xFFWAVEfmt \x10\0\0\0\x01\0\x01\0"
        "\x40\x1F\0\0\x80\x3E\0\0\x02\0\x10\0data\xFF\xFF\xFF\xFF",
        44);
    EXPECT_EQ(header, expected);
}

}  // namespace
