// The audio sink on a real listener: blocks in through OnBlock, mu-law parts out to a real
// loopback client.
#include "audio/AudioIn.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Ports.h"
#include "StreamReader.h"
#include "TextbookMuLaw.h"
#include "server/PartKind.h"
#include "server/Server.h"

namespace {

using fixtures::StreamReader;
using Samples = std::vector<int16_t>;

// Block turns each frame into four bytes, so one well-formed block is 4 * kFrames bytes; the cases
// below treat 6400 bytes as exactly one block.
constexpr int kFrames = CAudioIn::kFrames;

Samples Noise(unsigned seed, int amplitude) {
    // A fixed seed makes every block reproducible, so a test can rebuild the expected part from
    // the same samples.
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> uniform(-amplitude, amplitude);
    Samples samples(kFrames);
    for (int16_t& s : samples) s = static_cast<int16_t>(uniform(generator));
    return samples;
}

// One captured block: frames of channel 0 then channel 1, 16-bit little-endian.
std::vector<uint8_t> Block(const Samples& near, const Samples& reference) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kFrames; ++i) {
        // Channels are interleaved per frame, low byte first: near is channel 0 and reference is
        // channel 1.
        for (int16_t s : {near[i], reference[i]}) {
            bytes.push_back(static_cast<uint8_t>(s & 0xFF));
            bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
        }
    }
    return bytes;
}

std::string MuLaw(const Samples& samples) {
    std::string bytes;
    // Each 16-bit sample becomes one mu-law byte, so one block yields a part of kFrames bytes.
    for (int16_t s : samples) bytes.push_back(static_cast<char>(testing_audio::TextbookMuLaw(s)));
    return bytes;
}

// A run's record with a real listener and one admitted client reading the stream.
class AudioIn : public testing::Test {
  protected:
    void SetUp() override {
        // The server must be listening before the sink is built on it, and the reader reads the
        // response header before any test delivers a block, so every part read afterwards was sent
        // after this client was admitted.
        const int port = fixtures::FreePort();
        server_ = std::make_unique<CServer>(port);
        ASSERT_TRUE(server_->listening());
        sink_ = std::make_unique<CAudioIn>(server_.get(), mute_, aec_);
        ASSERT_TRUE(reader_.Connect(port));
        ASSERT_EQ(reader_.ReadResponseHeader(5000), fixtures::kResponseHeader);
    }
    void TearDown() override {
        // The server is asked to stop and closed before the wait; WAIT_OBJECT_0 within 30 s means
        // its thread exited.
        server_->RequestStop();
        server_->Close();
        EXPECT_EQ(server_->WaitForExit(30000), WAIT_OBJECT_0);
    }

    void Deliver(const std::vector<uint8_t>& block) {
        sink_->OnBlock(block);
    }
    // The next part must be an audio part with exactly these bytes.
    void ExpectAudioPart(const std::string& body) {
        // The read waits up to 5000 ms; no part in that time fails the test.
        auto part = reader_.ReadPart(5000);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->type, "audio/basic");
        EXPECT_EQ(part->body.size(), static_cast<size_t>(kFrames));
        // EXPECT_TRUE keeps a mismatch from printing both binary bodies, as EXPECT_EQ would.
        EXPECT_TRUE(part->body == body) << "the part's bytes differ";
    }
    // A picture part sent after the audio under test: when the reader sees it next, nothing
    // else was sent in between.
    void ExpectNothingMoreSent() {
        const uint8_t marker[] = {'e', 'n', 'd'};
        // Parts on one connection arrive in the order they were sent, so reading this marker next
        // proves no audio part came before it.
        server_->Broadcast(Image, marker, 3);
        auto part = reader_.ReadPart(5000);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->type, "image/jpeg");
        EXPECT_EQ(part->body, "end");
    }

    Live<bool> mute_{false};
    Live<bool> aec_{false};
    std::unique_ptr<CServer> server_;
    std::unique_ptr<CAudioIn> sink_;
    StreamReader reader_;
};

TEST_F(AudioIn, BlocksOfAnyOtherLengthAreDroppedWithoutTouchingTheCanceller) {
    // Cancelling is on, so any processing of a badly sized block would change the canceller's
    // state.
    aec_ = true;
    const std::vector<uint8_t> big = Block(Noise(1, 20000), Noise(2, 20000));
    struct {
        const char* name;
        const uint8_t* data;
        int32_t length;
    } const cases[] = {
        {"one byte short", big.data(), 6399},
        {"two blocks at once", big.data(), 12800},
        {"empty", big.data(), 0},
    };
    std::vector<uint8_t> twice = big;
    twice.insert(twice.end(), big.begin(), big.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CEchoCanceller before = sink_->echoCanceller;
        const uint8_t* data = c.length == 12800 ? twice.data() : c.data;
        sink_->OnBlock(std::span<const uint8_t>(data, static_cast<size_t>(c.length)));
        EXPECT_TRUE(sink_->echoCanceller == before);
    }
    // With cancelling off, one valid block must yield exactly one part, which shows the rejected
    // blocks sent nothing.
    aec_ = false;
    const Samples near = Noise(3, 30000);
    Deliver(Block(near, Noise(4, 30000)));
    ExpectAudioPart(MuLaw(near));
    ExpectNothingMoreSent();
}

TEST_F(AudioIn, WithoutCancellingThePartIsChannel0WhateverChannel1Holds) {
    const Samples near = Noise(5, 32767);
    // A silent reference, an unrelated one and a copy of the near signal all leave the part equal
    // to channel 0.
    for (const Samples& reference : {Samples(kFrames, 0), Noise(6, 32767), near}) {
        Deliver(Block(near, reference));
        ExpectAudioPart(MuLaw(near));
    }
    // This is the energy right after SetEnergyFloor(32767 * 0.125), as the energy floor test
    // shows; any Process call would change it.
    EXPECT_EQ(sink_->echoCanceller.whitenedEnergy, 4294705156.0) << "the canceller never ran";
}

// With cancelling on, the part is the canceller's output, sample for sample, from a canceller
// that starts with the sink's energy floor.
TEST_F(AudioIn, WithCancellingThePartIsTheCancellersOutput) {
    aec_ = true;
    CEchoCanceller canceller;
    // This mirror canceller runs in lockstep with the sink's, so staying equal over three blocks
    // shows that the sink keeps its canceller state between blocks.
    canceller.SetEnergyFloor(32767 * 0.125);
    EXPECT_EQ(sink_->echoCanceller.whitenedEnergy, 4294705156.0);
    for (unsigned seed : {7u, 9u, 11u}) {
        const Samples reference = Noise(seed, 20000);
        // The near signal is a tenth of the reference, below a quarter of the far peak, so no
        // double talk is declared and the output differs from the near input.
        const Samples near = Noise(seed + 1, 2000);
        Samples expected(kFrames);
        for (int i = 0; i < kFrames; ++i) {
            expected[i] = static_cast<int16_t>(canceller.Process(near[i], reference[i]));
        }
        Deliver(Block(near, reference));
        ExpectAudioPart(MuLaw(expected));
        EXPECT_NE(MuLaw(expected), MuLaw(near));
        EXPECT_TRUE(sink_->echoCanceller == canceller);
    }
}

TEST_F(AudioIn, MutedBlocksAreNotSentButStillRunTheCanceller) {
    mute_ = true;
    aec_ = true;
    const CEchoCanceller fresh = sink_->echoCanceller;
    Deliver(Block(Noise(12, 3000), Noise(13, 20000)));
    // Even while muted, cancelling still runs the canceller and changes its state.
    EXPECT_FALSE(sink_->echoCanceller == fresh);

    aec_ = false;
    const CEchoCanceller cancelled = sink_->echoCanceller;
    Deliver(Block(Noise(14, 3000), Noise(15, 20000)));
    // While muted with cancelling off, the canceller is not touched at all.
    EXPECT_TRUE(sink_->echoCanceller == cancelled);

    mute_ = false;
    const Samples near = Noise(16, 3000);
    Deliver(Block(near, Noise(17, 20000)));
    ExpectAudioPart(MuLaw(near));  // the first part the client receives
    ExpectNothingMoreSent();
}

TEST_F(AudioIn, NothingIsSentWithoutAServer) {
    // This sink has no server, so the marker must be the next part the fixture's client reads.
    CAudioIn unsent(nullptr, mute_, aec_);
    std::vector<uint8_t> block = Block(Noise(18, 3000), Noise(19, 3000));
    unsent.OnBlock(block);
    ExpectNothingMoreSent();
}

}  // namespace
