#include "webrtc/SoundTimeline.h"

GstClockTime SoundTimeline::Rebase(GstClockTime encoded, GstClockTime now) {
    if (!GST_CLOCK_TIME_IS_VALID(encoded) || !GST_CLOCK_TIME_IS_VALID(now))
        return GST_CLOCK_TIME_NONE;
    GstClockTimeDiff time = GstClockTimeDiff(encoded) + offset_;
    if (!GST_CLOCK_TIME_IS_VALID(last_) || time <= GstClockTimeDiff(last_)) {
        offset_ = GstClockTimeDiff(now) - GstClockTimeDiff(encoded);
        time = GstClockTimeDiff(now);
    }
    last_ = GstClockTime(time);
    return last_;
}
