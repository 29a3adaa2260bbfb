#include "server/UnchangedPictureFilter.h"

namespace {

// A picture again after a second without change. Pictures come on a timeline whose slots can
// be a few milliseconds late; one that comes within this much of the second goes now, rather
// than a whole interval after it (at one picture a second, every one goes).
constexpr std::chrono::milliseconds kKeepAlive{1000};
constexpr std::chrono::milliseconds kSlotSlack{50};

}  // namespace

bool UnchangedPictureFilter::Admits(const SharedBytes& body, uint64_t serial, Clock::time_point now,
                                    AfterChange after) {
    const bool changed = !last_ || body != last_;
    if (!changed && !oneMore_ && now - lastQueued_ < kKeepAlive - kSlotSlack) return false;
    oneMore_ = changed && after == AfterChange::OneMore;
    followUpDue_ = now + kFollowUp;
    last_ = body;
    lastSerial_ = serial;
    lastQueued_ = now;
    return true;
}

UnchangedPictureFilter::Clock::time_point UnchangedPictureFilter::FollowUpDue() const {
    return oneMore_ ? followUpDue_ : Clock::time_point::max();
}

void UnchangedPictureFilter::FollowedUp(Clock::time_point now) {
    oneMore_ = false;
    lastQueued_ = now;
}
