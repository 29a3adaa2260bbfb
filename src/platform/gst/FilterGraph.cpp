/*
 * Wraps one GStreamer pipeline in a PipelineState shared with every media control and video window
 * the graph hands out. The pipeline stops only when the last holder lets go. Filters join the
 * pipeline by unique name.
 */
#include "platform/gst/FilterGraph.h"

#include <gst/video/videooverlay.h>

#include "platform/gst/Filter.h"
#include "platform/gst/MediaControl.h"
#include "platform/gst/MediaInternal.h"
#include "platform/gst/VideoWindow.h"

namespace media {

FilterGraph::FilterGraph(std::shared_ptr<PipelineState> state) : state_(std::move(state)) {}

FilterGraph::~FilterGraph() = default;

HRESULT FilterGraph::Create(std::unique_ptr<FilterGraph>* graph) {
    if (graph == nullptr) return E_POINTER;
    // Cleared first, so every failure leaves the caller with no graph.
    graph->reset();
    if (!Initialize()) return E_NO_FRAMEWORK;
    auto state = std::make_shared<PipelineState>();
    state->pipeline = SinkRef(gst_pipeline_new(nullptr));
    if (!state->pipeline) return E_FAIL;
    // Watched before the graph is handed out, so errors posted while filters are added and started
    // are already logged and kept.
    WatchBus(state.get());
    graph->reset(new FilterGraph(std::move(state)));
    return S_OK;
}

void FilterGraph::SetLabel(const std::string& label) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->label = label;
}

std::string FilterGraph::FirstError() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->firstError;
}

HRESULT FilterGraph::AddFilter(Filter* filter, const std::u16string& name) {
    if (filter == nullptr) return E_POINTER;
    GstElement* element = filter->state()->element.get();
    if (GST_OBJECT_PARENT(element) != nullptr) return E_NOT_IN_GRAPH;
    GstBin* bin = GST_BIN(state_->pipeline.get());
    const std::string utf8 = Utf8(name);
    // The lookup also searches nested bins, so a name used inside a grabber's bin, such as "tap",
    // counts as taken. The found element's reference is dropped at return.
    GstPtr<GstElement> taken = Adopt(gst_bin_get_by_name(bin, utf8.c_str()));
    if (taken) return E_DUPLICATE_NAME;
    // The bin adds a reference of its own, so the filter and the graph both hold the element.
    if (!gst_element_set_name(element, utf8.c_str()) || !gst_bin_add(bin, element)) return E_FAIL;
    filter->state()->name = name;
    return S_OK;
}

HRESULT FilterGraph::QueryMediaControl(std::unique_ptr<MediaControl>* control) {
    if (control == nullptr) return E_POINTER;
    *control = std::make_unique<MediaControl>(state_);
    return S_OK;
}

HRESULT FilterGraph::QueryVideoWindow(std::unique_ptr<VideoWindow>* window) {
    if (window == nullptr) return E_POINTER;
    window->reset();
    // Returns a new reference to the first element with the overlay interface, passed with the
    // shared state to the window.
    GstElement* overlay =
        gst_bin_get_by_interface(GST_BIN(state_->pipeline.get()), GST_TYPE_VIDEO_OVERLAY);
    if (overlay == nullptr) return E_NOINTERFACE;
    *window = std::make_unique<VideoWindow>(state_, overlay);
    return S_OK;
}

}  // namespace media
