/*
 * Holds one client's pending pieces in arrival order; a new picture replaces the one waiting, and
 * queued sound is counted so that Add can report overflow and Take can keep the count in step.
 */
#include "server/ClientQueue.h"

#include <algorithm>

ClientQueue::Added ClientQueue::Add(Piece piece) {
    Added result = Added::Queued;
    if (piece.kind == Piece::Picture) {
        auto older = std::find_if(waiting_.begin(), waiting_.end(),
                                  [](const Piece& p) { return p.kind == Piece::Picture; });
        if (older != waiting_.end()) {
            waiting_.erase(older);
            ++picturesSkipped_;
            result = Added::Replaced;
        }
    } else if (piece.kind == Piece::Sound) {
        ++soundWaiting_;
    }
    waiting_.push_back(std::move(piece));
    // Overflow outranks Replaced and is reported on every Add while the sound count stays over the
    // bound.
    return soundWaiting_ > soundBound_ ? Added::Overflow : result;
}

bool ClientQueue::Take(Piece* piece) {
    if (waiting_.empty()) return false;
    *piece = std::move(waiting_.front());
    waiting_.pop_front();
    if (piece->kind == Piece::Sound) --soundWaiting_;
    return true;
}
