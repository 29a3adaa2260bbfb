#pragma once
// The sound encoder's time stamps, counted in samples, moved to a sending pipeline's running
// time: anchored at the first packet, then advancing exactly as the samples do. Each packet's
// RTP time must follow the last by one packet's length however late the thread that hands it
// over runs; stamped on arrival, those delays reach the receiver as gaps and overlaps, which it
// plays as dropouts. A time that goes back (an encoder started anew) anchors again.
//
// Threads: one at a time (the sound's pushing thread).
#include <gst/gst.h>

class SoundTimeline {
  public:
    // The time for a packet the encoder stamped `encoded`, with the pipeline's running time at
    // `now`; GST_CLOCK_TIME_NONE where either is unknown.
    GstClockTime Rebase(GstClockTime encoded, GstClockTime now);

  private:
    GstClockTimeDiff offset_ = 0;              // added to the encoder's time
    GstClockTime last_ = GST_CLOCK_TIME_NONE;  // the last time given
};
