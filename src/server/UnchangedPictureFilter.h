#pragma once
// For a client that is sent a picture only when it changed: a picture goes when its bytes are
// not those of the last picture that went to this client, or when that one went about a
// second ago (a keep-alive, so that a viewer knows the stream lives). The engine hands the
// fan-out the very same buffer when nothing changed, so "the same bytes" is told by the
// buffer's identity. The first picture always goes. Not thread-safe: the client set's lock
// guards it.
#include <chrono>
#include <cstdint>

#include "server/Part.h"

class UnchangedPictureFilter {
  public:
    using Clock = std::chrono::steady_clock;
    // What follows a changed picture: nothing, or the next part within kFollowUp: the next
    // picture even when unchanged, or the same picture again when none came by then. A
    // browser's <img> of a multipart stream draws a part only once the next part has begun
    // (Chromium, WebKit), so without it the last picture of a change would show a second late.
    enum class AfterChange { Nothing, OneMore };
    static constexpr std::chrono::milliseconds kFollowUp{60};

    // True when the picture `body`, the `serial`th made, is to be queued now; it then counts
    // as the last one queued.
    bool Admits(const SharedBytes& body, uint64_t serial, Clock::time_point now,
                AfterChange after = AfterChange::Nothing);
    // The serial of the last picture admitted (0: none yet). Every later one was the same.
    uint64_t LastSerial() const { return lastSerial_; }
    // When the last picture is due again as the part after a change, if no picture comes
    // first; time_point::max() when nothing is due.
    Clock::time_point FollowUpDue() const;
    // The last picture, queued again as that part.
    void FollowedUp(Clock::time_point now);
    const SharedBytes& Last() const { return last_; }

  private:
    SharedBytes last_;  // held, so that its address cannot come back as another picture's
    uint64_t lastSerial_ = 0;
    bool oneMore_ = false;  // the next picture goes even when unchanged
    Clock::time_point lastQueued_;
    Clock::time_point followUpDue_;  // while oneMore_
};
