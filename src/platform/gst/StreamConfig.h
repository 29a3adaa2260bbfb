#pragma once
#include <memory>

#include "platform/Com.h"
#include "platform/gst/Media.h"

namespace media {

struct FilterState;

// The format of a capture device's pin. A format set here is what the device delivers once the
// pin is connected. Thread that builds the graph, before the pin is connected.
class StreamConfig {
  public:
    StreamConfig(std::shared_ptr<FilterState> state, MajorType major);

    // The pin's format: the one set, else the device's first (preferred) format.
    HRESULT GetFormat(MediaType* type);
    // Sets the pin's format. A camera must offer the picture size and frame rate in the pixel
    // format asked for; a microphone must deliver raw samples, which converters then bring to
    // the rate, channels and sample format asked for. E_TYPE_NOT_ACCEPTED otherwise.
    HRESULT SetFormat(const MediaType& type);

  private:
    std::shared_ptr<FilterState> state_;
    MajorType major_;
};

// The buffer size of a capture device's pin. Thread that builds the graph.
class BufferNegotiation {
  public:
    explicit BufferNegotiation(std::shared_ptr<FilterState> state);

    // cbBuffer above 0: the device is asked for buffers of that many bytes (and, for a sound
    // device, the matching latency), and a sample grabber joined to the pin delivers blocks
    // of exactly that size. Other fields are advisory and ignored.
    HRESULT SuggestAllocatorProperties(const AllocatorProperties& properties);

  private:
    std::shared_ptr<FilterState> state_;
};

}  // namespace media
