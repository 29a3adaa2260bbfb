/*
 * Creates the filters the capture graph needs from class ids: a sample grabber, a null renderer
 * and a video renderer. The video renderer prefers xvimagesink and falls back to ximagesink, each
 * kept only if it can reach READY. A Filter wraps a shared FilterState, so the SampleGrabber views
 * it hands out keep the same state alive.
 */
#include "platform/gst/Filter.h"

#include "platform/gst/MediaInternal.h"
#include "platform/gst/SampleGrabber.h"

namespace media {

namespace {

// A sink that can reach READY has found its display and, for XVideo, a port.
GstPtr<GstElement> ReadySink(const char* factory) {
    // The probe builds a fresh element per call; the caller keeps it only if the probe succeeds.
    GstPtr<GstElement> sink = SinkRef(gst_element_factory_make(factory, nullptr));
    if (!sink) return nullptr;
    const bool ready =
        gst_element_set_state(sink.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    // Back to NULL so the sink holds no display resources until its graph starts.
    gst_element_set_state(sink.get(), GST_STATE_NULL);
    // A sink that could not reach READY is released here when the pointer goes out of scope.
    return ready ? std::move(sink) : nullptr;
}

HRESULT MakeVideoRenderer(FilterState* state) {
    // XVideo scales in the server; plain X images are the fallback where the server has no
    // XVideo port (virtual frame buffers, some remote displays).
    state->element = ReadySink("xvimagesink");
    if (!state->element) state->element = ReadySink("ximagesink");
    return state->element ? S_OK : E_FAIL;
}

HRESULT MakeNullRenderer(FilterState* state) {
    state->element = SinkRef(gst_element_factory_make("fakesink", nullptr));
    if (!state->element) return E_FAIL;
    // With sync off, buffers are dropped as soon as they arrive instead of waiting for their
    // timestamps.
    g_object_set(state->element.get(), "sync", FALSE, nullptr);
    return S_OK;
}

}  // namespace

Filter::Filter(std::shared_ptr<FilterState> state) : state_(std::move(state)) {}

Filter::~Filter() = default;

HRESULT Filter::Create(const GUID& clsid, std::unique_ptr<Filter>* filter) {
    if (filter == nullptr) return E_POINTER;
    filter->reset();
    if (!Initialize()) return E_NO_FRAMEWORK;
    auto state = std::make_shared<FilterState>();
    // An id that matches none of the three filters leaves the output null and returns
    // E_CLASS_NOT_REGISTERED.
    HRESULT hr = E_CLASS_NOT_REGISTERED;
    if (clsid == CLSID_SampleGrabber) {
        state->kind = FilterKind::SampleGrabber;
        hr = MakeSampleGrabber(state.get());
    } else if (clsid == CLSID_NullRenderer) {
        state->kind = FilterKind::NullRenderer;
        hr = MakeNullRenderer(state.get());
    } else if (clsid == CLSID_VideoRenderer) {
        state->kind = FilterKind::VideoRenderer;
        hr = MakeVideoRenderer(state.get());
    }
    if (Succeeded(hr)) *filter = std::make_unique<Filter>(std::move(state));
    return hr;
}

HRESULT Filter::QuerySampleGrabber(std::unique_ptr<SampleGrabber>* grabber) {
    if (grabber == nullptr) return E_POINTER;
    grabber->reset();
    if (state_->kind != FilterKind::SampleGrabber) return E_NOINTERFACE;
    *grabber = std::make_unique<SampleGrabber>(state_);
    return S_OK;
}

HRESULT Filter::GetPages(int32_t* count) const {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    // Only capture devices report a settings page, and they report exactly one.
    if (state_->kind != FilterKind::Device) return E_NOINTERFACE;
    *count = 1;
    return S_OK;
}

HRESULT Filter::QueryFilterInfo(std::u16string* name) const {
    if (name == nullptr) return E_POINTER;
    *name = state_->name;
    // The name is copied in every case; S_OK only once the element has a parent, that is, once it
    // has been added to a bin.
    return GST_OBJECT_PARENT(state_->element.get()) != nullptr ? S_OK : E_FAIL;
}

}  // namespace media
