#pragma once
#include <memory>

#include "platform/Com.h"

namespace media {

struct PipelineState;

// Runs and stops a graph. Thread that builds the graph.
class MediaControl {
  public:
    explicit MediaControl(std::shared_ptr<PipelineState> state);
    ~MediaControl();

    // Starts streaming. S_OK when running, S_FALSE when the graph is still on its way to
    // running (it gets there by itself), E_FAIL when an element refused to start.
    HRESULT Run();
    // Stops streaming and releases the devices. Returns when every streaming thread has
    // left the graph's elements: no callback of the graph runs after it. Blocks while a
    // callback is running.
    HRESULT Stop();

  private:
    std::shared_ptr<PipelineState> state_;
};

}  // namespace media
