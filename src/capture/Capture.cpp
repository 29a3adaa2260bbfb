/*
 * Builds the microphone graph from CBaseCapture's steps. A sample grabber and a null renderer are
 * added, the named device is found, its format and buffer size are set, and the builder connects
 * the device through the grabber to the renderer. BuildGraph stores its arguments in fields first,
 * because the step methods read them. It runs each step through Step, so failedStep names the
 * first that failed. The media control is queried only after every step has succeeded, which is
 * how StartGraph tells a built graph from an unfinished one.
 */
#include "capture/Capture.h"

#include "platform/Utf8.h"
#include "platform/gst/CaptureGraphBuilder.h"
#include "platform/gst/Filter.h"
#include "platform/gst/FilterGraph.h"
#include "platform/gst/MediaControl.h"
#include "platform/gst/SampleGrabber.h"
#include "platform/gst/StreamConfig.h"
#include "shared/Callback.h"

CCapture::CCapture() = default;

CCapture::~CCapture() {
    // The three filters are released here, before CBaseCapture's destructor drops the control,
    // builder and graph.
    captureFilter.reset();
    grabberFilter.reset();
    rendererFilter.reset();
}

bool CCapture::BuildGraph(const std::string& name, const WAVEFORMATEX* format, int32_t blockBytes,
                          CCallback* sink) {
    name_ = name;
    // Reset first, so a null format on a rebuild does not keep the previous call's format.
    format_.reset();
    if (format != nullptr) format_ = *format;
    blockBytes_ = blockBytes;
    sink_ = sink;
    SetLabel("microphone '" + name_ + "'");
    // The grabber and the renderer join before the device is looked up.
    if (!Step("make the graph", CreateGraphAndBuilder()) ||
        !Step("add the sample grabber", AddSampleGrabber()) ||
        !Step("add the null renderer", AddRenderer()) ||
        !Step("find the microphone", AddCaptureDevice()) ||
        !Step("set the capture format", SetCaptureFormat()) ||
        !Step("set the buffer size", SetBufferSize()) ||
        !Step("connect the microphone to the grabber", Connect()))
        return false;
    lastResult = graph->QueryMediaControl(&control);
    return Step("make the media control", lastResult == S_OK);
}

bool CCapture::AddSampleGrabber() {
    std::unique_ptr<media::SampleGrabber> grabber;
    if (!CreateSampleGrabber(&grabberFilter, u"AudioSampleGrabber", &grabber)) return false;
    // PCM audio of any format: the capture pin decides it.
    media::MediaType type;
    type.majortype = media::MajorType::Audio;
    type.formattype = media::FormatType::WaveFormatEx;
    lastResult = grabber->SetMediaType(type);
    // Each setting runs only while the ones before it answered S_OK, and lastResult holds the
    // first that did not.
    if (lastResult == S_OK) lastResult = grabber->SetOneShot(false);
    if (lastResult == S_OK) lastResult = grabber->SetBufferSamples(true);
    // sink_ is handed to the grabber here, which is why BuildGraph stores it before the chain
    // runs.
    if (lastResult == S_OK) lastResult = grabber->SetCallback(sink_, 1);
    return lastResult == S_OK;
}

bool CCapture::AddRenderer() {
    return CreateFilter(media::CLSID_NullRenderer, &rendererFilter, u"AudioRenderer");
}

bool CCapture::AddCaptureDevice() {
    return AddDeviceFilter(media::CLSID_AudioInputDeviceCategory, name_, &captureFilter,
                           u"AudioCapture");
}

bool CCapture::SetCaptureFormat() {
    std::unique_ptr<media::StreamConfig> config;
    lastResult = builder->FindStreamConfig(captureFilter.get(), media::MajorType::Audio, &config);
    if (Failed(lastResult)) return false;
    media::MediaType type;
    lastResult = config->GetFormat(&type);
    // The device's current media type is read first, so only its wave format is replaced below and
    // the rest stays as the device answered.
    if (Failed(lastResult) || type.formattype != media::FormatType::WaveFormatEx) return false;
    // A null format given to BuildGraph fails here with E_POINTER, after the device has already
    // been found.
    if (!format_) {
        lastResult = E_POINTER;
        return false;
    }
    type.wave = *format_;
    lastResult = config->SetFormat(type);
    return lastResult == S_OK;
}

bool CCapture::SetBufferSize() {
    std::unique_ptr<media::BufferNegotiation> negotiation;
    lastResult =
        builder->FindBufferNegotiation(captureFilter.get(), media::MajorType::Audio, &negotiation);
    if (Failed(lastResult)) return false;
    media::AllocatorProperties properties;
    // Only cbBuffer is suggested; the other properties keep the values AllocatorProperties starts
    // with.
    properties.cbBuffer = blockBytes_;
    lastResult = negotiation->SuggestAllocatorProperties(properties);
    return lastResult == S_OK;
}

bool CCapture::Connect() {
    lastResult = builder->RenderStream(media::MajorType::Audio, captureFilter.get(),
                                       grabberFilter.get(), rendererFilter.get());
    return lastResult == S_OK;
}

bool CCapture::ShowProperties(WindowHandle parent) {
    if (!captureFilter) return false;
    // The dialog's answer is dropped, so true means only that a microphone was there.
    ShowFilterProperties(parent, captureFilter.get());
    return true;
}
