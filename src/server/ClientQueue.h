#pragma once
// What waits to be sent to one client, with the fan-out's rules: a piece once started is always
// finished (the sender takes it out of the queue first); at most one picture waits, and a newer
// one replaces it; sound waits in order and is never dropped, up to a bound past which the
// client cannot keep up and is given up. Producers add, the sender takes; the owner locks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "server/Part.h"

struct Piece {
    enum Kind { Picture, Sound, Other };

    Kind kind = Other;
    std::shared_ptr<const void> keep;       // owns the bytes the ranges point into
    std::array<std::string_view, 3> ranges;  // sent back to back
    uint64_t pictureSerial = 0;             // for pictures: the count of pictures made so far

    size_t Size() const { return ranges[0].size() + ranges[1].size() + ranges[2].size(); }
    // A text of our own, such as a response header.
    static Piece Text(std::string text);
};

class ClientQueue {
public:
    enum class Added { Queued, Replaced, Overflow };

    explicit ClientQueue(size_t soundBound) : soundBound_(soundBound) {}

    // Appends the piece; a waiting picture gives way to a newer one (Replaced). Overflow: the
    // sound waiting now exceeds the bound (the piece is queued all the same).
    Added Add(Piece piece);
    // The oldest piece, taken out of the queue; false when none waits.
    bool Take(Piece* piece);
    bool Empty() const { return waiting_.empty(); }
    // A response header or answer waits first: it goes out even while the run stops.
    bool ResponseFirst() const { return !waiting_.empty() && waiting_.front().kind == Piece::Other; }
    size_t SoundWaiting() const { return soundWaiting_; }
    uint64_t PicturesSkipped() const { return picturesSkipped_; }

private:
    std::deque<Piece> waiting_;
    size_t soundBound_;
    size_t soundWaiting_ = 0;
    uint64_t picturesSkipped_ = 0;
};
