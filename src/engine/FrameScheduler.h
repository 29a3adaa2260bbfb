#pragma once
// The timeline of a run's pictures: one is due every 1 / rate seconds from the first, whatever
// each one costs, so the asked rate is kept. A picture taken late is followed by the next one
// at most at once, never by a burst that pays back the missed ones.
#include <chrono>
#include <cstdint>

class FrameScheduler {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts a new timeline whose first picture is due at `now` (the first viewer arrived).
    void Restart(Clock::time_point now, int32_t rate);
    // How long until the next picture is due at `rate` pictures a second (1 at least); zero or
    // less when it is due. A rate changed since the last picture counts from that picture.
    Clock::duration Remaining(Clock::time_point now, int32_t rate);
    // A picture slot due now has been used (taken, or skipped while still): the next one is due
    // one interval later, or at `now` when that is already past.
    void Advance(Clock::time_point now, int32_t rate);

    static Clock::duration Interval(int32_t rate);

  private:
    void Follow(int32_t rate);

    Clock::time_point last_{};  // when the last used slot was due
    Clock::time_point due_{};
    int32_t rate_ = 0;  // the rate due_ was computed with
};
