#pragma once
// What waits to be sent to one client, with the fan-out's rules: a piece once started is always
// finished (the sender takes it out of the queue first); at most one picture waits, and a newer
// one replaces it; sound waits in order and is never dropped, up to a bound past which the
// client cannot keep up and is given up. Not thread-safe: the fan-out's loop thread alone adds
// and takes.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "server/Piece.h"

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
