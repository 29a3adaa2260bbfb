#pragma once
// One part of the streams, made once and shared by every client's queue: the producer's bytes
// are copied once (or, for a picture, shared with its producer), and each kind of stream frames
// them without another copy.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/PartKind.h"

// A part's bytes, never changed once made, so that producer and queues can share them.
using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct Part {
    // Copies the body and formats the part headers of both multipart streams.
    Part(int32_t kind, const uint8_t* data, int32_t length);
    // Shares the body instead (not null).
    Part(int32_t kind, SharedBytes body);

    bool IsPicture() const { return kind == Image; }
    std::string_view Body() const {
        return {reinterpret_cast<const char*>(body->data()), body->size()};
    }

    int32_t kind;
    SharedBytes body;
    std::string mixedHeader;     // "--myboundary" framing of the original stream
    std::string framedHeader;    // /video's and /live's part header
    std::string snapshotHeader;  // the single-picture answer's response header (pictures only)
    std::vector<uint8_t> pcm;    // sound as 16-bit PCM for the sound-only stream (sound only)
};

using SharedPart = std::shared_ptr<const Part>;
