#include "audio/AudioIn.h"

#include <cstdlib>

#include "audio/MuLaw.h"
#include "server/PartKind.h"
#include "server/Server.h"

namespace {

// The floor of the update's divisor in a run: the energy of a reference at 1/8 full scale.
constexpr double kEnergyFloorLevel = 32767 * 0.125;

int16_t ReadSample(const uint8_t* bytes) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

}  // namespace

CAudioIn::CAudioIn(CServer* server, const Live<bool>& mute, const Live<bool>& aec)
    : server_(server), mute_(mute), aec_(aec) {
    echoCanceller.SetEnergyFloor(kEnergyFloorLevel);
}

CAudioIn::~CAudioIn() = default;

void CAudioIn::OnBlock(std::span<const uint8_t> block) {
    if (block.size() != static_cast<size_t>(kBlockBytes)) return;
    SplitChannels(block.data());
    // Each flag is read once per block: a live change takes effect with the next block.
    if (aec_) CancelEcho();
    if (server_ == nullptr) return;
    if (!mute_) {
        SendBlock();
    } else {
        server_->BroadcastSilence(kFrames);  // the sound-only stream keeps its pace, silent
    }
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

void CAudioIn::SendBlock() {
    uint8_t* bytes = EncodeMuLawBlock(nearBlock, kFrames);
    if (bytes == nullptr) return;  // out of memory: this block is lost, the next may go
    server_->Broadcast(Audio, bytes, kFrames);
    std::free(bytes);
}

uint8_t* CAudioIn::EncodeMuLawBlock(const int16_t* samples, int32_t count) {
    if (count < 0) return nullptr;
    auto* bytes = static_cast<uint8_t*>(std::malloc(count > 0 ? count : 1));
    if (bytes == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i) bytes[i] = LinearToMuLaw(samples[i]);
    return bytes;
}

uint8_t CAudioIn::LinearToMuLaw(int16_t sample) { return ::LinearToMuLaw(sample); }
