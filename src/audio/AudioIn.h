#pragma once
#include <cstdint>
#include <span>

#include "audio/EchoCanceller.h"
#include "platform/threads/Live.h"

class CServer;

// The audio sink of a streaming run: receives each captured block of 8 kHz 16-bit stereo PCM,
// cleans channel 0 (the microphone) of the echo of channel 1 (the reference) while `aec` is
// set, and broadcasts it as one 8 kHz mu-law `Audio` part while `mute` is not set.
class CAudioIn {
  public:
    static constexpr int32_t kFrames = 1600;             // 200 ms at 8000 frames a second
    static constexpr int32_t kBlockBytes = kFrames * 4;  // two 16-bit channels a frame

    // Sends to `server` (null: sends nothing) and reads the run's live `mute` and `aec` at each
    // block; all three outlive the sink. Owner's thread.
    CAudioIn(CServer* server, const Live<bool>& mute, const Live<bool>& aec);
    // Owner's thread, once the microphone that calls OnBlock has been destroyed.
    virtual ~CAudioIn();

    // The microphone's block callback, on GStreamer's streaming thread. Blocks in the
    // server's broadcast until every client has been served. A block that is not exactly
    // kBlockBytes long is dropped untouched.
    virtual void OnBlock(std::span<const uint8_t> block);

    // A new malloc'ed array of `count` mu-law bytes, one per sample; the caller frees it.
    // Null when it cannot be allocated. Any thread.
    static uint8_t* EncodeMuLawBlock(const int16_t* samples, int32_t count);
    // One 16-bit linear sample to one G.711 mu-law byte. Any thread.
    static uint8_t LinearToMuLaw(int16_t sample);

    CEchoCanceller echoCanceller;
    int16_t nearBlock[kFrames] = {};       // channel 0; after cancelling, what is sent
    int16_t referenceBlock[kFrames] = {};  // channel 1

  private:
    void SplitChannels(const uint8_t* buffer);
    void CancelEcho();
    void SendBlock();

    CServer* server_;
    const Live<bool>& mute_;
    const Live<bool>& aec_;
};
