#pragma once
#include <memory>
#include <string>

#include "platform/Com.h"

namespace media {

struct PipelineState;
class Filter;
class MediaControl;
class VideoWindow;

// A graph of named filters: one pipeline. Filters join it by name; its media control runs and
// stops it, and its video window places the picture of its video renderer. Destroying the
// last object that acts on the graph stops it. Operations run on the thread that builds it.
class FilterGraph {
  public:
    // A new, empty graph; E_NO_FRAMEWORK without the framework.
    static HRESULT Create(std::unique_ptr<FilterGraph>* graph);
    ~FilterGraph();
    FilterGraph(const FilterGraph&) = delete;
    FilterGraph& operator=(const FilterGraph&) = delete;

    // Adds a filter under a name unique in the graph. E_NOT_IN_GRAPH when the filter is in
    // a graph already, E_DUPLICATE_NAME when the name is taken.
    HRESULT AddFilter(Filter* filter, const std::u16string& name);
    // What the graph is for ("microphone 'Name'"), the first words of its messages. Errors and
    // warnings that its elements post are logged, on the posting thread, from creation on.
    void SetLabel(const std::string& label);
    // The first error one of its elements reported (while building, starting or streaming), as
    // "message (element)"; empty while there was none. Any thread.
    std::string FirstError() const;
    HRESULT QueryMediaControl(std::unique_ptr<MediaControl>* control);
    // E_NOINTERFACE while the graph holds no video renderer.
    HRESULT QueryVideoWindow(std::unique_ptr<VideoWindow>* window);

    const std::shared_ptr<PipelineState>& state() const { return state_; }

  private:
    explicit FilterGraph(std::shared_ptr<PipelineState> state);
    std::shared_ptr<PipelineState> state_;
};

}  // namespace media
