#include "engine/FrameScheduler.h"

#include <algorithm>

FrameScheduler::Clock::duration FrameScheduler::Interval(int32_t rate) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
           std::max<int32_t>(1, rate);
}

void FrameScheduler::Restart(Clock::time_point now, int32_t rate) {
    rate_ = rate;
    last_ = now - Interval(rate);
    due_ = now;
}

void FrameScheduler::Follow(int32_t rate) {
    if (rate == rate_) return;
    // The record's new rate holds from the last picture on.
    rate_ = rate;
    due_ = last_ + Interval(rate);
}

FrameScheduler::Clock::duration FrameScheduler::Remaining(Clock::time_point now, int32_t rate) {
    Follow(rate);
    return due_ - now;
}

void FrameScheduler::Advance(Clock::time_point now, int32_t rate) {
    Follow(rate);
    last_ = due_;
    due_ += Interval(rate);
    if (due_ < now) {  // more than a whole interval late: drop the debt
        last_ = now - Interval(rate);
        due_ = now;
    }
}
