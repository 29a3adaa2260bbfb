#pragma once
// A GStreamer pipeline owned for its whole life: its bus watched from creation on, stopped
// (every streaming thread joined) before its elements go.
#include <gst/gst.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "platform/Expected.h"
#include "platform/gst/BusWatch.h"
#include "platform/gst/GstPtr.h"

namespace media {

// Starts GStreamer once for the process; false when it cannot start. Any thread; the first
// call may take a while (plugin registry).
bool InitializeGst();

// All operations run on the owner's thread.
class Pipeline {
  public:
    // An empty pipeline whose messages begin with label. Fails at `step` when GStreamer
    // cannot start.
    static Expected<std::unique_ptr<Pipeline>> Create(const std::string& label,
                                                      const std::string& step);
    // Stops the pipeline: returns once no streaming thread is inside any of its elements.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    GstElement* get() const { return pipeline_.get(); }
    // Adds a new element (its floating reference is taken); null when the factory is missing.
    GstElement* Make(const char* factory);
    // Adds an element made elsewhere; the pipeline keeps a reference of its own.
    bool Add(GstElement* element);
    // Links the elements in order, skipping nulls; false when two of them do not fit.
    static bool Link(std::initializer_list<GstElement*> chain);
    // Starts streaming; false when an element refused (the bus says why).
    bool Play();
    // The first error an element reported, "" while none. Any thread.
    std::string FirstError() const { return watch_->FirstError(); }
    // A failure at `step` whose reason is the first error an element reported, or `otherwise`
    // when none did.
    Failure FailedAt(const char* step, const char* otherwise) const {
        std::string said = FirstError();
        return Failure{step, said.empty() ? otherwise : std::move(said)};
    }

  private:
    Pipeline(GstPtr<GstElement> pipeline, const std::string& label);

    GstPtr<GstElement> pipeline_;
    std::unique_ptr<BusWatch> watch_;
};

}  // namespace media
