/*
 * Holds the build steps shared by the capture graphs. Each step makes a framework object, adds it
 * to the graph and stores the call's answer in lastResult before reporting success.
 * CreateGraphAndBuilder must run first, because CreateFilter and AddDeviceFilter answer E_POINTER
 * while there is no graph. The media control is not made here, so StartGraph and StopGraph depend
 * on a subclass having set control. Step records the name of a failed step, so a chain of || calls
 * reports where it stopped.
 */
#include "capture/BaseCapture.h"

#include <vector>

#include "platform/Utf8.h"
#include "platform/gst/CaptureGraphBuilder.h"
#include "platform/gst/DeviceMoniker.h"
#include "platform/gst/Filter.h"
#include "platform/gst/FilterGraph.h"
#include "platform/gst/MediaControl.h"
#include "platform/gst/PropertyFrame.h"
#include "platform/gst/SampleGrabber.h"

CBaseCapture::CBaseCapture() = default;

// The builder was given the graph as a raw pointer by SetFiltergraph(graph.get()), so it is
// released before the graph.
CBaseCapture::~CBaseCapture() {
    control.reset();
    builder.reset();
    graph.reset();
}

bool CBaseCapture::CreateGraphAndBuilder() {
    lastResult = media::FilterGraph::Create(&graph);
    if (Failed(lastResult)) return false;
    lastResult = media::CaptureGraphBuilder::Create(&builder);
    if (Failed(lastResult)) return false;
    // The label is applied here as well as in SetLabel, so a label set before the graph existed
    // still reaches it.
    graph->SetLabel(label_);
    lastResult = builder->SetFiltergraph(graph.get());
    return !Failed(lastResult);
}

bool CBaseCapture::CreateFilter(const GUID& clsid, std::unique_ptr<media::Filter>* filter,
                                const std::u16string& name) {
    lastResult = media::Filter::Create(clsid, filter);
    if (Failed(lastResult)) return false;
    // Without a graph the filter is still made and stays in *filter, but the answer is E_POINTER;
    // only exactly S_OK counts as success here.
    lastResult = graph ? graph->AddFilter(filter->get(), name) : E_POINTER;
    return lastResult == S_OK;
}

bool CBaseCapture::CreateSampleGrabber(std::unique_ptr<media::Filter>* filter,
                                       const std::u16string& name,
                                       std::unique_ptr<media::SampleGrabber>* grabber) {
    if (!CreateFilter(media::CLSID_SampleGrabber, filter, name)) return false;
    lastResult = (*filter)->QuerySampleGrabber(grabber);
    return lastResult == S_OK;
}

bool CBaseCapture::AddDeviceFilter(const GUID& category, const std::string& friendlyName,
                                   std::unique_ptr<media::Filter>* filter,
                                   const std::u16string& name) {
    std::vector<media::DeviceMoniker> devices;
    lastResult = media::EnumerateDevices(category, &devices);
    // Any answer but S_OK from the enumeration ends the lookup with false.
    if (lastResult != S_OK) return false;
    for (const media::DeviceMoniker& device : devices) {
        std::u16string deviceName;
        // A device whose name cannot be read is skipped rather than failing the whole lookup.
        if (device.ReadFriendlyName(&deviceName) != S_OK || ToUtf8(deviceName) != friendlyName)
            continue;
        // Only the first device of the name counts, whether or not it can be used.
        lastResult = device.BindToObject(filter);
        if (Succeeded(lastResult))
            lastResult = graph ? graph->AddFilter(filter->get(), name) : E_POINTER;
        return Succeeded(lastResult);
    }
    // No device matched: lastResult still holds the enumeration's S_OK, so callers must go by the
    // false answer.
    return false;
}

bool CBaseCapture::ShowFilterProperties(WindowHandle parent, media::Filter* filter) {
    if (filter == nullptr) {
        lastResult = E_POINTER;
        return false;
    }
    int32_t pages = 0;
    lastResult = filter->GetPages(&pages);
    // Any answer but S_OK from GetPages ends here, without a dialog.
    if (lastResult != S_OK) return false;
    std::u16string caption;
    lastResult = filter->QueryFilterInfo(&caption);
    if (Failed(lastResult)) return false;
    lastResult = media::ShowPropertyFrame(parent, caption, filter);
    return Succeeded(lastResult);
}

bool CBaseCapture::StartGraph() {
    // No control means the build never reached its last step; this is noted through Step, so
    // failedStep names it.
    if (!control) return Step("start the graph (it was not built)", false);
    lastResult = control->Run();
    return Step("start the graph", Succeeded(lastResult));
}

bool CBaseCapture::Step(const char* step, bool ok) {
    // A success never clears failedStep, so an earlier failure stays recorded.
    if (!ok) failedStep = step;
    return ok;
}

void CBaseCapture::SetLabel(const std::string& label) {
    label_ = label;
    if (graph) graph->SetLabel(label);
}

std::string CBaseCapture::FirstError() const {
    return graph ? graph->FirstError() : std::string();
}

bool CBaseCapture::StopGraph() {
    // Unlike StartGraph, a missing control is not noted in failedStep, and lastResult is left as
    // it was.
    if (!control) return false;
    lastResult = control->Stop();
    return Succeeded(lastResult);
}
