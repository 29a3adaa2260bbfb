#include "audio/AudioIn.h"

#include <cstdlib>

#include "engine/StreamSettings.h"
#include "server/PartKind.h"
#include "server/Server.h"

namespace {

// Upper ends of the eight mu-law segments in the biased 14-bit magnitude.
constexpr int16_t muLawSegmentEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int kMuLawClip = 8159;  // largest 14-bit magnitude before the bias
constexpr int kMuLawBias = 33;

// The floor of the update's divisor in a run: the energy of a reference at 1/8 full scale.
constexpr double kEnergyFloorLevel = 32767 * 0.125;

int16_t ReadSample(const uint8_t* bytes) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

}  // namespace

CAudioIn::CAudioIn(StreamSettings* settings) : settings(settings) {
    echoCanceller.SetEnergyFloor(kEnergyFloorLevel);
}

CAudioIn::~CAudioIn() = default;

HRESULT CAudioIn::BufferCB(double, uint8_t* buffer, int32_t length) {
    if (length != kBlockBytes || buffer == nullptr) return S_OK;
    SplitChannels(buffer);
    // Each flag is read once per block: a live change takes effect with the next block.
    if (settings->aec != 0) CancelEcho();
    CServer* server = settings->server;
    if (server == nullptr) return S_OK;
    if (settings->mute == 0) {
        SendBlock(server);
    } else {
        server->BroadcastSilence(kFrames);  // the sound-only stream keeps its pace, silent
    }
    return S_OK;
}

void CAudioIn::SplitChannels(const uint8_t* buffer) {
    for (int32_t i = 0; i < kFrames; ++i) {
        nearBlock[i] = ReadSample(buffer + 4 * i);
        referenceBlock[i] = ReadSample(buffer + 4 * i + 2);
    }
}

void CAudioIn::CancelEcho() {
    for (int32_t i = 0; i < kFrames; ++i) {
        nearBlock[i] = static_cast<int16_t>(echoCanceller.Process(nearBlock[i], referenceBlock[i]));
    }
}

void CAudioIn::SendBlock(CServer* server) {
    uint8_t* bytes = EncodeMuLawBlock(nearBlock, kFrames);
    if (bytes == nullptr) return;  // out of memory: this block is lost, the next may go
    server->Broadcast(Audio, bytes, kFrames);
    std::free(bytes);
}

uint8_t* CAudioIn::EncodeMuLawBlock(const int16_t* samples, int32_t count) {
    if (count < 0) return nullptr;
    auto* bytes = static_cast<uint8_t*>(std::malloc(count > 0 ? count : 1));
    if (bytes == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i) bytes[i] = LinearToMuLaw(samples[i]);
    return bytes;
}

// G.711 mu-law: sign, three-bit segment and four-bit step, all bits inverted. The 14-bit
// magnitude is biased by 33 so that segment s spans [2^(s+5), 2^(s+6)) with steps of 2^(s+1).
uint8_t CAudioIn::LinearToMuLaw(int16_t sample) {
    int v = sample >> 2;  // arithmetic: toward minus infinity for negative samples
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    if (v > kMuLawClip) v = kMuLawClip;
    v += kMuLawBias;
    int segment = 0;
    while (segment < 8 && muLawSegmentEnds[segment] < v) ++segment;
    if (segment == 8) return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((segment << 4) | ((v >> (segment + 1)) & 0x0F)) ^ mask);
}
