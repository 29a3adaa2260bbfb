#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gst/Media.h"

namespace media {

struct FilterState;
class SampleGrabber;

// One processing step of a graph: a capture device's source, a sample grabber, a null renderer
// or a video renderer. Holds its element until destroyed; a graph it was added to holds it too.
// All operations run on the thread that builds the graph.
class Filter {
  public:
    explicit Filter(std::shared_ptr<FilterState> state);
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Makes a filter of CLSID_SampleGrabber, CLSID_NullRenderer or CLSID_VideoRenderer.
    // E_CLASS_NOT_REGISTERED for other ids, E_NO_FRAMEWORK without the framework, E_FAIL when
    // the element cannot be made (a video renderer needs a reachable X display).
    static HRESULT Create(const GUID& clsid, std::unique_ptr<Filter>* filter);

    // The grabber interface of a sample grabber; E_NOINTERFACE for any other filter.
    HRESULT QuerySampleGrabber(std::unique_ptr<SampleGrabber>* grabber);
    // The number of property pages: one for a capture device (its settings); E_NOINTERFACE for
    // filters without pages.
    HRESULT GetPages(int32_t* count) const;
    // The filter's name in its graph; E_FAIL when it is in no graph.
    HRESULT QueryFilterInfo(std::u16string* name) const;

    const std::shared_ptr<FilterState>& state() const { return state_; }

  private:
    std::shared_ptr<FilterState> state_;
};

}  // namespace media
