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
    std::string mixedHeader;  // "--myboundary" framing of the original stream
    // The picture-only stream's and the player's part header (RFC 2046 framing): type and
    // length only. The boundary line before it went out right after the previous body
    // (kFrameTrailer), so that a reader knows a part is whole as soon as its last byte comes.
    std::string framedHeader;
    std::string snapshotHeader;  // the single-picture answer's response header (pictures only)
    std::vector<uint8_t> pcm; // sound as 16-bit PCM for the sound-only stream (sound only)
};

using SharedPart = std::shared_ptr<const Part>;

// The picture-only stream's boundary: the header names it, each part line is "--" and it.
extern const char kVideoBoundary[];
// What follows every body on the player's stream: the body's end and the next part's boundary.
extern const char kFrameTrailer[];
