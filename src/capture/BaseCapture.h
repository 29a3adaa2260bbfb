#pragma once
#include <memory>
#include <string>

#include "platform/Com.h"
#include "platform/WindowHandle.h"

namespace media {
class CaptureGraphBuilder;
class Filter;
class FilterGraph;
class MediaControl;
class SampleGrabber;
}  // namespace media

// What every capture graph is made of: the graph, its capture graph builder and its media
// control, and the steps graphs are built from. Every operation answers true or false and
// leaves the answer of the last framework call it made in lastResult. A failed step undoes
// nothing: what was made stays in its field and in the graph until destruction.
// All operations run on the control window's thread.
class CBaseCapture {
  public:
    CBaseCapture();
    virtual ~CBaseCapture();
    CBaseCapture(const CBaseCapture&) = delete;
    CBaseCapture& operator=(const CBaseCapture&) = delete;

    // Makes the filter graph and the capture graph builder that works on it.
    bool CreateGraphAndBuilder();
    // Makes a filter of the class id into *filter and adds it to the graph under name.
    bool CreateFilter(const GUID& clsid, std::unique_ptr<media::Filter>* filter,
                      const std::u16string& name);
    // Makes a sample grabber into *filter, adds it under name and hands out its grabber
    // interface, which the caller drops after use.
    bool CreateSampleGrabber(std::unique_ptr<media::Filter>* filter, const std::u16string& name,
                             std::unique_ptr<media::SampleGrabber>* grabber);
    // Looks the category up for the first device whose name equals friendlyName (whole string,
    // case-sensitive), makes its source filter into *filter and adds it to the graph under
    // name. False when no device has that name, or when the found device cannot be used.
    // Probes the devices, which may block while a sound server answers.
    bool AddDeviceFilter(const GUID& category, const std::string& friendlyName,
                         std::unique_ptr<media::Filter>* filter, const std::u16string& name);
    // Shows the filter's property pages, captioned with its name in the graph, as a modal
    // dialog over parent; returns when the user closes it, the graph running on meanwhile.
    // False, showing nothing, for a filter without pages.
    bool ShowFilterProperties(WindowHandle parent, media::Filter* filter);
    // Run and stop the graph; false, calling nothing, while there is no media control.
    // StopGraph returns once streaming has ended: no sample callback arrives after it. It
    // blocks while a callback runs.
    bool StartGraph();
    bool StopGraph();

    // Notes `step` as the failed one when ok is false; answers ok. For chains of build steps.
    bool Step(const char* step, bool ok);
    // What the graph is for, in its messages ("microphone 'Name'").
    void SetLabel(const std::string& label);
    // The first error the graph's elements reported, "" when none (any thread).
    std::string FirstError() const;

    HRESULT lastResult = S_OK;
    const char* failedStep = nullptr;  // the step that failed last; null while none did
    std::unique_ptr<media::FilterGraph> graph;
    std::unique_ptr<media::CaptureGraphBuilder> builder;
    std::unique_ptr<media::MediaControl> control;

  private:
    std::string label_ = "capture graph";
};
