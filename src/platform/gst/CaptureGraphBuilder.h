#pragma once
#include <memory>

#include "platform/Com.h"
#include "platform/gst/Media.h"

namespace media {

struct PipelineState;
class Filter;
class FilterGraph;
class StreamConfig;
class BufferNegotiation;

// Joins a capture device's output to the rest of a graph, and reaches the device's capture pin
// (its format and its buffer size). Thread that builds the graph.
class CaptureGraphBuilder {
  public:
    static HRESULT Create(std::unique_ptr<CaptureGraphBuilder>* builder);
    ~CaptureGraphBuilder();

    // The graph the builder works on.
    HRESULT SetFiltergraph(FilterGraph* graph);
    // The format of a capture device's pin of the major type; E_NOINTERFACE when the filter
    // is not a capture device of that type.
    HRESULT FindStreamConfig(Filter* filter, MajorType major,
                             std::unique_ptr<StreamConfig>* config);
    // The buffer size of the same pin.
    HRESULT FindBufferNegotiation(Filter* filter, MajorType major,
                                  std::unique_ptr<BufferNegotiation>* negotiation);
    // Connects source's capture pin through middle (may be null) to sink, with the pin's format
    // and whatever converters that format needs on the way. All three must be in the graph.
    // E_CANNOT_CONNECT when they do not fit together.
    HRESULT RenderStream(MajorType major, Filter* source, Filter* middle, Filter* sink);

  private:
    CaptureGraphBuilder() = default;
    std::shared_ptr<PipelineState> graph_;
};

}  // namespace media
