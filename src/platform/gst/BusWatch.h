#pragma once
// Reads a pipeline's bus as messages are posted, so that a failure, at start or while
// streaming (a device unplugged, a sound server gone), is said when it happens.
#include <gst/gst.h>

#include <mutex>
#include <string>

namespace media {

// Errors and warnings are logged with the label and the posting element, the first error is
// kept, and every message is dropped so that the bus never collects them. The handler runs on
// whatever thread posts. Construct and destroy on the owner's thread; destroy only once the
// pipeline has gone to NULL (no element posts any more).
class BusWatch {
  public:
    // label: what the pipeline is for, the first words of its messages ("microphone 'Name'").
    BusWatch(GstElement* pipeline, std::string label);
    ~BusWatch();
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    // The first error an element posted, as "message (element)"; empty while none. Any thread.
    std::string FirstError() const;

  private:
    static GstBusSyncReply OnMessage(GstBus* bus, GstMessage* message, gpointer self);
    void Report(GstMessage* message);

    GstBus* bus_;  // owned reference
    const std::string label_;
    mutable std::mutex mutex_;
    std::string firstError_;  // guarded by mutex_
};

}  // namespace media
