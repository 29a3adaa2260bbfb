#pragma once
// What the media layer's objects share behind their GStreamer-free headers. Included only by the
// layer's own .cpp files.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/gst/GstPtr.h"
#include "platform/gst/Media.h"

namespace media {

class GrabberSink;

// The pipeline behind a graph. Every object that acts on the graph (the graph itself, its media
// control, its video window, a capture graph builder) holds it; the last one to let go stops
// the pipeline, so no element is ever disposed of while it streams.
struct PipelineState {
    GstPtr<GstElement> pipeline;
    ~PipelineState();

    // What the bus said, for messages: written by the bus's sync handler on whatever thread
    // posts, read by the graph's owner.
    std::mutex mutex;
    std::string label = "media graph";  // what the graph is for, in messages
    std::string firstError;             // the first error an element reported; empty: none
};

// Reads the pipeline's bus as messages are posted: errors and warnings are logged with the
// graph's label and the element that posted them, the first error is kept, and every message
// is dropped so that the bus never collects them.
void WatchBus(PipelineState* state);
// Removes the handler; called before the state goes.
void UnwatchBus(PipelineState* state);

enum class FilterKind { Device, SampleGrabber, NullRenderer, VideoRenderer };

// One filter: an element, and for a capture device the state of its capture pin.
struct FilterState {
    FilterKind kind = FilterKind::Device;
    GstPtr<GstElement> element;
    GstPtr<GstCaps> deviceCaps;      // what the device can deliver (device filters)
    GstPtr<GstCaps> format;          // the pin's format once set; null = the device's choice
    bool convert = false;            // the format is reached through converters
    int32_t bufferBytes = 0;         // suggested buffer size; 0 = the source's own
    GrabberSink* grabber = nullptr;  // sample grabbers; owned by the grabber's element
    std::u16string name;             // name in its graph

    ~FilterState();
};

// True when the filter's element is a child of the pipeline.
bool InPipeline(const FilterState& filter, const PipelineState& pipeline);

// Makes the grabber's element into state (a pass-through with a tap calling back).
HRESULT MakeSampleGrabber(FilterState* state);
// The grabber hands on whole blocks of this many bytes (0: each buffer as it comes).
void SetGrabberBlockBytes(GrabberSink* grabber, int32_t bytes);

std::u16string Utf16(const char* text);
std::string Utf8(const std::u16string& text);

// Format conversions between media types and caps.
MediaType MediaTypeFromCaps(const GstCaps* caps);
// Null when the type cannot be expressed (an unknown wave format tag, a zero frame time).
GstPtr<GstCaps> CapsFromMediaType(const MediaType& type);

}  // namespace media
